// The calls start-up and the application commands make into parts that live elsewhere (player
// shutdown, the mpv version probe, the log filter reload, the engine), gathered in one place
// so each is wired in one line.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>

#include "app/startup/app_handle.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "core/settings/settings.hpp"

namespace core {
class TorrentEngine;
}

namespace app {
class Dispatcher;
}

namespace app::wiring {

// --- Logging (console.log, the capture, the filter) ---

struct LogLevelChoice {
  std::string directive;
  bool pinned = false;
};

// "--log-level=X" / "--log-level X" (the first match), else VORC_LOG verbatim, else "info".
LogLevelChoice choose_log_level(const std::vector<std::string>& args, const base::EnvLookup& env);

// The executable's folder when writable, else XDG_CONFIG_HOME or HOME/.config or ".", joined
// with "com.velkora.player".
std::filesystem::path choose_runtime_dir(const std::optional<std::filesystem::path>& executable,
                                         const base::EnvLookup& env);

// Chooses again as above, opens "console.log" in the runtime directory, installs the log
// pipeline and registers the capture and the level reloader as managed state. Fails when a
// pipeline is installed already.
base::Result<void> start_logging(shell::StateRegistry& state, const std::vector<std::string>& args,
                                 std::optional<std::filesystem::path> executable);

// Re-levels the global log filter by level name.
void reload_log_level(AppHandle& app, std::string_view level);

// From now on each captured line is also sent to the page as the event "log".
void attach_log_events(AppHandle& app, std::shared_ptr<shell::EventSink> sink);

// get_log_history and clear_log_history.
void attach_log_commands(Dispatcher& dispatcher);

// --- Players and the engine ---

// Registers the player session registry (an empty map) and what the playback commands use:
// AppState (registered before), the engine behind it, `events` and the app's runtime.
void manage_player_state(AppHandle& app, std::shared_ptr<shell::EventSink> events);

// Kills every running player (at exit and in force_exit). Nothing when none is registered.
void shutdown_players(AppHandle& app);

// The first line of the player's version output for `mpv_path` ("" when none). Blocks for at
// most five seconds: never call it on the window's thread.
std::string probe_mpv_version(const std::string& mpv_path);

// Starts the engine (engine folder, settings) and re-enters its persisted torrents.
boost::asio::awaitable<base::Result<std::shared_ptr<core::TorrentEngine>>> start_engine(
    AppHandle& app, std::filesystem::path engine_dir, core::Settings settings);

// Lets the running engine upload or not (apply_network_policy), with the settings in force.
void set_upload_allowed(core::TorrentEngine* engine, const core::Settings& settings, bool allowed);

}  // namespace app::wiring
