/*
 * Sends authenticated JSON requests. The GET and POST entry points pack their call into a
 * BearerCall and hand it to bearer_json. bearer_json takes the token from the TokenStore, or
 * obtains one when the store is empty, sends through the Client, renews the token once after a 401
 * and parses a 2xx body. The store is shared with every other call: it is cleared when a token is
 * rejected and updated when a reply rotates the token.
 */
#include "app/velkora/bearer.hpp"

#include <optional>

#include <fmt/format.h>

#include "app/velkora/api_error.hpp"
#include "app/velkora/api_log.hpp"
#include "app/velkora/auth.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/redaction.hpp"
#include "app/velkora/text.hpp"

namespace app::velkora {
namespace log = base::log;
namespace {

// What differs between the GET and the POST form of one call.
struct BearerCall {
  // The two entry points below set exactly one of query and body; log_request relies on body being
  // present whenever query is absent.
  std::string method;
  std::string path;
  std::optional<QueryPairs> query;   // GET
  std::optional<nlohmann::json> body;  // POST
};

void log_request(const BearerCall& call, std::uint32_t attempt, const std::string& token, const std::string& query_log) {
  if (!api_log::enabled(log::Level::info)) return;
  log::Field shown = call.query ? log::quoted("query", query_log) : log::quoted("body", summarise_json(*call.body));
  log::info(kLogTarget, "-> request",
            {log::quoted("method", call.method), api_log::path(call.path), log::plain("attempt", attempt),
             log::quoted("token", censor(token)), std::move(shown)});
}

// The query is appended only when it is present and non-empty. A GET to "/api/v1/groups" with
// {{"page","1"}} goes to "/api/v1/groups?page=1", and an empty list adds no "?".
HttpRequest build_request(const Client& client, const BearerCall& call, const std::string& token) {
  HttpRequest request =
      client.request(call.method, call.query && !call.query->empty() ? call.path + "?" + query_wire_form(*call.query)
                                                                     : call.path);
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_compact(*call.body);
  }
  return request;
}

base::Result<nlohmann::json> accept_reply(const BearerCall& call, const Reply& reply, TokenStore& store) {
  // The rotated token is stored before parsing, so it is kept even when the body is not valid
  // JSON.
  if (reply.new_token) store.set(*reply.new_token);
  api_log::ok_rotated(call.path, reply);
  if (auto value = parse_json(reply.body)) return std::move(*value);
  // The failure context shows at most the first 300 characters of the body, escaped.
  return base::Error(json_parse_error(reply.body))
      .context(fmt::format("parse JSON from {}: {}", call.path,
                           escape_service_text(prefix_chars(reply.body, 300), SIZE_MAX)));
}

// The arguments are taken by value so the coroutine frame owns them across its suspensions.
boost::asio::awaitable<base::Result<nlohmann::json>> bearer_json(const Client& client, std::string api_key,
                                                                 TokenStore& store, BearerCall call) {
  std::string token;
  if (auto stored = store.get()) {
    token = std::move(*stored);
  } else {
    auto fresh = co_await refresh_token(client, api_key, store);
    if (!fresh) co_return std::move(fresh).error();
    token = std::move(*fresh);
  }
  const std::string query_log = call.query ? query_log_form(*call.query) : std::string();
  // Attempt 0 is the first send and attempt 1 the only retry. Every branch of attempt 1 returns,
  // so the request goes out at most twice.
  for (std::uint32_t attempt = 0;; ++attempt) {
    log_request(call, attempt, token, query_log);
    auto sent = co_await client.exchange(build_request(client, call, token), fmt::format("{} {}", call.method, call.path));
    // A transport failure is returned at once, with no retry.
    if (!sent) co_return std::move(sent).error();
    const Reply& reply = *sent;
    if (reply.status == 401 && attempt == 0) {
      log::info(kLogTarget, "<- 401; re-authenticating and retrying once", 
                {api_log::path(call.path), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms)});
      // The rejected token is dropped before renewing. If the renewal fails, its error is returned
      // and the request is not sent again.
      store.set(std::nullopt);
      auto fresh = co_await refresh_token(client, api_key, store);
      if (!fresh) co_return std::move(fresh).error();
      token = std::move(*fresh);
      continue;
    }
    if (reply.status == 401) {
      log::error(kLogTarget, "<- 401 after re-auth; aborting", 
                {api_log::path(call.path), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms)});
      // Clearing the store makes the next call start with a fresh token exchange instead of
      // reusing the rejected token.
      store.set(std::nullopt);
      co_return base::Error(std::string(kAuthFailureMessage));
    }
    if (!is_success(reply.status)) {
      api_log::error_response(call.path, reply);
      co_return format_api_error(call.path, reply.status, reply.body);
    }
    co_return accept_reply(call, reply, store);
  }
}

}  // namespace

std::string query_log_form(const QueryPairs& pairs) {
  std::string out;
  // The separator goes in front of every pair but the first, so {{"q","a b"},{"page","2"}} gives
  // "q=a b&page=2".
  for (const auto& [key, value] : pairs) out += fmt::format("{}{}={}", out.empty() ? "" : "&", key, value);
  return out;
}

std::string query_wire_form(const QueryPairs& pairs) {
  std::string out;
  // This has the same shape with each key and value form-encoded, so the example above becomes
  // "q=a+b&page=2".
  for (const auto& [key, value] : pairs)
    out += fmt::format("{}{}={}", out.empty() ? "" : "&", form_encode(key), form_encode(value));
  return out;
}

boost::asio::awaitable<base::Result<nlohmann::json>> get_bearer_json(const Client& client, std::string api_key,
                                                                      TokenStore& store, std::string path,
                                                                      QueryPairs query) {
  BearerCall call{"GET", std::move(path), std::move(query), std::nullopt};
  return bearer_json(client, std::move(api_key), store, std::move(call));
}

boost::asio::awaitable<base::Result<nlohmann::json>> post_bearer_json(const Client& client, std::string api_key,
                                                                       TokenStore& store, std::string path,
                                                                       nlohmann::json body) {
  BearerCall call{"POST", std::move(path), std::nullopt, std::move(body)};
  return bearer_json(client, std::move(api_key), store, std::move(call));
}

}  // namespace app::velkora
