/*
 * Tests the startup decisions: which filter directive to use and whether it is pinned, which
 * runtime directory to use, whether standard error gets colour, and start_logging followed by
 * settle_settings, which create the console log and the settings file in the chosen directory.
 * StartLoggingTest gives start_logging fixed arguments, environment, executable path,
 * standard-error callback and clock, and uninstalls the global pipeline after each test.
 */
#include "app/logging/start_logging.hpp"
#include "app/logging/startup_choices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "base/test_support.hpp"

namespace fs = std::filesystem;
using namespace app::logging;

namespace {

using base::testing::env_of;

// Returns the permission bits, or 0 when stat fails, so a missing file never compares equal to
// 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

const auto kNow = std::chrono::system_clock::time_point(std::chrono::microseconds(1797507682123456LL));

}  // namespace

// The command line beats VORC_LOG, which beats the default info. A command-line value counts as a
// level name, so a directive given there becomes info. VORC_LOG is taken verbatim, even when
// empty. The first --log-level takes the next argument as its value even when that argument looks
// like a flag, and the flag must match exactly. Any value that is used pins the level; a VORC_LOG
// value that is not UTF-8 is ignored.
TEST(ChooseLogLevel, CommandLineThenVorcLogThenInfo) {
  const std::string debug = level_to_filter("debug");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    LevelChoice expected;
  } cases[] = {
      {{"prog"}, {}, {"info", false}},
      {{"prog", "--log-level="}, {{"VORC_LOG", "trace"}}, {"info", true}},
      {{"prog", "--log-level", " DEBUG "}, {}, {debug, true}},
      {{"prog", "--log-level=Debug"}, {}, {debug, true}},
      {{"prog", "--log-level"}, {{"VORC_LOG", "warn,zu_core=debug"}}, {"warn,zu_core=debug", true}},
      {{"prog", "--log-level"}, {}, {"info", false}},
      {{"prog", "--log-level=verbose"}, {}, {"info", true}},
      {{"prog", "--log-level=error"}, {{"VORC_LOG", "trace"}}, {"error", true}},
      {{"prog", "--log-level", "warn,zu_core=debug"}, {}, {"info", true}},
      {{"prog", "--log-level", "--log-level=error"}, {}, {"info", true}},
      {{"prog", "--log-levelx=debug", "--log-level=warn"}, {}, {"warn", true}},
      {{"--log-level=error"}, {}, {"error", true}},  // the program path is looked at too
      {{"prog"}, {{"VORC_LOG", ""}}, {"", true}},
      {{"prog"}, {{"VORC_LOG", "\xff"}}, {"info", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_log_level(c.args, env_of(c.env)), c.expected) << ::testing::PrintToString(c.args);
  }
}

