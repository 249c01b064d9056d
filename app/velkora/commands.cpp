/*
 * Runs the service commands against the shared AppState and TokenStore. Each command copies the
 * API key out of the settings under the settings lock, calls its endpoint module and turns the
 * result into JSON. The sign-in commands first obtain a token and store it, then save the key in
 * the settings, so later commands find both.
 */
#include "app/velkora/commands.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "app/velkora/anime_search.hpp"
#include "app/velkora/auth.hpp"
#include "app/velkora/groups.hpp"
#include "app/velkora/torrent_download.hpp"
#include "app/velkora/update_check.hpp"

namespace app::velkora::commands {
namespace {

std::string copy_api_key(AppState& state) {
  // The key is copied out under the lock so no lock is held across the network calls that follow.
  std::lock_guard lock(state.settings_mutex);
  return state.settings.api_key;
}

// The pre-check of the commands that always need a token.
base::Result<std::string> required_api_key(AppState& state) {
  std::string key = copy_api_key(state);
  if (key.empty()) return base::Error("no API key configured");
  return key;
}

// Sets the key in memory and writes the settings file, the settings lock held across both.
base::Result<void> save_api_key(AppState& state, std::string api_key) {
  // The write lock is taken first and serialises saves. A key read through copy_api_key during a
  // save waits until the file is written.
  std::lock_guard write_lock(state.settings_write_mutex);
  std::lock_guard lock(state.settings_mutex);
  state.settings.api_key = std::move(api_key);
  return state.settings.save(state.settings_path);
}

}  // namespace

JsonResult validate_api_key(const Client& client, AppState& state, TokenStore& store, std::string api_key) {
  auto token = co_await fetch_token(client, api_key);
  if (!token) co_return std::move(token).error();
  // The token is stored before the save, so if the save fails the token stays in the store while
  // the error is returned.
  store.set(std::move(*token));
  if (auto saved = save_api_key(state, std::move(api_key)); !saved) co_return std::move(saved).error();
  co_return nlohmann::json(nullptr);
}

JsonResult login_velkora(const Client& client, AppState& state, TokenStore& store, std::string login,
                         std::string password, std::optional<std::string> totp_code) {
  // Passing true asks the login for a new API key. A reply without one fails before anything is
  // stored.
  auto reply = co_await velkora::login(client, std::move(login), std::move(password), std::move(totp_code), true);
  if (!reply) co_return std::move(reply).error();
  if (!reply->api_key) co_return base::Error("Login succeeded but the server did not return an API key.");
  store.set(std::move(reply->token));
  std::string api_key = *reply->api_key;
  if (auto saved = save_api_key(state, api_key); !saved) co_return std::move(saved).error();
  co_return nlohmann::json(api_key);
}

JsonResult anime_search(const Client& client, AppState& state, TokenStore& store, std::string q,
                        std::optional<std::uint32_t> limit) {
  // Unlike the group and torrent commands, this one makes no empty-key check; the key is passed on
  // as read.
  co_return co_await velkora::anime_search(client, copy_api_key(state), store, std::move(q), limit.value_or(10));
}

JsonResult list_groups(const Client& client, AppState& state, TokenStore& store) {
  auto key = required_api_key(state);
  if (!key) co_return std::move(key).error();
  auto groups = co_await list_all_groups(client, std::move(*key), store);
  if (!groups) co_return std::move(groups).error();
  co_return nlohmann::json(std::move(*groups));
}

JsonResult search_torrents(const Client& client, AppState& state, TokenStore& store, SearchParams params) {
  auto key = required_api_key(state);
  if (!key) co_return std::move(key).error();
  co_return co_await velkora::search_torrents(client, std::move(*key), store, std::move(params));
}

JsonResult download_torrent(const Client& client, std::string id, std::string dest) {
  const std::filesystem::path path(dest);
  // The destination is checked before downloading, so a bad path fails without sending a request.
  // This command uses no API key or token.
  if (auto checked = check_torrent_destination(path); !checked) co_return std::move(checked).error();
  auto bytes = co_await download_torrent_bytes(client, std::move(id));
  if (!bytes) co_return std::move(bytes).error();
  if (auto saved = save_torrent_file(path, *bytes); !saved) co_return std::move(saved).error();
  co_return nlohmann::json(dest);
}

JsonResult check_update_android(const Client& client) {
  // The wall clock is passed here, not the client's steady clock. An empty optional from the check
  // means no newer version and becomes null.
  auto latest = co_await velkora::check_update_android(client.transport(), update_feed_url(client.base_url()),
                                                       std::chrono::system_clock::now());
  if (!latest) co_return std::move(latest).error();
  if (!*latest) co_return nlohmann::json(nullptr);
  co_return nlohmann::json{{"version", **latest}};
}

}  // namespace app::velkora::commands
