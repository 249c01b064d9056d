// Keeping secrets and long bodies out of the log: the censored form of a secret, the redacted
// copy of a JSON value, the bounded summaries of request and reply bodies, the placeholders.
// When to log them is each request's business.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app::velkora {

inline constexpr std::string_view kAnonymous = "<anonymous>";
inline constexpr std::string_view kUnchanged = "<unchanged>";
inline constexpr std::string_view kNone = "<none>";

// "<empty>", "<short:N>" for at most 6 bytes or 4 characters, else the first four
// characters, "…" and the byte length in parentheses.
std::string censor(std::string_view secret);

// Whether a member named `key` holds a secret (ASCII case-insensitive, exact name).
bool is_secret_key(std::string_view key);

// A deep copy with the value of every secret member replaced by its censored form (a string)
// or "<empty>" (any other value).
nlohmann::json redact_body(const nlohmann::json& value);

// Request body for the log: redacted, compact, at most 400 bytes then "… (N chars)".
std::string summarise_json(const nlohmann::json& value);

// Reply body for the log: redacted when it is JSON, at most 4000 bytes then
// "… (N chars total)".
std::string summarise_response_body(std::string_view body);

}  // namespace app::velkora
