/*
 * Implements the file-system primitives with POSIX calls. Each failing call becomes an Error whose
 * outermost message is the system's text for errno, with a cause that names the action and the
 * path, so callers reading message() see only the system text. Descriptors are closed by a small
 * scope guard, so every early return releases them.
 */
#include "base/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

namespace base::fs {
namespace {

// The system text is the outer message and the action the cause; for example EACCES while creating
// /x/f gives "Permission denied", and alternate() gives "Permission denied: creating /x/f".
Error os_error(int error_number, std::string_view what, const std::filesystem::path& path) {
  return Error(fmt::format("{} {}", what, path.string())).context(system_error_text(error_number));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

Result<void> probe_writable(const std::filesystem::path& dir, std::string_view name) {
  const auto probe = dir / std::string(name);
  // O_NOFOLLOW makes open fail when the last component is a symbolic link, so an existing link of
  // that name is never written through; O_WRONLY on an existing folder fails as well.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno, "creating", probe);
  ::close(fd);
  ::unlink(probe.c_str());
  return ok();
}

Result<void> create_directories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return ok();
  struct stat st {};
  // An existing path ends the recursion: a folder is accepted whatever its mode, and anything else
  // is reported as ENOTDIR.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return os_error(ENOTDIR, "creating folder", dir);
  }
  const auto parent = dir.parent_path();
  // Parents are created first, up to the first existing ancestor; the inequality stops at "/",
  // whose parent is itself.
  if (!parent.empty() && parent != dir) {
    if (auto r = create_directories(parent, mode); !r) return r;
  }
  // EEXIST is tolerated because another process may create the folder between the stat and the
  // mkdir.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return os_error(errno, "creating folder", dir);
  return ok();
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary sits beside the target so the rename stays within one file system; mkostemp
  // rewrites the six X's in place, hence the mutable string.
  std::string temp = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();
  Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) return os_error(errno, "creating a temporary file in", dir);
  // Removes the temporary on every early return until a successful rename clears the pointer.
  struct Unlink {
    const std::string* name;
    ~Unlink() {
      if (name != nullptr) ::unlink(name->c_str());
    }
  } unlink_on_failure{&temp};

  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    // Short writes continue from `done`, and a write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno, "writing", temp);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(file.fd, mode) != 0) return os_error(errno, "setting the mode of", temp);
  if (::fsync(file.fd) != 0) return os_error(errno, "flushing", temp);
  // The descriptor leaves the guard before close, so a failing close is reported and the guard
  // never closes it a second time.
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return os_error(errno, "closing", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno, "replacing", path);
  unlink_on_failure.name = nullptr;

  // The rename is durable once the folder is flushed; a failure here changes nothing visible.
  if (Fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; folder.fd >= 0) ::fsync(folder.fd);
  return ok();
}

}  // namespace base::fs
