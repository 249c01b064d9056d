// From the page's commands to a real player: a torrent seeded on 127.0.0.1 is prepared through
// the service's .torrent download (a loopback fake), then played to its end by a headless mpv
// through the engine's stream server. The player's start and end reach the page with the
// session id; after the end the torrent keeps seeding or leaves the engine, by the setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/app_state.hpp"
#include "app/playback/player_sessions.hpp"
#include "app/startup/dispatcher.hpp"
#include "app/startup/wiring.hpp"
#include "app/velkora/client.hpp"
#include "app/velkora/http_transport.hpp"
#include "app/velkora/tests/support/fake_service.hpp"
#include "base/log.hpp"
#include "player-mpv/mpv_ipc.hpp"
#include "core/stream/stream_server.hpp"
#include "core/torrent/tests/swarm.hpp"
#include "fake_app.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using core::testing::eventually;
using namespace std::chrono_literals;

// Every event logged while it is installed: "target: message field=value ...".
class LogLines final : public base::log::Sink {
 public:
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void write(const base::log::Event& e) override {
    std::string line = fmt::format("{}: {}", e.target, e.message);
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (e.message == "spawning mpv")
      for (const auto& f : e.fields)
        if (f.name == "ipc") ipc_path_ = f.value;
  }
  std::string ipc_path() const {
    std::lock_guard lock(mutex_);
    return ipc_path_;
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l.substr(0, 300) + "\n";
    return out;
  }
  bool contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string ipc_path_;
};

