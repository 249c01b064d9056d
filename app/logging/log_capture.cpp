/*
 * Keeps recent log lines in a fixed ring of strings and passes each new line to the page's sink.
 * write fills the ring and sends, snapshot and clear read and reset it, and set_event_sink
 * publishes the sink once through an atomic pointer.
 */
#include "app/logging/log_capture.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace app::logging {
namespace {
// True while this thread is inside emit_event, so a line logged by the sink itself is stored but
// not sent.
thread_local bool sending = false;
}

LogCapture::LogCapture() : ring_(kCapacity) {}

void LogCapture::write(std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) return;
  // Read once per call; it pairs with the release store in set_event_sink and stays valid because
  // sink_owner_ is never reset.
  auto* sink = sink_.load(std::memory_order_acquire);
  for (std::size_t start = 0; start < bytes.size();) {
    const auto feed = bytes.find('\n', start);
    const auto end = feed == std::string_view::npos ? bytes.size() : feed + 1;
    const auto line = base::trim_end_unicode_space(bytes.substr(start, end - start));
    start = end;
    if (line.empty()) continue;
    {
      std::lock_guard lock(mutex_);
      // Until the ring is full, new lines fill the slots after the oldest. After that the oldest
      // slot is overwritten and oldest_ moves on, so the 2,001st line replaces the first.
      if (count_ < kCapacity) {
        ring_[(oldest_ + count_++) % kCapacity].assign(line);
      } else {
        ring_[oldest_].assign(line);
        oldest_ = (oldest_ + 1) % kCapacity;
      }
    }
    if (sink != nullptr && !sending) {
      sending = true;
      struct Reset {
        ~Reset() { sending = false; }
      } reset;
      try {
        // dump() makes the line a JSON string literal, with quotes and escapes.
        sink->emit_event("log", nlohmann::json(line).dump());
      } catch (...) {
        // A failed send loses only the event; the line stays in the store.
      }
    }
  }
}

std::vector<std::string> LogCapture::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) lines.push_back(ring_[(oldest_ + i) % kCapacity]);
  return lines;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  // Swapping each slot with an empty string frees its memory, which assign would keep.
  for (auto& line : ring_) std::string().swap(line);
  oldest_ = 0;
  count_ = 0;
}

bool LogCapture::set_event_sink(std::shared_ptr<shell::EventSink> sink) {
  std::lock_guard lock(sink_mutex_);
  if (sink_owner_ || !sink) return false;
  sink_owner_ = std::move(sink);
  sink_.store(sink_owner_.get(), std::memory_order_release);
  return true;
}

nlohmann::json get_log_history(const LogCapture& capture) { return capture.snapshot(); }

nlohmann::json clear_log_history(LogCapture& capture) {
  capture.clear();
  return nullptr;
}

}  // namespace app::logging
