/*
 * Tests the command functions directly against a real temporary folder, a captured log and a fake
 * application. The cases cover settings replacement and refusal, the https-only address check,
 * detached process start, the data-folder opener, the app-info and settings answers, and forced
 * exit. Each test that touches the disk makes its own folder, named after the process id and the
 * test, and removes it on exit. Log lines are captured as "level message" strings by a counting
 * sink that is installed for the test's lifetime and then replaced by the previous one.
 */
#include "app/startup/app_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "fake_app.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  // Removing first clears any folder left from an earlier run with the same pid and test name.
  TempDir() {
    path = fs::temp_directory_path() /
           ("velkora-cmd-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Accepts every level and target. The mutex guards messages, and each entry is the numeric level,
// a space and the message, for example "2 force_exit invoked".
struct CountingSink final : base::log::Sink {
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void write(const base::log::Event& e) override {
    std::lock_guard lock(mutex);
    messages.push_back(fmt::format("{} {}", static_cast<int>(e.level), e.message));
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

// Members initialise in declared order, so the sink exists before it is installed. The destructor
// puts back the sink that was active before.
struct LogCapture {
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<base::log::Sink> previous = base::log::install(sink);
  ~LogCapture() { base::log::install(previous); }
};

// The download folder sits beside the settings file, so /tmp/x/settings.json gives
// /tmp/x/downloads.
std::shared_ptr<AppState> make_state(const fs::path& settings_path) {
  auto state = std::make_shared<AppState>();
  state->settings_path = settings_path;
  state->settings.download_dir = settings_path.parent_path() / "downloads";
  return state;
}

TEST(SetSettings, PartialRecordBecomesTheRecordInForceWithDefaultsElsewhere) {
  TempDir dir;
  auto state = make_state(dir.path / "settings.json");
  state->settings.api_key = "old-key";
  std::string reloaded;
  auto partial = core::Settings::from_json_value(nlohmann::json{{"theme", "dark"}, {"log_level", "debug"}});
  ASSERT_TRUE(partial.has_value());
  // The callback receives the new log level and is expected to see "debug" here.
  auto r = commands::set_settings(*state, *partial, [&](std::string_view level) { reloaded = level; });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(state->settings.theme, "dark");
  EXPECT_EQ(state->settings.api_key, "");  // left out by the page: the default, not the old value
  EXPECT_EQ(reloaded, "debug");
  EXPECT_EQ(core::Settings::load_or_default(state->settings_path), state->settings);
}

TEST(SetSettings, RefusedOrUnsavedRecordChangesNothing) {
  TempDir dir;
  LogCapture logs;
  auto state = make_state(dir.path / "settings.json");
  const auto before = state->settings;
  bool reloaded = false;
  auto reload = [&](std::string_view) { reloaded = true; };

  // Port 0 is refused before anything is written: no file appears, and exactly one line at level 2
  // records the validation failure.
  core::Settings bad_port = before;
  bad_port.bt_port = 0;
  auto r = commands::set_settings(*state, bad_port, reload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "bt_port must be > 0");
  EXPECT_FALSE(fs::exists(state->settings_path));
  EXPECT_EQ(logs.sink->messages, std::vector<std::string>{"2 set_settings: validation failed"});

  // The settings path is a folder: the save fails.
  fs::create_directories(state->settings_path);
  // With the settings path turned into a folder the write fails. The in-memory settings keep their
  // earlier value, the reload callback is not called, and a level-1 line records the failure.
  core::Settings other = before;
  other.theme = "light";
  r = commands::set_settings(*state, other, reload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(state->settings, before);
  EXPECT_FALSE(reloaded);
  EXPECT_EQ(logs.sink->messages.back(), "1 set_settings: save failed");
}

TEST(OpenExternalUrl, OnlyLowerCaseHttpsAddressesStartAProgram) {
  // Each case fails with the same text: plain http, an upper-case scheme, a truncated scheme,
  // empty text, another scheme and a leading space.
  for (const char* url : {"http://example.org", "HTTPS://example.org", "https:/", "", "javascript:alert(1)",
                          " https://example.org"}) {
    auto r = commands::open_external_url(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().message(), "only https:// URLs are allowed") << url;
  }
}

TEST(StartDetached, MissingProgramGivesTheSystemText) {
  auto r = commands::start_detached("velkora-no-such-program", {"x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos) << r.error().message();
}

// Reads each thread's children list under /proc/self/task. A non-empty list means a child of this
// process still exists, including one that has not been reaped.
bool has_children() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string content;
    std::getline(in, content);
    if (!content.empty()) return true;
  }
  return false;
}

TEST(StartDetached, ChildInheritsNoDescriptorAndIsReaped) {
  TempDir dir;
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  const auto marker = dir.path / "marker";
  // The child reports whether descriptor number leaky is visible to it. It writes to a .tmp name
  // and then moves the file, so the marker only ever appears complete.
  const std::string script = fmt::format("if [ -e /proc/self/fd/{} ]; then echo leaked; else echo clean; fi > {}.tmp && mv {}.tmp {}",
                                         leaky, marker.string(), marker.string(), marker.string());
  ASSERT_TRUE(commands::start_detached("sh", {"-c", script}).has_value());
  // Polls every 20 ms for up to 30 seconds. The wait ends early once the marker exists and no
  // child remains.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!fs::exists(marker) || has_children()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::close(leaky);
  std::ifstream in(marker);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "clean");
  EXPECT_FALSE(has_children());  // no zombie left behind
}

TEST(OpenDataFolder, WithoutTheOpenerRepliesTheSystemText) {
  TempDir dir;
  auto state = make_state(dir.path / "rt" / "settings.json");
  // PATH is saved, pointed at the empty temp folder so the opener cannot be found, and restored
  // before any assertion can return early.
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir.path.c_str(), 1);  // no xdg-open here
  auto r = commands::open_data_folder(*state);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir.path / "rt"));  // created before the start

  // A bare file name has an empty parent path, so no data folder can be resolved.
  AppState rootless;
  rootless.settings_path = "settings.json";
  EXPECT_EQ(commands::open_data_folder(rootless).error().message(), "could not resolve data folder");
}

TEST(GetAppInfo, AnswersFromAnotherThreadWithKeysInOrder) {
  testing::FakeApp app;
  // The folder name holds an invalid UTF-8 byte. get_app_info answers with that byte replaced in
  // settingsPath, while get_settings below refuses such a path.
  auto state = make_state(fs::path("/tmp/velkora-\xff/settings.json"));
  // The configured player's version line, read by the probe.
  TempDir dir;
  const auto mpv = dir.path / "mpv";
  // The script prints one version line, which the probe is expected to report unchanged as
  // mpvVersion.
  std::ofstream(mpv) << "#!/bin/sh\necho 'mpv 9.9.9-test Copyright'\n";
  fs::permissions(mpv, fs::perms::owner_all);
  state->settings.mpv_path = mpv.string();
  app.registry.manage(state);
  testing::Answer answer;
  // The reply is answered from another thread; answer.get() yields the ok flag and the JSON text.
  commands::get_app_info(app, answer.reply());
  auto [ok, text] = answer.get();
  ASSERT_TRUE(ok) << text;
  auto info = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "identifier", "targetOs", "vorccVersion", "torvexVersion",
                                            "mpvVersion", "settingsPath", "downloadDir"}));
  EXPECT_EQ(info["version"], "0.2.8");
  EXPECT_EQ(info["identifier"], "com.velkora.player");
  EXPECT_EQ(info["targetOs"], "linux");
  EXPECT_EQ(info["settingsPath"], "/tmp/velkora-\xEF\xBF\xBD/settings.json");
  EXPECT_EQ(info["mpvVersion"], "mpv 9.9.9-test Copyright");
  const std::string torvex = info["torvexVersion"];
  // Only the shape of this version is checked: exactly two dots, as in 1.2.3.
  EXPECT_EQ(std::count(torvex.begin(), torvex.end(), '.'), 2);
}

TEST(GetSettings, RefusesADownloadFolderThatIsNotUtf8) {
  AppState state;
  state.settings.download_dir = "/tmp/\xff";
  EXPECT_EQ(commands::get_settings(state).error().message(), "path contains invalid UTF-8 characters");
  state.settings.download_dir = "/tmp/d";
  auto r = commands::get_settings(state);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->begin().key(), "api_key");  // declaration order, not sorted
}

TEST(ForceExit, StopsTheApplicationWithZero) {
  testing::FakeApp app;
  LogCapture logs;
  // Expects the fake application to record exit code 0 and exactly one level-2 log line.
  EXPECT_TRUE(commands::force_exit(app).has_value());
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_EQ(logs.sink->messages, std::vector<std::string>{"2 force_exit invoked"});
}

}  // namespace
}  // namespace app
