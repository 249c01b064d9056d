// The log file "console.log": created or emptied at start (mode 0600), then one write sequence
// per formatted event under its own mutex. Never rotated; what goes in is the pipeline's call.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.hpp"

namespace app::logging {

class FileLogger {
 public:
  // Opens `path` for writing, created or emptied, readable by the owner only. On failure prints
  // "[log] could not create {path}: {reason}" on standard error and gives nullptr.
  static std::shared_ptr<FileLogger> create(const std::filesystem::path& path);

  // Writes all of `bytes` (repeating short writes) while holding the mutex.
  base::Result<void> write(std::string_view bytes);

  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

 private:
  explicit FileLogger(int fd) : fd_(fd) {}
  std::mutex mutex_;
  int fd_;
};

}  // namespace app::logging
