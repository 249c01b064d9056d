// The tests' main: captures every log event at every level, and after the whole run checks
// the one property that spans all tests: no log line holds a key, token or password that the
// fake service handed out or a test invented.
#include <atomic>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

// Accepts every level and target so tests also see debug events. It keeps two lists: recent, which
// clear_log empties for each test, and lines, which lasts the whole run for the secrets check in
// TearDown.
class CaptureSink final : public base::log::Sink {
 public:
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void write(const base::log::Event& e) override {
    LoggedEvent event{e.level, std::string(e.target), std::string(e.message), {e.fields.begin(), e.fields.end()}, {}};
    // The line holds the level as its number, the target, the message, then each field as
    // name=value, so a secret carried only in a field value is still found by the substring
    // search.
    event.line = fmt::format("{} {}: {}", static_cast<int>(e.level), e.target, e.message);
    for (const auto& f : e.fields) event.line += fmt::format(" {}={}", f.name, f.value);
    // The line is built before locking. Writes can come from the thread pools that run() and the
    // tests start, so both lists change only under the mutex.
    std::lock_guard lock(mutex);
    recent.push_back(event);
    lines.push_back(event.line);
  }
  std::mutex mutex;
  std::vector<LoggedEvent> recent;
  std::vector<std::string> lines;
};

// A function-local static, so the same sink exists whenever the environment or a helper first asks
// for it, whatever the order of static initialisation.
std::shared_ptr<CaptureSink>& sink() {
  static auto s = std::make_shared<CaptureSink>();
  return s;
}

class NoSecretsInLog final : public ::testing::Environment {
 public:
  void SetUp() override { base::log::install(sink()); }
  // Runs once after every test. It checks each captured line against each secret the fakes handed
  // out or were given, plus those the tests registered through secret(), and reports every match
  // on its own.
  void TearDown() override {
    const auto secrets = velkora_fake::all_secrets();
    for (const auto& line : all_log_lines())
      for (const auto& s : secrets)
        EXPECT_EQ(line.find(s), std::string::npos) << "secret " << s << " in log line: " << line;
  }
};

// Combined with the process id in the folder name, this gives each fixture in a run its own
// temporary folder.
std::atomic<int> next_dir{0};

}  // namespace

std::vector<LoggedEvent> logged() {
  std::lock_guard lock(sink()->mutex);
  // Returns a copy taken under the lock, so callers can go through it while other threads keep
  // logging.
  return sink()->recent;
}

std::vector<LoggedEvent> logged(std::string_view message) {
  std::vector<LoggedEvent> out;
  for (auto& e : logged())
    if (e.message == message) out.push_back(e);
  return out;
}

void clear_log() {
  std::lock_guard lock(sink()->mutex);
  sink()->recent.clear();
}

std::vector<std::string> all_log_lines() {
  std::lock_guard lock(sink()->mutex);
  return sink()->lines;
}

// Members start in declaration order: fake_ and transport_ come before client_, so the base URL
// and the transport exist when the client is built.
ServiceTest::ServiceTest()
    : transport_(std::make_shared<app::velkora::HttpTransport>()),
      client_(fake_.base_url(), transport_),
      dir_(std::filesystem::temp_directory_path() /
           fmt::format("velkora-svc-{}-{}", ::getpid(), next_dir.fetch_add(1))) {
  // An old folder with the same name is removed first, so a test never sees files from an earlier
  // run.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  state_.settings_path = dir_ / "settings.json";
  // Forgets events logged before this test, so logged() only shows what the test itself caused.
  clear_log();
}

ServiceTest::~ServiceTest() {
  std::error_code ec;
  // The error_code overload reports a failure there instead of throwing from a destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string ServiceTest::saved_api_key() const {
  std::ifstream in(state_.settings_path);
  const auto value = nlohmann::json::parse(in, nullptr, false);
  // Parsing without exceptions gives a discarded value for a missing or malformed file. That reads
  // as "<unreadable>", and a missing key reads as "<absent>", so both differ from any saved key,
  // an empty one included.
  return value.is_object() ? value.value("api_key", std::string("<absent>")) : "<unreadable>";
}

}  // namespace velkora_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new velkora_test::NoSecretsInLog);
  return RUN_ALL_TESTS();
}
