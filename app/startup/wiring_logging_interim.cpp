// A minimal stand-in for the log pipeline, used only while the logging module is absent from
// this build: standard error and "console.log" at one level, a small capture for the page.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/chrono.h>

#include "app/startup/dispatcher.hpp"
#include "app/startup/wiring.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "shell/reply.hpp"

namespace app::wiring {

namespace {

// Matches level names without regard to case, so "WARNING" becomes "warning" and maps to warn. Any
// unknown name, including the empty one, falls back to info.
base::log::Level level_named(std::string_view name) {
  std::string n(name);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "error") return base::log::Level::error;
  if (n == "warn" || n == "warning") return base::log::Level::warn;
  if (n == "debug") return base::log::Level::debug;
  if (n == "trace") return base::log::Level::trace;
  return base::log::Level::info;
}

// Shared by the sink and the two log commands. The mutex guards both the retained lines and the
// event sink pointer.
struct InterimCapture {
  std::mutex mutex;
  std::deque<std::string> lines;
  std::shared_ptr<shell::EventSink> sink;
};

class InterimSink final : public base::log::Sink {
 public:
  InterimSink(int fd, std::shared_ptr<InterimCapture> capture) : fd_(fd), capture_(std::move(capture)) {}
  // Atomic because reload_log_level may change the level while enabled and write are reading it.
  std::atomic<base::log::Level> level{base::log::Level::info};

  // Lower enum values are more severe, as the order of kNames shows. At warn, error and warn pass,
  // while info, debug and trace are dropped.
  bool enabled(base::log::Level l, std::string_view) const override { return l <= level.load(); }
  void write(const base::log::Event& e) override {
    // Indexed by the level's integer value, and index 0 is unused.
    static constexpr std::string_view kNames[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    // The time is floored to whole seconds and printed with a trailing Z, for example
    // 2000-01-01T00:00:00Z.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z {:>5} {}: {}", now, kNames[static_cast<int>(e.level)],
                                   e.target, e.message);
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    std::shared_ptr<shell::EventSink> sink;
    {
      std::lock_guard lock(capture_->mutex);
      capture_->lines.push_back(line);
      // The capture holds at most 2000 lines, and the oldest line is dropped first.
      if (capture_->lines.size() > 2000) capture_->lines.pop_front();
      // The sink pointer is copied under the lock and used after the lock is released, so emitting
      // an event never holds the capture's mutex.
      sink = capture_->sink;
    }
    // The newline is added only for the descriptor writes and removed again before the event, so
    // the page receives the same text as the capture. Write results are ignored.
    line += '\n';
    (void)!::write(2, line.data(), line.size());
    // fd_ is negative when console.log could not be opened, and then lines go to standard error
    // only.
    if (fd_ >= 0) (void)!::write(fd_, line.data(), line.size());
    if (sink) {
      line.pop_back();
      sink->emit_event("log", shell::to_json_text(line));
    }
  }

 private:
  int fd_;
  std::shared_ptr<InterimCapture> capture_;
};

// g_sink stays null until start_logging runs. g_capture exists from static initialisation, so
// attach_log_events and both commands work before logging starts.
std::shared_ptr<InterimSink> g_sink;
std::shared_ptr<InterimCapture> g_capture = std::make_shared<InterimCapture>();

}  // namespace

LogLevelChoice choose_log_level(const std::vector<std::string>& args, const base::EnvLookup& env) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // substr(12) keeps what follows '=', so "--log-level=debug" gives "debug". A bare
    // "--log-level=" yields a pinned empty directive, which level_named maps to info.
    if (args[i].size() >= 12 && args[i].starts_with("--log-level=")) return {args[i].substr(12), true};
    if (args[i] == "--log-level") {
      if (i + 1 < args.size()) return {args[i + 1], true};
      // A final "--log-level" with no value ends the scan, so later arguments are not looked at
      // and VORC_LOG decides.
      break;
    }
  }
  // A set VORC_LOG counts as pinned even when its value is empty.
  if (auto v = env("VORC_LOG")) return {*v, true};
  return {"info", false};
}

std::filesystem::path choose_runtime_dir(const base::EnvLookup& env) {
  if (auto exe = base::fs::executable_path(); exe && exe->has_parent_path()) {
    // The executable's folder is used only when a probe file can be written there.
    if (base::fs::probe_writable(exe->parent_path(), ".zu-write-test")) return exe->parent_path();
  }
  std::filesystem::path base_dir = ".";
  // An empty XDG_CONFIG_HOME is ignored. With neither XDG_CONFIG_HOME nor HOME, the result is
  // "./com.velkora.player".
  if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) base_dir = *x;
  else if (auto h = env("HOME")) base_dir = std::filesystem::path(*h) / ".config";
  return base_dir / "com.velkora.player";
}

base::Result<void> start_logging(shell::StateRegistry&, const std::filesystem::path& runtime_dir,
                                 const std::string& directive) {
  const auto path = runtime_dir / "console.log";
  // console.log is truncated at each start and created with owner-only permissions. A failed open
  // leaves fd at -1, and the function still returns ok.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
  g_sink = std::make_shared<InterimSink>(fd, g_capture);
  g_sink->level = level_named(directive);
  base::log::install(g_sink);
  // This first line already goes through the sink installed just above.
  base::log::info("velkora_player_lib", "logging to file", {base::log::plain("path", path)});
  return base::ok();
}

void reload_log_level(AppHandle&, std::string_view level) {
  // Before start_logging runs, g_sink is null and the level is not changed.
  if (g_sink) g_sink->level = level_named(level);
}

void attach_log_events(AppHandle&, std::shared_ptr<shell::EventSink> sink) {
  std::lock_guard lock(g_capture->mutex);
  // Taken under the capture mutex, so a write in progress sees either the old sink or the new one.
  g_capture->sink = std::move(sink);
}

void attach_log_commands(Dispatcher& d) {
  d.attach("get_log_history", SyncBody([](AppHandle&, const Args&) -> CommandResult {
             std::lock_guard lock(g_capture->mutex);
             // The lines are copied into a JSON array, oldest first, while the lock is held.
             return nlohmann::ordered_json(g_capture->lines);
           }));
  d.attach("clear_log_history", SyncBody([](AppHandle&, const Args&) -> CommandResult {
             std::lock_guard lock(g_capture->mutex);
             g_capture->lines.clear();
             // Returns JSON null after emptying the capture.
             return nlohmann::ordered_json();
           }));
}

}  // namespace app::wiring
