// Wiring into other parts. Until a part lands on this branch its call here is the inert one.
#include "app/startup/wiring.hpp"

#include "core/stream/stream_server.hpp"
#include "core/torrent/torrent_engine.hpp"

namespace app::wiring {

void manage_player_state(shell::StateRegistry&) {}

void shutdown_players(AppHandle&) {}

std::string probe_mpv_version(const std::string&) { return {}; }

namespace {

core::EngineOptions make_engine_options() { return core::EngineOptions{}; }

}  // namespace

boost::asio::awaitable<base::Result<std::shared_ptr<core::TorrentEngine>>> start_engine(
    AppHandle& app, std::filesystem::path engine_dir, core::Settings settings) {
  const auto executor = app.executor();
  core::StreamServerStarter start_server = [executor](std::shared_ptr<core::StreamSource> source) {
    return core::start_stream_server(executor, std::move(source));
  };
  // Options made here, not as a default argument inside co_await (g++ 12 miscompiles that).
  core::EngineOptions options = make_engine_options();
  base::Result<std::shared_ptr<core::TorrentEngine>> engine = co_await core::TorrentEngine::start(
      executor, std::move(engine_dir), std::move(settings), std::move(start_server), std::move(options));
  if (engine) co_await (*engine)->rehydrate_persisted();
  co_return engine;
}

void set_upload_allowed(core::TorrentEngine* engine, const core::Settings& settings, bool allowed) {
  if (engine) engine->set_upload_allowed(settings, allowed);
}

}  // namespace app::wiring
