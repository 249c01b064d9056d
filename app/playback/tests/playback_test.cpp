/*
 * Tests start_playback, kill_all_players and cancel_playback against a fake torrent engine, an
 * event recorder and a shell script that stands in for mpv. The fixture runs an io_context on a
 * thread of its own as the playback runtime, and gives a PlaybackContext a fresh AppState, a fresh
 * PlayerSessions and torrent 7 with two files. Each fake player writes its arguments to args.<pid>
 * and prints "ready", which the captured log shows under the target "mpv". Tests find a session's
 * pid through its "player started" record. Events and removals come from other threads, so tests
 * read them through locked copies and wait on Signals.
 */
#include "app/playback/playback_commands.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "player-mpv/tests/fake_ipc_server.hpp"
#include "player-mpv/tests/test_support.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::Recorded;
using test_support::Signal;
using Event = std::pair<std::string, std::string>;

// list_files fails for any id not in `torrents` with the engine's wording; stream_url never fails.
class FakeTorrents final : public app::PlaybackTorrents {
 public:
  std::map<std::uint64_t, std::vector<app::PlaybackFile>> torrents;
  std::string remove_error;  // when set, remove fails with it

  asio::awaitable<base::Result<std::vector<app::PlaybackFile>>> list_files(std::uint64_t id) override {
    auto it = torrents.find(id);
    if (it == torrents.end()) co_return base::Error(fmt::format("unknown torrent id {}", id));
    co_return it->second;
  }
  base::Result<std::string> stream_url(std::uint64_t id, std::uint64_t file_index) override {
    return fmt::format("http://127.0.0.1:1/stream/{}/{}", id, file_index);
  }
  asio::awaitable<base::Result<void>> remove(std::uint64_t id) override {
    {
      std::lock_guard lock(mutex_);
      // The id is recorded before the error check, so a failed removal still shows up in
      // removed().
      removed_.push_back(id);
    }
    removals.notify();
    if (!remove_error.empty()) co_return base::Error(remove_error);
    co_return base::ok();
  }
  // Returns a copy, so the caller reads it without holding the lock while other threads append.
  std::vector<std::uint64_t> removed() {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  Signal removals;

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> removed_;
};

class RecordingEvents final : public shell::EventSink {
 public:
  // Player threads call this; the Signal fires after the lock is released.
  void emit_event(std::string_view name, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, std::move(payload_json));
    }
    sent.notify();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  Signal sent;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class Playback : public ::testing::Test {
 protected:
  // io_ and work_ are declared before runtime_thread_, so they exist when the thread starts, and
  // the work guard keeps run() from returning while no task is queued.
  Playback() : runtime_thread_([this] { io_.run(); }) {
    ctx_->state = std::make_shared<app::AppState>();
    ctx_->torrents = torrents_;
    ctx_->sessions = std::make_shared<app::PlayerSessions>();
    ctx_->events = events_;
    ctx_->runtime = io_.get_executor();
    torrents_->torrents[7] = {{0, "a.nfo"}, {1, "b.mkv"}};
  }
  // The join comes before any member is destroyed, so the runtime thread has finished before the
  // context and fakes go away.
  ~Playback() override {
    work_.reset();
    io_.stop();
    runtime_thread_.join();
  }

  // A stand-in mpv: records its arguments in "args.{pid}", says "ready", then runs `body`.
  void use_fake_mpv(const std::string& body) {
    // $$ stands outside the quotes, so the shell expands it to its own pid; `exec` in a body keeps
    // that pid, so args.<pid> matches the pid that the log reports.
    test_support::write_file(
        dir_ / "mpv",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + ".'$$\necho ready\n" + body, true);
    settings().mpv_path = (dir_ / "mpv").string();
  }
  // Waits until `players` fakes have recorded their arguments.
  void wait_ready(std::size_t players) {
    ASSERT_TRUE(log_->wait_for([](const Recorded& e) { return e.target == "mpv" && e.message == "ready"; }, players));
  }
  std::string args_of(const json& session_id) {
    return test_support::read_file(dir_ / ("args." + std::to_string(pid_of(session_id))));
  }
  core::Settings& settings() { return ctx_->state->settings; }

  base::Result<json> start(std::uint64_t id, std::uint64_t file_index) {
    return test_support::run_task(app::start_playback(ctx_, id, file_index));
  }
  pid_t pid_of(const json& session_id) {
    auto started = log_->matching([&](const Recorded& e) {
      return e.message == "player started" && e.field("session_id") == session_id.dump();
    });
    // Returns 0 when no "player started" record carries this session id.
    return started.empty() ? 0 : std::stoi(started[0].field("pid"));
  }

  test_support::TempDir dir_;
  test_support::LogCapture log_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread runtime_thread_;
  std::shared_ptr<FakeTorrents> torrents_ = std::make_shared<FakeTorrents>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<app::PlaybackContext> ctx_ = std::make_shared<app::PlaybackContext>();
};

TEST_F(Playback, RefusedStartsRegisterNothingAndSendNothing) {
  use_fake_mpv("exit 0\n");
  struct Case {
    std::uint64_t id, file_index;
    std::string mpv_path;  // empty: the fake
    std::string error;
  } cases[] = {
      {9, 0, "", "unknown torrent id 9"},
      {7, 2, "", "file index 2 not in torrent 7"},
      {7, 1, (dir_ / "missing-mpv").string(), "configured mpv path '" + (dir_ / "missing-mpv").string() + "' does not exist"},
  };
  for (const auto& c : cases) {
    // The changed path stays set, so the missing-mpv case has to come last.
    if (!c.mpv_path.empty()) settings().mpv_path = c.mpv_path;
    auto reply = start(c.id, c.file_index);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), c.error);
  }
  EXPECT_EQ(ctx_->sessions->size(), 0u);
  EXPECT_TRUE(events_->events().empty());
  // No refused start left an args file, so no fake player ever ran.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << "only the fake itself";
}

