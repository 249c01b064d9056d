#include "app/velkora/auth.hpp"

#include <fmt/format.h>

#include "app/velkora/api_error.hpp"
#include "app/velkora/api_log.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/redaction.hpp"
#include "app/velkora/text.hpp"

// g++ 12 reports Asio's recycled coroutine-frame allocation as a mismatched new/delete when
// it inlines the frame's operator delete here; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace app::velkora {
namespace log = base::log;
namespace {

constexpr std::string_view kTokenPath = "/api/v1/auth/token";
constexpr std::string_view kLoginPath = "/api/v1/auth/login";

// The text members of a token or login reply; nullopt when the body is not one JSON object
// or a member holds another type than text or null.
struct TokenFields {
  std::optional<std::string> token, bearer_token, api_key;
};

std::optional<TokenFields> read_token_fields(std::string_view body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  TokenFields fields;
  for (auto [key, slot] : {std::pair{"token", &fields.token}, std::pair{"bearer_token", &fields.bearer_token},
                           std::pair{"api_key", &fields.api_key}}) {
    const auto it = parsed->find(key);
    if (it == parsed->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *slot = it->get<std::string>();
  }
  return fields;
}

base::Error error_response(std::string_view path, std::string_view ctx, const Reply& reply) {
  log::warn(kLogTarget, "<- error response",
            {api_log::path(path), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms)});
  return format_api_error(ctx, reply.status, reply.body);
}

std::string parse_failure(std::string_view what, std::string_view body) {
  return fmt::format("parse {} response: {}", what, escape_service_text(summarise_response_body(body), SIZE_MAX));
}

void log_body(std::string_view path, std::string_view body) {
  if (api_log::enabled(log::Level::debug))
    log::debug(kLogTarget, "<- body", {api_log::path(path), log::quoted("body", summarise_response_body(body))});
}

}  // namespace

boost::asio::awaitable<base::Result<std::string>> fetch_token(const Client& client, std::string api_key) {
  if (trim_unicode(api_key).empty()) co_return base::Error("API key is empty");
  if (api_log::enabled(log::Level::info))
    log::info(kLogTarget, "-> request",
              {log::quoted("method", "POST"), api_log::path(kTokenPath),
               log::quoted("auth", fmt::format("ApiKey {}", censor(api_key)))});
  HttpRequest request = client.request("POST", kTokenPath);
  request.headers.emplace_back("Authorization", fmt::format("ApiKey {}", api_key));
  auto sent = co_await client.exchange(std::move(request), fmt::format("POST {}", kTokenPath));
  if (!sent) co_return std::move(sent).error();
  const Reply& reply = *sent;
  if (!is_success(reply.status)) co_return error_response(kTokenPath, "auth/token", reply);
  const auto fields = read_token_fields(reply.body);
  if (!fields) co_return base::Error(parse_failure("token", reply.body));
  auto token = fields->token ? fields->token : fields->bearer_token;
  if (!token) co_return base::Error("auth/token response missing token field");
  if (api_log::enabled(log::Level::info))
    log::info(kLogTarget, "<- ok",
              {api_log::path(kTokenPath), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms),
               log::quoted("token", censor(*token))});
  log_body(kTokenPath, reply.body);
  co_return std::move(*token);
}

boost::asio::awaitable<base::Result<LoginReply>> login(const Client& client, std::string login, std::string password,
                                                       std::optional<std::string> totp_code, bool new_api_key) {
  if (trim_unicode(login).empty()) co_return base::Error("username or email is required");
  if (password.empty()) co_return base::Error("password is required");
  nlohmann::json body = {{"login", login}, {"new_api_key", new_api_key}, {"password", password}};
  if (totp_code && !trim_unicode(*totp_code).empty()) body["totp_code"] = std::string(trim_unicode(*totp_code));
  if (api_log::enabled(log::Level::info))
    log::info(kLogTarget, "-> request",
              {log::quoted("method", "POST"), api_log::path(kLoginPath), log::quoted("login", censor(login)),
               log::plain("new_api_key", new_api_key), log::plain("totp", body.contains("totp_code"))});
  HttpRequest request = client.request("POST", kLoginPath);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_compact(body);
  auto sent = co_await client.exchange(std::move(request), fmt::format("POST {}", kLoginPath));
  if (!sent) co_return std::move(sent).error();
  const Reply& reply = *sent;
  if (!is_success(reply.status)) co_return error_response(kLoginPath, "auth/login", reply);
  auto fields = read_token_fields(reply.body);
  if (!fields) co_return base::Error(parse_failure("login", reply.body));
  auto token = fields->token ? fields->token : fields->bearer_token;
  if (!token) co_return base::Error("auth/login response missing token field");
  if (api_log::enabled(log::Level::info))
    log::info(kLogTarget, "<- ok",
              {api_log::path(kLoginPath), api_log::status(reply.status), api_log::elapsed(reply.elapsed_ms),
               log::quoted("token", censor(*token)),
               log::quoted("api_key", fields->api_key ? censor(*fields->api_key) : std::string(kNone))});
  log_body(kLoginPath, reply.body);
  co_return LoginReply{std::move(*token), std::move(fields->api_key)};
}

boost::asio::awaitable<base::Result<std::string>> refresh_token(const Client& client, std::string api_key,
                                                                TokenStore& store) {
  auto token = co_await fetch_token(client, std::move(api_key));
  if (token) {
    store.set(*token);
    co_return std::move(*token);
  }
  store.set(std::nullopt);
  log::error(kLogTarget, "could not obtain bearer token", {log::quoted("error", token.error().message())});
  co_return base::Error(fmt::format("{} (Underlying: {})", kAuthFailureMessage, token.error().message()));
}

}  // namespace app::velkora
