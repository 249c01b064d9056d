// Shared set-up of the stream server's socket tests: a log recorder, a scratch folder and a
// server over a PlainFileSource on a two-thread pool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/stream/stream_server.hpp"
#include "core/stream/tests/http_probe.hpp"
#include "core/stream/tests/plain_file_source.hpp"

namespace core::testing {

struct LoggedEvent {
  base::log::Level level;
  std::string target, message;
  std::vector<base::log::Field> fields;

  std::string field(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.name == name) return f.value;
    }
    return "<missing>";
  }
};

class LogRecorder final : public base::log::Sink {
 public:
  bool enabled(base::log::Level level, std::string_view) const override { return level <= base::log::Level::debug; }
  void write(const base::log::Event& e) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({e.level, std::string(e.target), std::string(e.message), {e.fields.begin(), e.fields.end()}});
    }
    changed_.notify_all();
  }
  std::vector<LoggedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<LoggedEvent> with_message(std::string_view message) const {
    std::vector<LoggedEvent> out;
    for (auto& e : events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }
  bool wait_for(std::string_view message, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.message == message) return true;
      }
      return false;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LoggedEvent> events_;
};

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velkora-stream-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// What a shell command printed (stdout and stderr) and its wait status.
struct CommandRun {
  int status = -1;
  std::string output;
};

inline CommandRun run_command(const std::string& command) {
  CommandRun r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.output.append(buf, n);
  r.status = ::pclose(pipe);
  return r;
}

// A 6-second H.264/AAC clip at `path`, made by ffmpeg.
inline CommandRun make_clip(const std::filesystem::path& path) {
  return run_command("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 "
                     "-f lavfi -i sine=frequency=440 -t 6 -c:v libx264 -preset ultrafast -c:a aac -y '" +
                     path.string() + "'");
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

class StreamServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { previous_sink_ = base::log::install(log_); }
  void TearDown() override {
    pool_.stop();
    pool_.join();
    base::log::install(previous_sink_);
  }

  // Starts the server and remembers its port and base URL.
  void start(StreamServerOptions options = {}) {
    auto url = start_stream_server(pool_.get_executor(), source_, options);
    ASSERT_TRUE(url.has_value()) << url.error().alternate();
    base_url_ = *url;
    port_ = static_cast<std::uint16_t>(std::stoi(base_url_.substr(base_url_.rfind(':') + 1)));
  }

  std::string get(std::string_view target, std::string_view extra = {}) const {
    return HttpProbe::get(port_, target, extra);
  }

  std::shared_ptr<LogRecorder> log_ = std::make_shared<LogRecorder>();
  std::shared_ptr<base::log::Sink> previous_sink_;
  ScratchDir dir_;
  std::shared_ptr<PlainFileSource> source_ = std::make_shared<PlainFileSource>();
  boost::asio::thread_pool pool_{2};
  std::string base_url_;
  std::uint16_t port_ = 0;
};

}  // namespace core::testing
