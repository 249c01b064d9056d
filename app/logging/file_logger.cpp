/*
 * Owns one file descriptor for the log file. create opens it and hands it to the private
 * constructor, write pushes a whole formatted line under the mutex, and the destructor closes the
 * descriptor.
 */
#include "app/logging/file_logger.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace app::logging {

std::shared_ptr<FileLogger> FileLogger::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is copied first because printing the message can overwrite it.
    const int error = errno;
    fmt::print(stderr, "[log] could not create {}: {}\n", path.string(), base::fs::system_error_text(error));
    return nullptr;
  }
  ::fchmod(fd, 0600);  // a file left by an older run may have been wider
  return std::shared_ptr<FileLogger>(new FileLogger(fd));
}

base::Result<void> FileLogger::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero bytes sets no errno, so it is reported as EIO; bytes already
    // written stay in the file.
    if (n <= 0) return base::Error(base::fs::system_error_text(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::ok();
}

FileLogger::~FileLogger() { ::close(fd_); }

}  // namespace app::logging