TEST_F(Playback, PlaysTheFileAndReportsTheEndOfEveryKilledPlayer) {
  use_fake_mpv("exec sleep 600\n");
  settings().auto_skip_intro_outro = true;  // the fake never opens its IPC socket
  auto first = start(7, 1);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  auto second = start(7, 0);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  ASSERT_TRUE(first->is_number_unsigned());
  // Session ids are consecutive: the second start gets the first id plus one.
  EXPECT_EQ(json(first->get<std::uint64_t>() + 1), *second);
  EXPECT_EQ(ctx_->sessions->size(), 2u);

  wait_ready(2);
  const std::string args = args_of(*second);
  // The second session plays file 0, so its title carries "a.nfo", and the stream URL follows the
  // "--" that ends the options.
  EXPECT_NE(args.find("--title=Velkora-Player \u2014 a.nfo\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--demuxer-max-bytes=33554432\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--\nhttp://127.0.0.1:1/stream/7/0\n"), std::string::npos) << args;

  // The registry empties at once, but the exits arrive later, so the wait is for four events: two
  // starts and two exits.
  EXPECT_TRUE(app::kill_all_players(*ctx_)->is_null());
  EXPECT_EQ(ctx_->sessions->size(), 0u);
  ASSERT_TRUE(events_->sent.wait(4));
  EXPECT_EQ(log_->with_message("killing player on app exit").size(), 2u);
  auto events = events_->events();
  EXPECT_EQ(events[0], Event("player-started", first->dump()));
  EXPECT_EQ(events[1], Event("player-started", second->dump()));
  std::vector<Event> exits(events.begin() + 2, events.end());
  // The two exits may arrive in either order, so they are sorted before the comparison.
  std::sort(exits.begin(), exits.end());
  EXPECT_EQ(exits, (std::vector<Event>{{"player-exited", first->dump()},
                                                                     {"player-exited", second->dump()}}));
  // Keeping the torrent seeding is the default.
  EXPECT_EQ(log_->with_message("keeping torrent seeding after player exit").size(), 2u);
  EXPECT_TRUE(torrents_->removed().empty());

  // Each player had a chapter-skip task; with no socket to connect to, each ends on its own.
  EXPECT_TRUE(log_->wait_for_message("chapter skip loop ended", 2, 30s));

  EXPECT_TRUE(app::cancel_playback(*ctx_)->is_null());
  EXPECT_EQ(log_->with_message("cancel_playback").size(), 1u);
}

TEST_F(Playback, WithoutSeedingTheTorrentLeavesWhenItsLastPlayerEnds) {
  use_fake_mpv("exec sleep 600\n");
  settings().continue_seeding_after_playback = false;
  settings().buffer_size_mb = 0;
  // A failing remove drives the warning path checked at the end.
  torrents_->remove_error = "torrent is busy";
  auto first = start(7, 1);
  auto second = start(7, 1);
  ASSERT_TRUE(first.has_value() && second.has_value());
  wait_ready(2);
  // With buffer_size_mb at 0, no --cache argument is passed.
  EXPECT_EQ(args_of(*first).find("--cache"), std::string::npos);

  // The user closes the first player; the second still streams from the torrent.
  ASSERT_EQ(::kill(pid_of(*first), SIGKILL), 0);
  // Three events: two starts, then the first player's exit.
  ASSERT_TRUE(events_->sent.wait(3));
  EXPECT_EQ(events_->events()[2], Event("player-exited", first->dump()));
  EXPECT_EQ(log_->with_message("keeping torrent for its other players").size(), 1u);
  EXPECT_EQ(ctx_->sessions->size(), 1u);

  ASSERT_EQ(::kill(pid_of(*second), SIGKILL), 0);
  // Only the last player's end removes the torrent; the fake records the id even though it then
  // fails.
  ASSERT_TRUE(torrents_->removals.wait());
  EXPECT_EQ(torrents_->removed(), std::vector<std::uint64_t>{7});
  ASSERT_TRUE(log_->wait_for_message("failed to remove torrent on player exit"));
  const auto warning = log_->with_message("failed to remove torrent on player exit")[0];
  EXPECT_EQ(warning.field("torrent_id"), "7");
  EXPECT_EQ(warning.field("error"), "torrent is busy");
  EXPECT_EQ(ctx_->sessions->size(), 0u);
}

TEST_F(Playback, APlayerEndingAtOnceIsAnnouncedBeforeItsEndAndLeavesNoEntry) {
  use_fake_mpv("exit 1\n");
  // The fake exits at once, yet each round's started event always precedes its exit, and after
  // five rounds nothing is left registered.
  for (int i = 0; i < 5; ++i) {
    auto reply = start(7, 1);
    ASSERT_TRUE(reply.has_value()) << reply.error().debug();
    ASSERT_TRUE(events_->sent.wait(2 * (i + 1)));
    auto events = events_->events();
    EXPECT_EQ(events[2 * i], Event("player-started", reply->dump()));
    EXPECT_EQ(events[2 * i + 1], Event("player-exited", reply->dump()));
  }
  EXPECT_EQ(ctx_->sessions->size(), 0u);
}

}  // namespace
