// Events to the page: a bounded queue filled from any thread and drained in batches on the
// GTK thread, so a burst of "log" lines becomes a few script runs instead of thousands.
// How a batch reaches the web view is the deliver callback's business (application.cpp).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_sink.hpp"

namespace shell {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

// The script that hands one batch to the page-side interface.
std::string batch_script(const std::vector<PageEvent>& batch);

class PageEvents final : public EventSink {
 public:
  // `schedule` asks for one later call of drain() on the GTK thread; it is called at most once
  // per pending drain. `deliver` runs there with one batch.
  using Schedule = std::function<void()>;
  using Deliver = std::function<void(const std::vector<PageEvent>& batch)>;

  static constexpr std::size_t kCapacity = 10'000;
  static constexpr std::size_t kBatchSize = 500;

  PageEvents(Schedule schedule, Deliver deliver);

  // From any thread. A payload that is not one valid JSON value is dropped; when the queue is
  // full the oldest event is dropped to make room.
  void emit_event(std::string_view name, std::string payload_json) override;

  // On the GTK thread: delivers up to kBatchSize events; asks for another drain when more wait.
  void drain();

  std::size_t dropped() const;

 private:
  Schedule schedule_;
  Deliver deliver_;
  mutable std::mutex mutex_;
  std::deque<PageEvent> queue_;
  bool scheduled_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace shell
