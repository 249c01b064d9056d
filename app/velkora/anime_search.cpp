/*
 * Runs the service's anime search and derives a rate-limit wait from the body of a 429 reply.
 * anime_search first consults the client's shared cooldown and refuses while it is running.
 * Otherwise it uses the stored token, fetching one when none is stored and the API key is not
 * blank, or else searches anonymously. A 401 on the first attempt with a token clears the store,
 * refreshes the token and loops once more. A 429 sets the cooldown from parse_rate_limit_wait, and
 * a successful reply may rotate the stored token before its body is parsed as JSON.
 */
#include "app/velkora/anime_search.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "app/velkora/api_error.hpp"
#include "app/velkora/api_log.hpp"
#include "app/velkora/auth.hpp"
#include "app/velkora/bearer.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/redaction.hpp"
#include "base/utf8.hpp"

namespace app::velkora {
namespace log = base::log;
namespace {

constexpr std::string_view kPath = "/api/v1/anime/search";
constexpr std::uint64_t kDefaultWait = 30;

// Example: "Retry in 12 Seconds" is lowercased, "second" is found, and the trimmed prefix "retry
// in 12" ends in the digits "12", giving 13. "in 2.5 seconds" reads only "5", giving 6.
std::optional<std::uint64_t> stated_wait(std::string_view body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  // Lowercasing covers ASCII letters only, which is enough for "Second" or "SECONDS" to match.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const auto at = text.find("second");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view before = base::trim_unicode_space(std::string_view(text.data(), at));
  std::size_t digits = 0;
  // Counts the run of ASCII digits at the very end of the trimmed prefix.
  while (digits < before.size() && before[before.size() - 1 - digits] >= '0' && before[before.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view run = before.substr(before.size() - digits);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  // A run too large for uint64 makes from_chars fail, and the caller then falls back to 30.
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  // Adding one to UINT64_MAX would wrap to zero.
  if (value == UINT64_MAX) return UINT64_MAX;  // the wait saturates rather than wrapping
  // One second is added on top of the stated wait.
  return value + 1;
}

}  // namespace

std::uint64_t parse_rate_limit_wait(std::string_view body) { return stated_wait(body).value_or(kDefaultWait); }

boost::asio::awaitable<base::Result<nlohmann::json>> anime_search(const Client& client, std::string api_key,
                                                                   TokenStore& store, std::string q,
                                                                   std::uint32_t limit) {
  AnimeSearchCooldown& cooldown = client.anime_search_cooldown();
  // remaining_s yields a value only while the cooldown runs, and in that case no request is sent.
  if (const auto remaining = cooldown.remaining_s(client.now())) {
    log::info(kLogTarget, "-> skipped (rate-limit cooldown active)",
              {api_log::path(kPath), log::plain("remaining_s", *remaining)});
    co_return base::Error(fmt::format("anime/search is rate-limited; cooling down for {}s more", *remaining));
  }
  std::optional<std::string> token = store.get();
  // A blank key skips the refresh. A failed refresh leaves token empty, so the search goes out
  // anonymously.
  if (!token && !base::trim_unicode_space(api_key).empty()) {
    auto fresh = co_await refresh_token(client, api_key, store);
    if (fresh) token = std::move(*fresh);
  }
  const QueryPairs query = {{"q", q}, {"limit", std::to_string(limit)}};
  const std::string query_log = query_log_form(query);
  // Only the 401 branch continues the loop, and only on attempt 0, so at most two requests are
  // sent.
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (api_log::enabled(log::Level::info))
      log::info(kLogTarget, "-> request",
                {log::quoted("method", "GET"), api_log::path(kPath), log::plain("attempt", attempt),
                 log::quoted("token", token ? censor(*token) : std::string(kAnonymous)),
                 log::quoted("query", query_log)});
    HttpRequest request = client.request("GET", fmt::format("{}?{}", kPath, query_wire_form(query)));
    if (token) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
    auto sent = co_await client.exchange(std::move(request), fmt::format("GET {}", kPath));
    if (!sent) co_return std::move(sent).error();
    const Reply& reply = *sent;
    // An anonymous 401, or a 401 on the retry, falls through to the generic error path below.
    if (reply.status == 401 && token && attempt == 0) {
      log::info(kLogTarget, "<- 401; re-authenticating and retrying once",
                {api_log::path(kPath), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms)});
      store.set(std::nullopt);
      auto fresh = co_await refresh_token(client, api_key, store);
      // When the refresh fails, the retry is sent without a token.
      token = fresh ? std::optional<std::string>(std::move(*fresh)) : std::nullopt;
      continue;
    }
    if (reply.status == 429) {
      const std::uint64_t wait = parse_rate_limit_wait(reply.body);
      // The cooldown lives on the client, so later searches are refused until it expires.
      cooldown.set(client.now(), wait);
      log::warn(kLogTarget, "<- 429; engaged cooldown",
                {api_log::path(kPath), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms),
                 api_log::bytes(reply.body.size()), log::plain("cooldown_s", wait)});
      co_return format_api_error("anime/search", reply.status, reply.body);
    }
    if (!is_success(reply.status)) {
      api_log::error_response(kPath, reply);
      co_return format_api_error("anime/search", reply.status, reply.body);
    }
    // A rotated token is stored on success before the body is parsed, so an unparseable body still
    // keeps the new token.
    if (reply.new_token) store.set(*reply.new_token);
    api_log::ok_rotated(kPath, reply);
    auto value = parse_json(reply.body);
    if (!value) co_return base::Error(json_parse_error(reply.body)).context("parse anime/search response");
    co_return std::move(*value);
  }
}

}  // namespace app::velkora
