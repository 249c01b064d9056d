// The page event queue and its batches.
#include "shell/page_events.hpp"

#include <nlohmann/json.hpp>

#include "shell/reply.hpp"

namespace shell {

// The script calls deliver only when the page defined the hook, so a page without it ignores
// events. Each event becomes [name, payload], with the name encoded as JSON text and the payload
// pasted as is.
std::string batch_script(const std::vector<PageEvent>& batch) {
  std::string script = "window.__VELKORA__&&window.__VELKORA__.deliver([";
  bool first = true;
  for (const auto& e : batch) {
    if (!first) script += ',';
    first = false;
    script += '[';
    script += to_json_text(e.name);
    script += ',';
    script += e.payload_json;
    script += ']';
  }
  script += "]);";
  return script;
}

PageEvents::PageEvents(Schedule schedule, Deliver deliver)
    : schedule_(std::move(schedule)), deliver_(std::move(deliver)) {}

// Payloads that are not valid JSON are only counted as dropped. When the queue is full, the oldest
// event makes room. scheduled_ keeps at most one drain requested, and schedule_ is called outside
// the lock.
void PageEvents::emit_event(std::string_view name, std::string payload_json) {
  // The payload is pasted into a script: only a well-formed JSON value may go there.
  if (!nlohmann::json::accept(payload_json)) {
    std::lock_guard lock(mutex_);
    ++dropped_;
    return;
  }
  bool ask = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kCapacity) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back({std::string(name), std::move(payload_json)});
    if (!scheduled_) scheduled_ = ask = true;
  }
  if (ask) schedule_();
}

// Takes at most kBatchSize events per call. When more remain, scheduled_ stays true and another
// drain is requested, so a backlog spreads over several main-loop turns. Delivery happens outside
// the lock.
void PageEvents::drain() {
  std::vector<PageEvent> batch;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    const auto n = std::min(queue_.size(), kBatchSize);
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    more = !queue_.empty();
    scheduled_ = more;
  }
  if (!batch.empty()) deliver_(batch);
  if (more) schedule_();
}

std::size_t PageEvents::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace shell
