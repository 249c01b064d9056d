// Wiring into other parts: the players, the mpv version probe and the engine.
#include "app/startup/wiring.hpp"

#include <chrono>

#include "app/app_state.hpp"
#include "app/playback/engine_torrents.hpp"
#include "app/playback/playback_commands.hpp"
#include "core/stream/stream_server.hpp"
#include "core/torrent/torrent_engine.hpp"
#include "player-mpv/mpv_process.hpp"

namespace app::wiring {

// Registers the empty session map first, then reads AppState, which must already be managed. When
// AppState is absent, the context's state is null and torrents is nullptr rather than the call
// failing, so the playback commands must tolerate having no engine view.
void manage_player_state(AppHandle& app, std::shared_ptr<shell::EventSink> events) {
  auto sessions = std::make_shared<PlayerSessions>();
  app.state().manage(sessions);
  auto state = app.state().get<AppState>();
  auto context = std::make_shared<PlaybackContext>();
  context->state = state;
  context->torrents = state ? engine_torrents(state->engine) : nullptr;
  context->sessions = std::move(sessions);
  context->events = std::move(events);
  // The app's executor is stored in the context so the playback commands run their work on the
  // app's own runtime.
  context->runtime = app.executor();
  app.state().manage(std::move(context));
}

void shutdown_players(AppHandle& app) {
  // Before manage_player_state has run, no PlaybackContext is registered, so this does nothing.
  if (const auto context = app.state().get<PlaybackContext>()) shutdown_all_players(*context);
}

std::string probe_mpv_version(const std::string& mpv_path) {
  // The call blocks for at most five seconds. When the probe yields no value, value_or turns that
  // into the empty string instead of an error.
  return player::detect_mpv_version(mpv_path, std::chrono::seconds(5)).value_or("");
}

namespace {

// Default-constructed options are built by a named helper so that start_engine can hold them in a
// plain local before the co_await.
core::EngineOptions make_engine_options() { return core::EngineOptions{}; }

}  // namespace

boost::asio::awaitable<base::Result<std::shared_ptr<core::TorrentEngine>>> start_engine(
    AppHandle& app, std::filesystem::path engine_dir, core::Settings settings) {
  const auto executor = app.executor();
  // The starter captures the app executor by value, so every stream server the engine starts runs
  // on the app's executor.
  core::StreamServerStarter start_server = [executor](std::shared_ptr<core::StreamSource> source) {
    return core::start_stream_server(executor, std::move(source));
  };
  // Options made here, not as a default argument inside co_await (g++ 12 miscompiles that).
  core::EngineOptions options = make_engine_options();
  base::Result<std::shared_ptr<core::TorrentEngine>> engine = co_await core::TorrentEngine::start(
      executor, std::move(engine_dir), std::move(settings), std::move(start_server), std::move(options));
  // Persisted torrents are re-entered only after a successful start. Whatever rehydrate_persisted
  // returns is not checked, and the started engine is returned either way.
  if (engine) co_await (*engine)->rehydrate_persisted();
  co_return engine;
}

void set_upload_allowed(core::TorrentEngine* engine, const core::Settings& settings, bool allowed) {
  // A null engine, one not started yet, makes this a no-op.
  if (engine) engine->set_upload_allowed(settings, allowed);
}

}  // namespace app::wiring
