// The application commands: force_exit, get_app_info, get_settings, set_settings,
// open_data_folder, open_external_url and apply_network_policy. Their arguments arrive bound
// by the dispatcher; what they change is AppState's and the settings file's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/dispatcher.hpp"
#include "app/app_state.hpp"

namespace app::commands {

CommandResult force_exit(AppHandle& app);
// Answers later: the player's version probe runs off the window's thread.
void get_app_info(AppHandle& app, shell::Reply reply);
CommandResult get_settings(AppState& state);
// `reload` re-levels the log filter with the saved level.
CommandResult set_settings(AppState& state, const core::Settings& settings,
                           const std::function<void(std::string_view level)>& reload);
CommandResult open_data_folder(const AppState& state);
CommandResult open_external_url(std::string_view url);
CommandResult apply_network_policy(AppState& state, bool is_wifi);

// The AppInfo record (keys in their fixed order).
nlohmann::ordered_json app_info(const std::string& mpv_version, const std::filesystem::path& settings_path,
                                const std::filesystem::path& download_dir);

// Starts `program` with `args` (no shell) without waiting for it; it inherits standard input,
// output and error and no other descriptor, and is reaped when it ends.
base::Result<void> start_detached(const std::string& program, const std::vector<std::string>& args);

// Text of a path, with byte sequences that are not UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// Attaches the seven bodies.
void attach(Dispatcher& dispatcher);

}  // namespace app::commands
