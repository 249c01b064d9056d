// The service commands the dispatcher calls: sign-in with an API key or a login, anime
// search, group listing, torrent search, .torrent download and the mobile update check.
// Binding the page's arguments and answering the page is the dispatcher's business; each
// function takes what it needs and returns the reply as JSON or an error whose message
// (outermost only) is the page's error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/velkora/client.hpp"
#include "app/velkora/search_params.hpp"
#include "app/velkora/token_store.hpp"
#include "base/error.hpp"

namespace app::velkora::commands {

using JsonResult = boost::asio::awaitable<base::Result<nlohmann::json>>;

// Reply: null. Stores the token and saves `api_key` (exactly as passed) in the settings.
JsonResult validate_api_key(const Client& client, AppState& state, TokenStore& store, std::string api_key);

// Reply: the new API key (text), also stored in the settings.
JsonResult login_velkora(const Client& client, AppState& state, TokenStore& store, std::string login,
                         std::string password, std::optional<std::string> totp_code);

// Reply: the service's JSON. `limit` absent means 10.
JsonResult anime_search(const Client& client, AppState& state, TokenStore& store, std::string q,
                        std::optional<std::uint32_t> limit);

// Reply: the array of group objects.
JsonResult list_groups(const Client& client, AppState& state, TokenStore& store);

// Reply: the service's JSON.
JsonResult search_torrents(const Client& client, AppState& state, TokenStore& store, SearchParams params);

// Reply: `dest` as text. `dest` must be an absolute path that is not a folder.
JsonResult download_torrent(const Client& client, std::string id, std::string dest);

// Reply: {"version": text} when the feed offers a newer version, else null.
JsonResult check_update_android(const Client& client);

}  // namespace app::velkora::commands
