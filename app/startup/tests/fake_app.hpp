// A stand-in for the running shell: real managed state and a real thread pool, events recorded.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/app_handle.hpp"
#include "shell/reply.hpp"

namespace app::testing {

// Keeps every emitted event as a (name, payload) pair in arrival order. Events may come from pool
// threads, so any reader must hold mutex while copying events.
class RecordingEvents final : public shell::EventSink {
 public:
  void emit_event(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), std::move(payload));
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

class FakeApp final : public AppHandle {
 public:
  // Joining in the body runs before any member is destroyed. Pool work therefore finishes while
  // registry and recorded still exist.
  ~FakeApp() override { pool.join(); }
  shell::StateRegistry& state() override { return registry; }
  boost::asio::any_io_executor executor() override { return pool.get_executor(); }
  shell::EventSink& events() override { return recorded; }
  // Only records the code; nothing is stopped or torn down.
  void exit(int code) override { exit_code = code; }

  shell::StateRegistry registry;
  boost::asio::thread_pool pool{2};
  RecordingEvents recorded;
  std::optional<int> exit_code;
};

// Collects one answer, from any thread.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::pair<bool, std::string>> value;

  shell::Reply reply() {
    // The callback captures this, so the Answer must outlive every call of the reply.
    return shell::Reply([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      value.emplace(ok, std::move(text));
      cv.notify_all();
    });
  }
  // Waits (bounded) for the answer.
  std::pair<bool, std::string> get() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wake-ups and an answer that came before the wait began.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return value.has_value(); });
    // After 30 seconds with no answer this returns false with placeholder text, so a missing reply
    // fails the test instead of hanging it.
    return value.value_or(std::pair{false, std::string("<no answer>")});
  }
};

}  // namespace app::testing
