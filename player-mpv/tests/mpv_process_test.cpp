/*
 * Tests how mpv is located, the exact mpv command line, spawning and supervising mpv through
 * MpvProcessPlayer, and version detection. The process tests run a shell script in place of mpv.
 * Before running its body, the script writes its arguments and open descriptors to files in the
 * test folder, so the test can compare what the player passed and what the child inherited. A
 * LogCapture records log events, so exit reports and forwarded output are checked through the log,
 * and Signal waits for the exit callback. The shared counter_ hands out session ids, which lets
 * the tests see when an id is used.
 */
#include "player-mpv/mpv_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "player-mpv/mpv_command_line.hpp"
#include "player-mpv/mpv_locate.hpp"
#include "player-mpv/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::Recorded;
using test_support::Signal;
using test_support::TempDir;
using test_support::write_file;

TEST(LocateMpv, SearchesConfiguredThenBesideExecutableThenPath) {
  TempDir dir;
  fs::create_directories(dir / "exe/resources/mpv");
  fs::create_directories(dir / "bin1");
  fs::create_directories(dir / "bin2/mpv");  // a folder named mpv is no candidate
  fs::create_directories(dir / "bin3");
  write_file(dir / "exe/resources/mpv/mpv", "");
  write_file(dir / "bin3/mpv", "");  // permission bits play no part
  write_file(dir / "own-mpv", "");
  const std::string own = (dir / "own-mpv").string();
  // The empty entry from the double colon and the folder named mpv in bin2 are both passed over,
  // so the search reaches bin3.
  const std::string path_env = (dir / "bin1").string() + "::" + (dir / "bin2").string() + ":" + (dir / "bin3").string();
  const std::string not_installed = "mpv is not installed.";

  // Search order: a non-blank configured path wins and is used verbatim, leading space included. A
  // blank one falls through to resources/mpv/mpv under the executable folder, then to PATH. A
  // configured path that is a folder counts as not existing.
  struct Case {
    std::string configured;
    std::optional<fs::path> exe_dir;
    std::optional<std::string> path;
    std::string found;  // or the start of the error message
    bool ok;
  } cases[] = {
      {own, dir / "exe", path_env, own, true},
      {"   ", dir / "exe", path_env, (dir / "exe/resources/mpv/mpv").string(), true},
      {"", std::nullopt, path_env, (dir / "bin3/mpv").string(), true},
      {"", dir / "bin1", std::nullopt, not_installed, false},
      {" " + own, dir / "exe", path_env, "configured mpv path ' " + own + "' does not exist", false},
      {(dir / "bin2/mpv").string(), dir / "exe", path_env,
       "configured mpv path '" + (dir / "bin2/mpv").string() + "' does not exist", false},
  };
  for (const auto& c : cases) {
    auto r = player::locate_mpv_in(c.configured, c.exe_dir, c.path);
    ASSERT_EQ(r.has_value(), c.ok) << "configured '" << c.configured << "'";
    if (c.ok) EXPECT_EQ(r->string(), c.found);
    else EXPECT_EQ(r.error().message().substr(0, c.found.size()), c.found);
  }
  // With nothing to search, the error message points the user to the setting for the mpv path.
  EXPECT_NE(player::locate_mpv_in("", std::nullopt, std::nullopt).error().message().find("Settings \u2192 MPV path"),
            std::string::npos);
}

TEST(MpvArguments, ExactCommandLineWithAndWithoutCache) {
  const fs::path bin = "/opt/mpv";
  const std::string url = "http://127.0.0.1:5/stream/3/1";
  // The list is the binary, fixed window flags, the prefixed title and the IPC socket, then "--"
  // before the URL, so a URL starting with a dash is not read as an option.
  EXPECT_EQ(player::mpv_arguments(bin, url, "Ep 01 \u00e9.mkv", "/t/x.sock", 0),
            (std::vector<std::string>{"/opt/mpv", "--force-window=yes", "--keep-open=yes",
                                      "--title=Velkora-Player \u2014 Ep 01 \u00e9.mkv", "--input-ipc-server=/t/x.sock",
                                      "--", url}));
  // Each $ in the title is doubled. A nonzero cache size adds caching: 32 << 20 gives 33554432
  // bytes forward and a quarter of that, 8388608, backward. With 0, as above, the cache flags are
  // absent.
  EXPECT_EQ(player::mpv_arguments(bin, "-url", "${path} $$", "/t/x.sock", 32u << 20),
            (std::vector<std::string>{"/opt/mpv", "--force-window=yes", "--keep-open=yes",
                                      "--title=Velkora-Player \u2014 $${path} $$$$", "--input-ipc-server=/t/x.sock",
                                      "--cache=yes", "--demuxer-max-bytes=33554432",
                                      "--demuxer-max-back-bytes=8388608", "--", "-url"}));
}

