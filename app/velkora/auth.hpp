// Obtaining bearer tokens: the exchange of an API key for a token, the login that issues a
// new API key, and the refresh that stores a fresh token or clears the store. Saving the key
// in the settings is the sign-in commands' business.
#pragma once

#include <optional>
#include <string>

#include <boost/asio.hpp>

#include "app/velkora/client.hpp"
#include "app/velkora/token_store.hpp"
#include "base/error.hpp"

namespace app::velkora {

// POST /api/v1/auth/token with "ApiKey <key>" (the key as passed, not trimmed). Never touches
// a token store.
boost::asio::awaitable<base::Result<std::string>> fetch_token(const Client& client, std::string api_key);

struct LoginReply {
  std::string token;
  std::optional<std::string> api_key;
};

// POST /api/v1/auth/login; `totp_code` is sent trimmed, and only when it is not blank.
boost::asio::awaitable<base::Result<LoginReply>> login(const Client& client, std::string login, std::string password,
                                                       std::optional<std::string> totp_code, bool new_api_key);

// fetch_token, then store the token; on failure clear the store and fail with the user
// message followed by "(Underlying: ...)".
boost::asio::awaitable<base::Result<std::string>> refresh_token(const Client& client, std::string api_key,
                                                                TokenStore& store);

}  // namespace app::velkora
