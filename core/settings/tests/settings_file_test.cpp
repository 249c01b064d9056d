#include "core/settings/settings.hpp"

#include <gtest/gtest.h>

#include "base/test_support.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/log.hpp"

namespace fs = std::filesystem;
using core::Settings;

namespace {

fs::path fresh_dir() { return base::testing::fresh_dir("velkora-settings"); }
using base::testing::read_file;

using base::testing::env_of;

// Records warnings while alive.
class WarningRecorder final : public base::log::Sink {
 public:
  WarningRecorder() { previous_ = base::log::install(std::shared_ptr<base::log::Sink>(this, [](auto*) {})); }
  ~WarningRecorder() override { base::log::install(previous_); }
  bool enabled(base::log::Level level, std::string_view) const override { return level <= base::log::Level::warn; }
  void write(const base::log::Event& e) override {
    std::lock_guard lock(mutex_);
    std::string line = std::string(e.target) + ": " + std::string(e.message);
    for (const auto& f : e.fields) line += " " + f.name + "=" + f.value;
    lines.push_back(line);
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
  std::shared_ptr<base::log::Sink> previous_;
};

}  // namespace

TEST(DefaultDownloadDir, BesideTheProgramWhenWritableElseTheLocalDataFolder) {
  const auto dir = fresh_dir();
  const auto exe = dir / "bin" / "Velkora_Player";
  fs::create_directories(exe.parent_path());
  EXPECT_EQ(Settings::default_download_dir(exe, env_of({})), dir / "bin" / "downloads");
  EXPECT_TRUE(fs::is_directory(dir / "bin" / "downloads"));
  EXPECT_FALSE(fs::exists(dir / "bin" / "downloads" / ".zu-write-test"));

  // A program folder where the probe cannot be written: a folder, then a symbolic link, in its place.
  fs::create_directories(dir / "ro" / "downloads" / ".zu-write-test");
  std::ofstream(dir / "victim") << "keep";
  fs::create_directories(dir / "linked" / "downloads");
  fs::create_symlink(dir / "victim", dir / "linked" / "downloads" / ".zu-write-test");
  struct Case {
    std::optional<fs::path> exe;
    std::map<std::string, std::string> env;
    fs::path expected;
  } cases[] = {
      {dir / "ro" / "prog", {{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/u"}}, "/xdg/data/VelkoraPlayer/downloads"},
      {dir / "linked" / "prog", {{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/VelkoraPlayer/downloads"},
      {std::nullopt, {{"HOME", "/home/u"}}, "/home/u/.local/share/VelkoraPlayer/downloads"},
      {fs::path("prog"), {{"XDG_DATA_HOME", "/x"}}, "/x/VelkoraPlayer/downloads"},  // no parent folder
  };
  for (const auto& c : cases) EXPECT_EQ(Settings::default_download_dir(c.exe, env_of(c.env)), c.expected);
  EXPECT_FALSE(fs::exists("/xdg/data/VelkoraPlayer"));
  EXPECT_EQ(read_file(dir / "victim"), "keep");

  // No usable HOME: the account's home folder from the user database.
  const auto fallback = Settings::default_download_dir(std::nullopt, env_of({{"HOME", ""}}));
  EXPECT_EQ(fallback.filename(), "downloads");
  EXPECT_TRUE(fallback.is_absolute() || fallback.string().starts_with("."));
}

TEST(SettingsFile, MissingUnreadableOrInvalidFilesGiveDefaultsAndStayUntouched) {
  const auto dir = fresh_dir();
  const Settings defaults = Settings::make_default();
  EXPECT_EQ(defaults.max_peer_connections, 100u);
  EXPECT_EQ(defaults.buffer_size_mb, 32u);
  EXPECT_EQ(defaults.bt_port, 51413);
  EXPECT_EQ(defaults.image_throttle_ms, 200u);
  EXPECT_EQ(defaults.theme, "auto");
  EXPECT_EQ(defaults.log_level, "info");
  EXPECT_FALSE(defaults.download_dir.empty());

  EXPECT_EQ(Settings::load_or_default(dir / "settings.json"), defaults);
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(Settings::load_or_default(dir / "folder.json"), defaults);
  for (const std::string& text : {std::string(R"({"api_key": null, "bt_port": 6881})"), std::string("{\"api_key\": \"\xff\"}")}) {
    std::ofstream(dir / "bad.json", std::ios::binary) << text;
    EXPECT_EQ(Settings::load_or_default(dir / "bad.json"), defaults);
    EXPECT_EQ(read_file(dir / "bad.json"), text);
  }
  EXPECT_FALSE(Settings::load(dir / "settings.json").has_value());
}

TEST(SettingsFile, SaveWritesAPrivateFileThatLoadsBack) {
  const auto dir = fresh_dir();
  const auto path = dir / "nested" / "settings.json";
  Settings s = Settings::make_default();
  s.api_key = "secret";
  s.seed_ratio_limit = 1.5f;
  ASSERT_TRUE(s.save(path).has_value());
  const auto text = read_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"api_key\": \"secret\",\n"));
  EXPECT_EQ(text.back(), '}');
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Settings::load_or_default(path), s);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, SaveKeepsAnUnreadableFileAsInvalidAndWarns) {
  const auto dir = fresh_dir();
  const auto path = dir / "settings.json";
  const std::string broken = R"({"api_key": "my key", "theme": "dark", "theme": "light"})";
  std::ofstream(path, std::ios::binary) << broken;
  WarningRecorder warnings;
  ASSERT_TRUE(Settings::make_default().save(path).has_value());
  EXPECT_EQ(read_file(dir / "settings.json.invalid"), broken);
  EXPECT_EQ(Settings::load_or_default(path), Settings::make_default());
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_NE(warnings.lines[0].find("zu_core::settings: "), std::string::npos);
  EXPECT_NE(warnings.lines[0].find("error=duplicate field `theme` at line 1 column 46"), std::string::npos)
      << warnings.lines[0];

  // A readable file is simply replaced, without a backup or a warning.
  fs::remove(dir / "settings.json.invalid");
  ASSERT_TRUE(Settings::make_default().save(path).has_value());
  EXPECT_FALSE(fs::exists(dir / "settings.json.invalid"));
  EXPECT_EQ(warnings.lines.size(), 1u);
}

TEST(SettingsFile, SaveFailureReportsTheSystemTextAndLosesNothing) {
  const auto dir = fresh_dir();
  fs::create_directories(dir / "settings.json" / "inside");
  auto r = Settings::make_default().save(dir / "settings.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "settings.json" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(SettingsFile, ConcurrentSavesLeaveOneWholeRecord) {
  const auto dir = fresh_dir();
  const auto path = dir / "settings.json";
  Settings a = Settings::make_default(), b = a;
  a.api_key = std::string(5000, 'a');
  b.api_key = "b";
  b.theme = "dark";
  std::vector<std::thread> savers;
  for (const Settings* s : {&a, &b}) {
    savers.emplace_back([s, &path] {
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(s->save(path).has_value());
    });
  }
  for (auto& t : savers) t.join();
  auto loaded = Settings::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE(*loaded == a || *loaded == b);
  EXPECT_FALSE(fs::exists(dir / "settings.json.invalid"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