class FakeMpv : public ::testing::Test {
 protected:
  // A script standing in for mpv: records its arguments and open descriptors, then runs `body`.
  fs::path script(const std::string& body) {
    // The script is always named mpv in the fixture folder, so each call replaces the previous
    // one.
    const fs::path path = dir_ / "mpv";
    write_file(path,
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\n"
               "ls /proc/$$/fd > '" + (dir_ / "fds").string() + "'\n" + body,
               true);
    return path;
  }
  std::vector<std::string> recorded_args() {
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(dir_ / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
  LogCapture log_;
  std::atomic<std::uint64_t> counter_{0};
  // The tests read counter_ to see how many session ids player_ has used: one start leaves it at 1
  // with session id 0.
  player::MpvProcessPlayer player_{counter_};
};

TEST_F(FakeMpv, StartsWithExactArgumentsForwardsOutputAndReportsTheExitOnce) {
  // A descriptor of ours that a careless spawn would hand to mpv.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // Of the four output lines, the invalid UTF-8 one and the progress text ended by a carriage
  // return are dropped by the line rules, leaving two forwarded lines.
  const auto bin = script(
      "cat >/dev/null\n"  // standard input is the null device, so this ends at once
      "echo 'to stdout'\n"
      "echo 'to stderr' >&2\n"
      "printf 'bad \\377\\n'\n"
      "printf 'progress 1\\rprogress 2\\r'\n"
      "exit 3\n");
  Signal exited;
  // Starts at 99 so the callback's id 0 shows up as a change.
  std::atomic<std::uint64_t> reported{99};
  auto session = player_.start("http://127.0.0.1:9/stream/1/0", "Show $1 - 01", {bin.string(), 32u << 20},
                               [&](std::uint64_t id) { reported = id; exited.notify(); });
  ::close(stray);
  ASSERT_TRUE(session.has_value()) << session.error().debug();
  ASSERT_TRUE(exited.wait());
  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(reported.load(), 0u);
  EXPECT_EQ(session->session_id, 0u);
  EXPECT_EQ(session->control->session_id(), 0u);
  EXPECT_GT(session->pid, 0u);
  EXPECT_EQ(counter_.load(), 1u);

  // The socket lives in a private folder of ours.
  const fs::path ipc = session->ipc_path;
  EXPECT_EQ(ipc.filename(), "velkora-player-0.sock");
  struct stat st {};
  ASSERT_EQ(::stat(ipc.parent_path().c_str(), &st), 0);
  // The socket's folder is private to the user running the tests.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  auto expected = player::mpv_arguments(bin, "http://127.0.0.1:9/stream/1/0", "Show $1 - 01", ipc.string(), 32u << 20);
  // The script's "$@" excludes its own path, so the expected list drops the binary.
  expected.erase(expected.begin());
  EXPECT_EQ(recorded_args(), expected);
  const std::string fds = test_support::read_file(dir_ / "fds");
  EXPECT_EQ(fds.find("\n" + std::to_string(stray) + "\n"), std::string::npos) << fds;

  auto exit_line = log_->with_message("mpv exited");
  ASSERT_EQ(exit_line.size(), 1u);
  EXPECT_EQ(exit_line[0].target, "zu_player_mpv");
  EXPECT_EQ(exit_line[0].field("status"), "exit status: 3");
  EXPECT_EQ(exit_line[0].field("session_id"), "0");

  auto from_mpv = [](const Recorded& e) { return e.target == "mpv"; };
  // Waits for two lines from mpv and then for the stdout one in particular, so the count below is
  // not taken while forwarding still runs.
  ASSERT_TRUE(log_->wait_for(from_mpv, 2));
  // The forwarders end at the end of their pipes; give them that long to log anything more.
  ASSERT_TRUE(log_->wait_for([](const Recorded& e) { return e.message == "to stdout"; }));
  auto lines = log_->matching(from_mpv);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    if (l.message == "to stdout") {
      EXPECT_EQ(l.level, base::log::Level::info);
    } else {
      EXPECT_EQ(l.message, "to stderr");
      EXPECT_EQ(l.level, base::log::Level::warn);
    }
  }
}

TEST_F(FakeMpv, KillStopsThePlayerThroughItsHandle) {
  // exec makes the spawned pid the sleep itself, so the kill reaches the process that keeps
  // running.
  const auto bin = script("exec sleep 600\n");
  Signal exited;
  auto session = player_.start("u", "t", {bin.string(), 0}, [&](std::uint64_t) { exited.notify(); });
  ASSERT_TRUE(session.has_value()) << session.error().debug();
  session->control->kill();
  ASSERT_TRUE(exited.wait());
  auto exit_line = log_->with_message("mpv exited");
  ASSERT_EQ(exit_line.size(), 1u);
  EXPECT_EQ(exit_line[0].field("status"), "signal: 9 (SIGKILL)");
  // A second kill after the exit neither reports again nor fails.
  session->control->kill();  // the process is gone and reaped: nothing happens
  EXPECT_EQ(exited.count(), 1);
}

TEST_F(FakeMpv, FailedStartsDropTheCallbackAndUseIdsOnlyOnceMpvIsFound) {
  // Its use count shows whether the player still holds a copy of on_exit after a failed start.
  auto callback_alive = std::make_shared<int>(0);
  auto on_exit = [callback_alive](std::uint64_t) { ADD_FAILURE() << "exit callback of a failed start"; };

  auto missing = player_.start("u", "t", {(dir_ / "nowhere").string(), 0}, on_exit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "configured mpv path '" + (dir_ / "nowhere").string() + "' does not exist");
  // A missing binary is caught before an id is taken.
  EXPECT_EQ(counter_.load(), 0u);

  const fs::path not_runnable = dir_ / "not-runnable";
  write_file(not_runnable, "#!/bin/sh\n", false);  // no execute bit: even root cannot run it
  auto refused = player_.start("u", "t", {not_runnable.string(), 0}, on_exit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "failed to spawn mpv at \"" + not_runnable.string() + "\": Permission denied");
  // The spawn failed, yet the id was used: an id is consumed once mpv is found, whether or not it
  // starts.
  EXPECT_EQ(counter_.load(), 1u);
  // The two owners are callback_alive and on_exit, so the player kept no copy of the callback.
  EXPECT_EQ(callback_alive.use_count(), 2);  // only `on_exit` above still holds it

  Signal exited;
  auto next = player_.start("u", "t", {script("exit 0\n").string(), 0}, [&](std::uint64_t) { exited.notify(); });
  ASSERT_TRUE(next.has_value());
  // The refused start used id 0, so this one gets 1.
  EXPECT_EQ(next->session_id, 1u);
  EXPECT_TRUE(exited.wait());
}

TEST(DetectMpvVersion, FirstLineOfOutputWithinTheLimit) {
  TempDir dir;
  // The version is the first output line, read from stderr as well, with the surrounding spaces
  // and the carriage return removed.
  write_file(dir / "stderr-only", "#!/bin/sh\ncat >/dev/null\nprintf '  mpv 9.9 test \\r\\nsecond\\n' >&2\n", true);
  write_file(dir / "silent", "#!/bin/sh\nexit 0\n", true);
  write_file(dir / "hangs", "#!/bin/sh\nexec sleep 600\n", true);
  EXPECT_EQ(player::detect_mpv_version((dir / "stderr-only").string()), "mpv 9.9 test");
  EXPECT_EQ(player::detect_mpv_version((dir / "silent").string()), std::nullopt);
  EXPECT_EQ(player::detect_mpv_version((dir / "missing").string()), std::nullopt);
  // A script that never exits gives no version once the 300 ms limit passes.
  EXPECT_EQ(player::detect_mpv_version((dir / "hangs").string(), 300ms), std::nullopt);

  // An empty path searches for the installed mpv, so this check needs mpv on the machine.
  auto real = player::detect_mpv_version("");
  ASSERT_TRUE(real.has_value()) << "mpv is installed by the dependency script";
  EXPECT_EQ(real->rfind("mpv ", 0), 0u) << *real;
}

}  // namespace
