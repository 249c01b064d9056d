// A StreamSource over plain files on disk, standing in for the torrent engine in the stream
// server's tests and benchmark; it can fail, gate or shorten reads on request and counts calls.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/async.hpp"
#include "core/file_stream.hpp"

namespace core::testing {

struct PlainFile {
  std::string path;             // the name the "engine" reports
  std::filesystem::path disk;   // where the bytes are
};

// What the fake engine should do wrong, and how it reads.
struct Behaviour {
  bool unresolved = false;                     // describe fails like a torrent without metadata
  std::optional<std::string> open_error;       // open fails with this engine error
  std::optional<std::string> seek_error;       // seek fails with this engine error
  std::optional<std::uint64_t> fail_at;        // reads at or past this position fail
  std::size_t max_read = 0;                    // reads return at most this many bytes (0: no cap)
  bool gated = false;                          // reads wait until open_gates() or close()
  std::size_t block = 0;                       // read the file in blocks of this size and hand
                                               // out from memory, as an engine does from a piece
};

class PlainFileSource final : public StreamSource {
 public:
  void add(std::uint64_t id, std::vector<PlainFile> files) {
    std::lock_guard lock(mutex_);
    torrents_[id] = std::move(files);
  }
  void set_behaviour(Behaviour b) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(b);
  }

  base::Result<StreamFileInfo> describe(std::uint64_t id, std::uint64_t file_index) override {
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(id);
    if (it == torrents_.end()) return base::Error(fmt::format("unknown torrent {}", id));
    if (behaviour_.unresolved) return base::Error("torrent is not resolved");
    if (file_index >= it->second.size()) return base::Error(fmt::format("unknown file index {}", file_index));
    const auto& file = it->second[file_index];
    std::error_code ec;
    const auto size = std::filesystem::file_size(file.disk, ec);
    if (ec) return base::Error(ec.message());
    return StreamFileInfo{file.path, size};
  }

  base::Result<std::unique_ptr<FileStream>> open(std::uint64_t id, std::uint64_t file_index) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (behaviour_.open_error) return base::Error(*behaviour_.open_error);
    const auto& file = torrents_.at(id).at(file_index);
    const int fd = ::open(file.disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error("cannot open file");
    base::AsyncQueue<bool> gate;
    if (behaviour_.gated && !gates_open_) gates_.push_back(gate);
    else gate.push(true);
    return std::unique_ptr<FileStream>(std::make_unique<Stream>(*this, fd, behaviour_, gate));
  }

  // Lets every gated read, now and later, go on.
  void open_gates() {
    std::lock_guard lock(mutex_);
    gates_open_ = true;
    for (auto& g : gates_) g.push(true);
    gates_.clear();
  }

  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  std::vector<std::uint64_t> seeks() const {
    std::lock_guard lock(mutex_);
    return seeks_;
  }
  // True when at least `n` streams were closed within `limit`.
  bool wait_for_closes(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closes_ >= n; });
  }

 private:
  class Stream final : public FileStream {
   public:
    Stream(PlainFileSource& owner, int fd, Behaviour behaviour, base::AsyncQueue<bool> gate)
        : owner_(owner), fd_(fd), behaviour_(std::move(behaviour)), gate_(std::move(gate)) {}
    ~Stream() override {
      close();
      ::close(fd_);
    }

    base::Result<void> seek(std::uint64_t position) override {
      owner_.record_seek(position);
      if (behaviour_.seek_error) return base::Error(*behaviour_.seek_error);
      position_ = position;
      return base::ok();
    }

    boost::asio::awaitable<base::Result<std::size_t>> read(std::span<char> out) override {
      if (!passed_gate_) {
        if (!co_await gate_.pop()) co_return base::Error("stream closed");
        passed_gate_ = true;
      }
      if (closed_) co_return base::Error("stream closed");
      if (behaviour_.fail_at && position_ >= *behaviour_.fail_at) co_return base::Error("torrent removed");
      std::size_t want = out.size();
      if (behaviour_.max_read != 0) want = std::min(want, behaviour_.max_read);
      if (behaviour_.fail_at) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *behaviour_.fail_at - position_));
      const auto n = behaviour_.block != 0 ? from_block(out.first(want)) : ::pread(fd_, out.data(), want, static_cast<off_t>(position_));
      if (n < 0) co_return base::Error("read failed");
      position_ += static_cast<std::uint64_t>(n);
      co_return static_cast<std::size_t>(n);
    }

    ssize_t from_block(std::span<char> out) {
      if (position_ < block_start_ || position_ >= block_start_ + block_.size()) {
        block_.resize(behaviour_.block);
        block_start_ = position_ - position_ % behaviour_.block;
        const auto n = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(block_start_));
        if (n < 0) return n;
        block_.resize(static_cast<std::size_t>(n));
        if (n == 0) return 0;
      }
      const auto offset = static_cast<std::size_t>(position_ - block_start_);
      const auto n = std::min(out.size(), block_.size() - offset);
      std::memcpy(out.data(), block_.data() + offset, n);
      return static_cast<ssize_t>(n);
    }

    void close() override {
      if (closed_.exchange(true)) return;
      gate_.close();
      owner_.record_close();
    }

   private:
    PlainFileSource& owner_;
    int fd_;
    Behaviour behaviour_;
    base::AsyncQueue<bool> gate_;
    bool passed_gate_ = false;
    std::uint64_t position_ = 0;
    std::vector<char> block_;
    std::uint64_t block_start_ = 0;
    std::atomic<bool> closed_{false};
  };

  void record_seek(std::uint64_t position) {
    std::lock_guard lock(mutex_);
    seeks_.push_back(position);
  }
  void record_close() {
    {
      std::lock_guard lock(mutex_);
      ++closes_;
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::uint64_t, std::vector<PlainFile>> torrents_;
  Behaviour behaviour_;
  std::vector<base::AsyncQueue<bool>> gates_;
  bool gates_open_ = false;
  int opens_ = 0;
  int closes_ = 0;
  std::vector<std::uint64_t> seeks_;
};

}  // namespace core::testing
