/*
 * Obtains bearer tokens from the service, either by exchanging an API key or by logging in.
 * fetch_token and login each build a POST request, send it through the client, and pass the reply
 * to accept_token_reply. That function checks the status, reads the token fields, and logs the
 * outcome with secrets censored. refresh_token wraps fetch_token and writes the new token into the
 * store on success or clears the store on failure, turning a failure into kAuthFailureMessage plus
 * the underlying message.
 */
#include "app/velkora/auth.hpp"

#include <fmt/format.h>

#include "app/velkora/api_error.hpp"
#include "app/velkora/api_log.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/redaction.hpp"
#include "app/velkora/text.hpp"
#include "base/utf8.hpp"

// g++ 12 reports Asio's recycled coroutine-frame allocation as a mismatched new/delete when
// it inlines the frame's operator delete here; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace app::velkora {
namespace log = base::log;
namespace {

constexpr std::string_view kTokenPath = "/api/v1/auth/token";
constexpr std::string_view kLoginPath = "/api/v1/auth/login";

// The text members of a token reply (and, for a login, `api_key`); nullopt when the body is
// not one JSON object or one of them holds another type than text or null.
struct TokenFields {
  std::optional<std::string> token, bearer_token, api_key;
};

std::optional<TokenFields> read_token_fields(std::string_view body, bool with_api_key) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  TokenFields fields;
  // The api_key slot is null unless with_api_key is set, so for the token exchange an "api_key"
  // member of any type is ignored. {"token":"a","api_key":5} is accepted there but rejected for a
  // login.
  for (auto [key, slot] : {std::pair{"token", &fields.token}, std::pair{"bearer_token", &fields.bearer_token},
                           std::pair{"api_key", with_api_key ? &fields.api_key : nullptr}}) {
    const auto it = parsed->find(key);
    // Absent and null members leave their slot empty. Only a present member that is neither text
    // nor null rejects the whole body.
    if (!slot || it == parsed->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *slot = it->get<std::string>();
  }
  return fields;
}

// What differs between the token exchange and the login in reading their replies.
struct TokenEndpoint {
  std::string_view path;
  std::string_view ctx;   // "auth/token"
  std::string_view name;  // "token": in "parse token response: ..."
  bool with_api_key;
};

// Checks the status, reads the token (and API key) and logs the outcome.
base::Result<LoginReply> accept_token_reply(const TokenEndpoint& e, const Reply& reply) {
  // The error path logs no body length. The body reaches the page only through format_api_error.
  if (!is_success(reply.status)) {
    log::warn(kLogTarget, "<- error response",
              {api_log::path(e.path), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms)});
    return format_api_error(e.ctx, reply.status, reply.body);
  }
  auto fields = read_token_fields(reply.body, e.with_api_key);
  if (!fields)
    return base::Error(fmt::format("parse {} response: {}", e.name,
                                   escape_service_text(summarise_response_body(reply.body), SIZE_MAX)));
  // "token" wins when both fields are present, and {"bearer_token":"b"} alone gives "b".
  auto token = fields->token ? std::move(fields->token) : std::move(fields->bearer_token);
  // A success reply with neither field present, or with both null, is still an error.
  if (!token) return base::Error(fmt::format("{} response missing token field", e.ctx));
  if (api_log::enabled(log::Level::info)) {
    std::vector<log::Field> shown = {api_log::path(e.path), api_log::status(reply.status),
                                     api_log::elapsed(reply.elapsed_ms), log::quoted("token", censor(*token))};
    if (e.with_api_key)
      shown.push_back(log::quoted("api_key", fields->api_key ? censor(*fields->api_key) : std::string(kNone)));
    log::emit(log::Level::info, kLogTarget, "<- ok", shown);
  }
  if (api_log::enabled(log::Level::debug))
    log::debug(kLogTarget, "<- body", {api_log::path(e.path), log::quoted("body", summarise_response_body(reply.body))});
  // For the token exchange, api_key stays nullopt.
  return LoginReply{std::move(*token), std::move(fields->api_key)};
}

}  // namespace

boost::asio::awaitable<base::Result<std::string>> fetch_token(const Client& client, std::string api_key) {
  // Only a blank key is rejected before any request. A non-blank key is sent as given, untrimmed.
  if (base::trim_unicode_space(api_key).empty()) co_return base::Error("API key is empty");
  if (api_log::enabled(log::Level::info))
    log::info(kLogTarget, "-> request",
              {log::quoted("method", "POST"), api_log::path(kTokenPath),
               log::quoted("auth", fmt::format("ApiKey {}", censor(api_key)))});
  HttpRequest request = client.request("POST", kTokenPath);
  // The raw key goes in the header, while the log above shows it only censored.
  request.headers.emplace_back("Authorization", fmt::format("ApiKey {}", api_key));
  auto sent = co_await client.exchange(std::move(request), fmt::format("POST {}", kTokenPath));
  if (!sent) co_return std::move(sent).error();
  auto accepted = accept_token_reply({kTokenPath, "auth/token", "token", false}, *sent);
  if (!accepted) co_return std::move(accepted).error();
  co_return std::move(accepted->token);
}

boost::asio::awaitable<base::Result<LoginReply>> login(const Client& client, std::string login, std::string password,
                                                       std::optional<std::string> totp_code, bool new_api_key) {
  if (base::trim_unicode_space(login).empty()) co_return base::Error("username or email is required");
  // The password is neither trimmed nor checked for whitespace, so a password of spaces is sent as
  // is.
  if (password.empty()) co_return base::Error("password is required");
  nlohmann::json body = {{"login", login}, {"new_api_key", new_api_key}, {"password", password}};
  // A blank TOTP code is omitted, and a non-blank one is sent trimmed.
  if (totp_code && !base::trim_unicode_space(*totp_code).empty()) body["totp_code"] = std::string(base::trim_unicode_space(*totp_code));
  if (api_log::enabled(log::Level::info))
    log::info(kLogTarget, "-> request",
              {log::quoted("method", "POST"), api_log::path(kLoginPath), log::quoted("login", censor(login)),
               log::plain("new_api_key", new_api_key), log::plain("totp", body.contains("totp_code"))});
  HttpRequest request = client.request("POST", kLoginPath);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_compact(body);
  auto sent = co_await client.exchange(std::move(request), fmt::format("POST {}", kLoginPath));
  if (!sent) co_return std::move(sent).error();
  co_return accept_token_reply({kLoginPath, "auth/login", "login", true}, *sent);
}

boost::asio::awaitable<base::Result<std::string>> refresh_token(const Client& client, std::string api_key,
                                                                TokenStore& store) {
  auto token = co_await fetch_token(client, std::move(api_key));
  if (token) {
    // On success the new token overwrites whatever the store held.
    store.set(*token);
    co_return std::move(*token);
  }
  // On failure the store is cleared, so later requests do not reuse a token that may be stale.
  store.set(std::nullopt);
  log::error(kLogTarget, "could not obtain bearer token", {log::quoted("error", token.error().message())});
  co_return base::Error(fmt::format("{} (Underlying: {})", kAuthFailureMessage, token.error().message()));
}

}  // namespace app::velkora