// Over the player's IPC socket: waits (bounded) until mpv has played the file to its end, then
// quits it as a user closing the window would. The outcome as text ("eof" when it got there).
boost::asio::awaitable<std::string> play_to_end_and_quit(std::string ipc_path) {
  player::MpvIpcLimits limits;
  limits.connect = std::chrono::seconds(60);
  auto ipc = co_await player::MpvIpc::connect(ipc_path, limits);
  if (!ipc) co_return ipc.error().alternate();
  std::string outcome = "no end of file within the limit";
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  // Commands made outside co_await expressions (g++ 12 miscompiles braced lists there).
  const nlohmann::json ask_eof = nlohmann::json::array({"get_property", "eof-reached"});
  const nlohmann::json quit = nlohmann::json::array({"quit"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    auto eof = co_await ipc->send(ask_eof);
    if (!ipc->usable()) co_return eof.error().alternate();
    if (eof && *eof == true) {
      outcome = "eof";
      break;
    }
    pause.expires_after(std::chrono::milliseconds(200));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  co_await ipc->send(quit);  // its answer may never come: mpv leaves
  co_return outcome;
}

int run(const std::string& command) { return std::system(command.c_str()); }

class PlaybackEndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { previous_log_ = base::log::install(log_); }
  void TearDown() override { base::log::install(previous_log_); }

  // Invokes `name` through the dispatcher and waits (bounded) for its answer.
  std::pair<bool, std::string> invoke(const Dispatcher& d, testing::FakeApp& app, std::string name,
                                      nlohmann::json args) {
    testing::Answer answer;
    shell::InvokeRequest request{std::move(name), std::move(args), answer.reply()};
    EXPECT_TRUE(d.handle_invoke(app, request));
    return answer.get();
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(events_->mutex);
    return events_->events;
  }

  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  std::shared_ptr<base::log::Sink> previous_log_;
  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
};

TEST_P(PlaybackEndToEnd, PreparedTorrentPlaysThroughTheStreamServerInMpv) {
  const bool keep_seeding = GetParam();
  core::testing::TempDir dir;

  // A short video, seeded on loopback and offered by the service as "ep-1".
  const fs::path seed_root = dir / "seed";
  fs::create_directories(seed_root / "Show");
  ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 "
                "-preset ultrafast -y '" + (seed_root / "Show" / "clip.mkv").string() + "'"),
            0);
  const auto torrent = core::testing::make_torrent(seed_root, "Show", 16384);
  core::testing::Seeder seeder;
  seeder.seed(torrent, seed_root);
  velkora_fake::FakeService service;
  service.add_torrent("ep-1", std::string(torrent.begin(), torrent.end()));

  // The configured player: the real mpv, headless.
  const fs::path mpv = dir / "mpv";
  {
    std::ofstream(mpv) << "#!/bin/sh\nexec mpv --vo=null --ao=null --no-config \"$@\"\n";
  }
  ::chmod(mpv.c_str(), 0755);

  testing::FakeApp app;
  auto settings = core::testing::test_settings(dir / "downloads");
  settings.mpv_path = mpv.string();
  settings.auto_skip_intro_outro = false;
  settings.continue_seeding_after_playback = keep_seeding;
  auto options = core::testing::test_options();
  options.peer_discovery = std::make_shared<core::testing::FixedPeers>(std::vector{seeder.endpoint()});
  const auto executor = app.executor();
  auto started = boost::asio::co_spawn(
                     executor,
                     [&]() -> boost::asio::awaitable<std::shared_ptr<core::TorrentEngine>> {
                       auto engine = co_await core::TorrentEngine::start(
                           executor, dir / "torvex", settings,
                           [executor](std::shared_ptr<core::StreamSource> source) {
                             return core::start_stream_server(executor, std::move(source));
                           },
                           options);
                       co_return engine ? *engine : nullptr;
                     },
                     boost::asio::use_future)
                     .get();
  ASSERT_NE(started, nullptr);
  // However the test ends: players stopped, the engine down, then the runtime (the stream
  // server's accept loop runs until it stops).
  struct StopAll {
    testing::FakeApp& app;
    std::shared_ptr<core::TorrentEngine> engine;
    ~StopAll() {
      wiring::shutdown_players(app);
      engine->shutdown();
      app.pool.stop();
    }
  } stop_all{app, started};
  auto state = std::make_shared<AppState>();
  state->settings_path = dir / "settings.json";
  state->engine = started;
  state->settings = settings;
  app.registry.manage(state);
  wiring::manage_player_state(app, events_);

  const Dispatcher d =
      make_dispatcher(std::make_shared<const velkora::Client>(service.base_url(), std::make_shared<velkora::HttpTransport>()));

  const auto prepared = invoke(d, app, "prepare_torrent", {{"id", "ep-1"}});
  ASSERT_TRUE(prepared.first) << prepared.second;
  const auto record = nlohmann::json::parse(prepared.second);
  const std::uint64_t id = record.at("id");
  ASSERT_EQ(record.at("files").size(), 1u);
  EXPECT_EQ(record.at("files")[0].at("name"), "Show/clip.mkv");

  const auto playing = invoke(d, app, "start_playback", {{"id", id}, {"fileIndex", 0}});
  ASSERT_TRUE(playing.first) << playing.second;
  const std::string session = playing.second;  // the session id, a JSON number

  // mpv reads the whole file through "/stream/{id}/0"; at its end (mpv keeps the window open
  // there) it is closed through its IPC socket.
  ASSERT_TRUE(eventually([&] { return !log_->ipc_path().empty(); }, 60s));
  auto played =
      boost::asio::co_spawn(boost::asio::make_strand(app.pool), play_to_end_and_quit(log_->ipc_path()), boost::asio::use_future);
  ASSERT_EQ(played.wait_for(240s), std::future_status::ready);
  EXPECT_EQ(played.get(), "eof");
  ASSERT_TRUE(eventually([&] { return events().size() >= 2; }, 180s)) << "player never ended\n"
      << log_->all() << invoke(d, app, "list_torrents", nlohmann::json::object()).second;
  using Event = std::pair<std::string, std::string>;
  EXPECT_EQ(events(), (std::vector<Event>{{"player-started", session}, {"player-exited", session}}));
  EXPECT_TRUE(log_->contains(fmt::format("/stream/{}/0", id)));
  EXPECT_TRUE(log_->contains("mpv exited session_id=" + session + " status=exit status: 0"));
  EXPECT_EQ(app.registry.get<PlayerSessions>()->size(), 0u);

  const auto listed = [&] { return nlohmann::json::parse(invoke(d, app, "list_torrents", nlohmann::json::object()).second); };
  if (keep_seeding) {
    EXPECT_TRUE(log_->contains("keeping torrent seeding after player exit"));
    const auto torrents = listed();
    ASSERT_EQ(torrents.size(), 1u);
    EXPECT_EQ(torrents[0].at("id"), id);
  } else {
    EXPECT_TRUE(eventually([&] { return listed().empty(); }, 60s)) << "the torrent stayed in the engine";
  }
  // Either way the downloaded file stays on disk, whole.
  const auto original = core::testing::read_file(seed_root / "Show" / "clip.mkv");
  EXPECT_TRUE(eventually([&] { return core::testing::read_file(dir / "downloads" / "Show" / "clip.mkv") == original; }, 60s));
}

INSTANTIATE_TEST_SUITE_P(Seeding, PlaybackEndToEnd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "KeepsSeeding" : "LeavesTheEngine"; });

}  // namespace
}  // namespace app