// The program's folder is used when a probe file can be written there; otherwise the choice falls
// back to XDG_CONFIG_HOME, then HOME/.config, with empty or non-UTF-8 values skipped. With neither
// variable set, a path relative to the current directory is used. With no executable path the
// choice goes straight to the configuration folder.
TEST(ChooseRuntimeDir, ExecutableFolderWhenWritableElseTheConfigFolder) {
  const auto dir = base::testing::fresh_dir("velkora-startup");
  fs::create_directories(dir / "bin");
  EXPECT_EQ(choose_runtime_dir(dir / "bin" / "Velkora_Player", env_of({})), dir / "bin");
  // The probe file is removed after a successful write.
  EXPECT_FALSE(fs::exists(dir / "bin" / ".zu-write-test"));

  // Probes that cannot be written: a folder, or a symbolic link, of the probe's name.
  fs::create_directories(dir / "ro" / ".zu-write-test");
  std::ofstream(dir / "victim") << "keep";
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "victim", dir / "linked" / ".zu-write-test");
  struct Case {
    std::optional<fs::path> exe;
    std::map<std::string, std::string> env;
    fs::path expected;
  } cases[] = {
      {dir / "ro" / "prog", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/com.velkora.player"},
      {dir / "linked" / "prog", {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/com.velkora.player"},
      {dir / "ro" / "prog", {}, "./com.velkora.player"},
      {dir / "ro" / "prog", {{"HOME", ""}}, ".config/com.velkora.player"},
      {dir / "ro" / "prog", {{"XDG_CONFIG_HOME", "\xff"}, {"HOME", "/h"}}, "/h/.config/com.velkora.player"},
      {std::nullopt, {{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/com.velkora.player"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_runtime_dir(c.exe, env_of(c.env)), c.expected);
  // The symbolic-link probe was not followed, so the file it points at is unchanged.
  EXPECT_EQ(base::testing::read_file(dir / "victim"), "keep");
}

// NO_COLOR turns colour off only when it is set to a value that is not empty.
TEST(StderrColour, NoColorSetAndNotEmptyTurnsItOff) {
  EXPECT_TRUE(stderr_colour(env_of({})));
  EXPECT_TRUE(stderr_colour(env_of({{"NO_COLOR", ""}})));
  EXPECT_FALSE(stderr_colour(env_of({{"NO_COLOR", "1"}})));
}

class StartLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = base::testing::fresh_dir("velkora-start"); }
  void TearDown() override { base::log::install(nullptr); }

  // The executable lies directly in dir_, so a writable dir_ becomes the runtime directory.
  StartInputs inputs(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return StartInputs{std::move(args), env_of(std::move(env)), dir_ / "Velkora_Player",
                       [this](std::string_view line) { stderr_ += line; }, [] { return kNow; }};
  }
  fs::path dir_;
  std::string stderr_;
};

// An unpinned start in a writable folder: console.log is created with mode 0600, and the "logging
// to file" line reaches both standard error and the file.
TEST_F(StartLoggingTest, WritableProgramFolderHoldsLogSettingsAndEngineFolder) {
  auto logging = start_logging(inputs({"prog"}, {{"NO_COLOR", "1"}}));
  ASSERT_TRUE(logging.has_value()) << logging.error().alternate();
  EXPECT_EQ(logging->runtime_dir, dir_);
  EXPECT_FALSE(logging->pinned);
  EXPECT_EQ(mode_of(dir_ / "console.log"), 0600u);
  const std::string first = "2026-12-17T11:41:22.123456Z  INFO velkora_player_lib: logging to file path=" +
                            (dir_ / "console.log").string() + "\n";
  EXPECT_EQ(stderr_, first);
  EXPECT_EQ(base::testing::read_file(dir_ / "console.log"), first);

  // Refused while the first pipeline is still installed; message() holds only the first part of
  // the error.
  auto second = start_logging(inputs({"prog"}));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "failed to set global default subscriber");

  // The level is not pinned, so the settings' level is applied through the reloader. The settings
  // file is written with mode 0600 and the engine folder is created.
  const auto settled = settle_settings(logging->runtime_dir, logging->pinned, logging->reloader);
  EXPECT_EQ(settled.settings_path, dir_ / "settings.json");
  EXPECT_EQ(mode_of(dir_ / "settings.json"), 0600u);
  EXPECT_TRUE(fs::is_directory(dir_ / "torvex"));
  EXPECT_FALSE(fs::exists(dir_ / ".zu-write-test"));
  const auto log = base::testing::read_file(dir_ / "console.log");
  EXPECT_NE(log.find("log level changed level=\"info\" directive=info\n"), std::string::npos) << log;
  EXPECT_NE(log.find("wrote initial settings.json settings_path=\""), std::string::npos);
  EXPECT_NE(log.find("runtime directory chosen runtime_dir=\"" + dir_.string() + "\""), std::string::npos);
  // Four captured lines, one for each of the four messages checked in the file.
  EXPECT_EQ(logging->capture->snapshot().size(), 4u);
}

// A pinned level keeps the settings file's level from being applied. A settings file that is
// rejected, here one with a port beyond 65535, is left byte for byte and defaults are used in its
// place.
TEST_F(StartLoggingTest, PinnedLevelAndAnInvalidSettingsFileLeftAlone) {
  auto in = inputs({"prog", "--log-level", "error"});
  const std::string broken = R"({"log_level": "debug", "bt_port": 70000})";
  std::ofstream(dir_ / "settings.json") << broken;
  auto logging = start_logging(in);
  ASSERT_TRUE(logging.has_value());
  EXPECT_TRUE(logging->pinned);
  base::log::install(nullptr);  // let the INFO lines through to check them
  auto relaxed = start_logging(inputs({"prog", "--log-level=info"}));
  ASSERT_TRUE(relaxed.has_value());
  std::ofstream(dir_ / "settings.json") << broken;
  // Passed as pinned explicitly, since the relaxed start is itself pinned by its --log-level.
  const auto settled = settle_settings(relaxed->runtime_dir, true, relaxed->reloader);
  // The default port shows that the rejected file's values were not used.
  EXPECT_EQ(settled.settings.bt_port, 51413);
  EXPECT_EQ(base::testing::read_file(dir_ / "settings.json"), broken);
  const auto log = base::testing::read_file(dir_ / "console.log");
  EXPECT_NE(log.find("log level pinned by --log-level / VORC_LOG override\n"), std::string::npos);
  EXPECT_EQ(log.find("log level changed"), std::string::npos);
  EXPECT_EQ(log.find("wrote initial settings.json"), std::string::npos);
}

// When console.log cannot be created, start_logging still succeeds. The failure is printed to the
// real standard error, and the standard-error callback and the capture still receive the "logging
// to file" line.
TEST_F(StartLoggingTest, ConsoleLogThatCannotBeCreatedLeavesTheOtherOutputs) {
  auto in = inputs({"prog"});
  fs::create_directories(dir_ / "console.log");
  ::testing::internal::CaptureStderr();
  auto logging = start_logging(in);
  const auto printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(logging.has_value());
  EXPECT_EQ(printed, "[log] could not create " + (dir_ / "console.log").string() + ": Is a directory\n");
  EXPECT_NE(stderr_.find("logging to file path=" + (dir_ / "console.log").string()), std::string::npos);
  ASSERT_EQ(logging->capture->snapshot().size(), 1u);
  EXPECT_NE(logging->capture->snapshot()[0].find("logging to file"), std::string::npos);
}
