// Test helpers shared by the player and playback tests: a unique temporary folder, a log
// sink that records events and lets a test wait for one, and executable scripts.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace test_support {

namespace fs = std::filesystem;

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder with mode 0700.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velkora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Errors are ignored so the destructor never throws.
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod runs;
  // mode 0755 makes scripts runnable.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Recorded {
  base::log::Level level;
  std::string target, message;
  std::vector<base::log::Field> fields;

  // Returns "<absent>" rather than an empty string, so a missing field cannot pass for an empty
  // value.
  std::string field(const std::string& name) const {
    for (const auto& f : fields)
      if (f.name == name) return f.value;
    return "<absent>";
  }
};

// Records every event from DEBUG up; installed for the life of the object.
class RecordingSink final : public base::log::Sink {
 public:
  using Predicate = std::function<bool(const Recorded&)>;

  // Admits every level that compares at or below debug.
  bool enabled(base::log::Level level, std::string_view) const override { return level <= base::log::Level::debug; }
  void write(const base::log::Event& e) override {
    {
      std::lock_guard lock(mutex_);
      // Copied into owned strings so the record stays valid after the event is gone; waiters are
      // notified only after the lock is released.
      events_.push_back({e.level, std::string(e.target), std::string(e.message), {e.fields.begin(), e.fields.end()}});
    }
    changed_.notify_all();
  }

  std::vector<Recorded> matching(const Predicate& p) const {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& e : events_)
      if (p(e)) out.push_back(e);
    return out;
  }
  std::vector<Recorded> with_message(const std::string& message) const {
    return matching([&](const Recorded& e) { return e.message == message; });
  }

  // Waits (bounded) until `count` events match; false when the bound passed first.
  bool wait_for(const Predicate& p, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // The predicate is rerun over all events each time a write wakes the wait, so events logged
    // before the call count too.
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += p(e) ? 1 : 0;
      return n >= count;
    });
  }
  bool wait_for_message(const std::string& message, std::size_t count = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for([&](const Recorded& e) { return e.message == message; }, count, limit);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> events_;
};

// Installs a RecordingSink for the scope of a test.
class LogCapture {
 public:
  // sink_ is declared before previous_, so it exists before install receives it; the previous sink
  // is put back on destruction.
  LogCapture() : sink_(std::make_shared<RecordingSink>()), previous_(base::log::install(sink_)) {}
  ~LogCapture() { base::log::install(previous_); }
  RecordingSink& operator*() { return *sink_; }
  RecordingSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<base::log::Sink> previous_;
};

// A one-shot flag a test can wait on with a bound.
class Signal {
 public:
  // Each notify raises the count, so a test can check that a callback fired exactly once.
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Returns false when fewer than count notifications arrived within the limit.
  bool wait(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace test_support
