// The in-memory capture of the last 2,000 log lines that the page's console shows, and the
// "log" event that carries each new line to the page once the shell has handed over its sink.
// The bodies of the get_log_history / clear_log_history commands live here too.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/event_sink.hpp"

namespace app::logging {

class LogCapture {
 public:
  static constexpr std::size_t kCapacity = 2000;

  static std::shared_ptr<LogCapture> create() { return std::shared_ptr<LogCapture>(new LogCapture()); }

  // Takes the bytes of one formatted event: bytes that are not UTF-8 are dropped; otherwise
  // each line (split after every line feed) loses its trailing white space, empty ones are
  // skipped, the rest are stored (the oldest beyond 2,000 dropped) and then, outside the lock,
  // sent as the event "log" when a sink is set. A line sent while this thread is already
  // sending one is stored but not sent again, so a sink that logs cannot loop.
  void write(std::string_view bytes);

  // All stored lines, oldest first.
  std::vector<std::string> snapshot() const;
  void clear();

  // Sets the sink for "log" events once; a later call keeps the first and returns false.
  bool set_event_sink(std::shared_ptr<shell::EventSink> sink);

 private:
  LogCapture();

  mutable std::mutex mutex_;
  std::vector<std::string> ring_;  // kCapacity slots, allocated when the capture is made
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;

  std::mutex sink_mutex_;  // only for setting
  std::shared_ptr<shell::EventSink> sink_owner_;
  std::atomic<shell::EventSink*> sink_{nullptr};
};

// The command bodies: the stored lines as a JSON array of strings; emptying gives null.
nlohmann::json get_log_history(const LogCapture& capture);
nlohmann::json clear_log_history(LogCapture& capture);

}  // namespace app::logging
