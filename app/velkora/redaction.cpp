/*
 * Log redaction works on a recursive copy: redact_body walks objects and arrays, and wherever
 * is_secret_key matches a member name it replaces the value. The two summarisers dump that
 * redacted copy compactly and cut it to a byte budget, appending the full length. A reply body
 * that parse_json refuses, whether it is not JSON or nests too deep, is summarised as raw text
 * without redaction.
 */
#include "app/velkora/redaction.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "app/velkora/json_text.hpp"
#include "app/velkora/text.hpp"

namespace app::velkora {
namespace {

// Every entry is lower case because is_secret_key lowers only the candidate key; an entry with an
// upper-case letter could never match.
constexpr std::array<std::string_view, 12> kSecretKeys = {
    "auth",         "token",        "apikey",       "passwd",        "secret",       "api_key",
    "password",     "bearertoken",  "bearer_token", "authorization", "access_token", "refresh_token"};

constexpr std::size_t kRequestSummaryBytes = 400;
constexpr std::size_t kReplySummaryBytes = 4000;

}  // namespace

std::string censor(std::string_view secret) {
  if (secret.empty()) return "<empty>";
  // For example, "abcdef" gives "<short:6>", and "éééé" (8 bytes but 4 characters) gives
  // "<short:8>". "abcdefgh" gives "abcd…(8)".
  if (secret.size() <= 6 || char_count(secret) <= 4) return fmt::format("<short:{}>", secret.size());
  return fmt::format("{}…({})", prefix_chars(secret, 4), secret.size());
}

bool is_secret_key(std::string_view key) {
  return std::any_of(kSecretKeys.begin(), kSecretKeys.end(), [key](std::string_view name) {
    return name.size() == key.size() &&
           std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
             // Lengths are compared first, so std::equal never reads past the end of key.
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

nlohmann::json redact_body(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      if (!is_secret_key(key)) out[key] = redact_body(member);
      else if (member.is_string()) out[key] = censor(member.get_ref<const std::string&>());
      else out[key] = "<empty>";
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(redact_body(element));
    return out;
  }
  return value;
}

std::string summarise_json(const nlohmann::json& value) {
  const std::string text = dump_compact(redact_body(value));
  if (text.size() <= kRequestSummaryBytes) return text;
  return fmt::format("{}… ({} chars)", prefix_bytes(text, kRequestSummaryBytes), text.size());
}

std::string summarise_response_body(std::string_view body) {
  const auto parsed = parse_json(body);
  // The 4000-byte cut applies to the raw body as well. A 10000-byte HTML page is logged as its
  // first prefix_bytes(…, 4000) bytes and then "… (10000 chars total)".
  const std::string text = parsed ? dump_compact(redact_body(*parsed)) : std::string(body);
  if (text.size() <= kReplySummaryBytes) return text;
  return fmt::format("{}… ({} chars total)", prefix_bytes(text, kReplySummaryBytes), text.size());
}

}  // namespace app::velkora
