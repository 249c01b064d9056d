// A log sink for tests that keeps every event's target and message.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace dht::testing {

class LogCapture : public base::log::Sink {
 public:
  struct Line {
    base::log::Level level;
    std::string target;
    std::string message;
  };
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void write(const base::log::Event& e) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({e.level, std::string(e.target), std::string(e.message)});
  }
  std::vector<Line> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// Installs a capture for the life of the guard.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : capture_(std::make_shared<LogCapture>()), previous_(base::log::install(capture_)) {}
  ~ScopedLogCapture() { base::log::install(previous_); }
  std::vector<LogCapture::Line> take() { return capture_->take(); }

 private:
  std::shared_ptr<LogCapture> capture_;
  std::shared_ptr<base::log::Sink> previous_;
};

}  // namespace dht::testing
