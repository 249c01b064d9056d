/*
 * Each torrent gets one file in folder_, named by the lowercase hex of its key plus ".resume".
 * Saves are written only for keys in tracked_. forget removes the key and deletes the file under
 * the same mutex as save, so a concurrent save either finishes before the delete or finds the key
 * untracked. Every write goes through write_file_atomic, and load_all reads every ".resume" file
 * back.
 */
#include "core/torrent/resume_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace core {

namespace {

constexpr const char* kSuffix = ".resume";

std::string errno_text(int err) { return std::strerror(err); }

// Two hex digits per byte, high nibble first, e.g. byte 0xA5 gives "a5". A 20-byte hash therefore
// gives 40 characters.
std::string hex(const lt::sha1_hash& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

base::Result<void> write_file_atomic(const std::filesystem::path& path, const std::vector<char>& bytes) {
  // Process id plus a per-process counter keeps the names of concurrent temporaries apart, e.g.
  // ".tmp-4242-0" appended to the path.
  static std::atomic<std::uint64_t> counter{0};
  auto tmp = path;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter++);
  // The temporary file is readable and writable by its owner only. O_TRUNC empties any leftover
  // file with the same name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error(errno_text(errno)).context(fmt::format("create {}", tmp.string()));
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from the offset reached. An
  // interrupted call (EINTR) is retried.
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::Error(errno_text(err)).context(fmt::format("write {}", tmp.string()));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced to disk before the rename, so the name never points at content that is not
  // yet written.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::Error(errno_text(err)).context(fmt::format("sync {}", tmp.string()));
  }
  // Renaming within the same folder replaces the target in one step, so a reader sees either the
  // old file or the complete new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::Error(errno_text(err)).context(fmt::format("rename to {}", path.string()));
  }
  return base::ok();
}

std::filesystem::path ResumeStore::path_of(const lt::sha1_hash& key) const {
  return folder_ / (hex(key) + kSuffix);
}

void ResumeStore::track(const lt::sha1_hash& key) {
  std::lock_guard lock(mutex_);
  tracked_.insert(key);
}

void ResumeStore::forget(const lt::sha1_hash& key) {
  std::lock_guard lock(mutex_);
  tracked_.erase(key);
  std::error_code ec;
  // The error_code overload ignores a missing file.
  std::filesystem::remove(path_of(key), ec);
}

base::Result<bool> ResumeStore::save(const lt::sha1_hash& key, const std::vector<char>& bytes) {
  std::lock_guard lock(mutex_);
  // An untracked key answers false without touching the disk.
  if (!tracked_.contains(key)) return false;
  auto written = write_file_atomic(path_of(key), bytes);
  if (!written) return std::move(written).error();
  return true;
}

std::vector<base::Result<ResumeStore::Saved>> ResumeStore::load_all() const {
  std::vector<base::Result<Saved>> out;
  std::error_code ec;
  // If opening or advancing the iterator fails, the loop stops quietly and returns what it has
  // gathered, which is empty for a missing folder.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // Temporary files are skipped here: for "x.resume.tmp-4242-0" the extension is ".tmp-4242-0".
    if (path.extension() != kSuffix) continue;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file is the normal stop; any other stream failure is reported for that file,
    // and the loop continues.
    if (!in.good() && !in.eof()) {
      out.emplace_back(base::Error("cannot read").context(fmt::format("resume file {}", path.string())));
      continue;
    }
    out.emplace_back(Saved{path, std::move(bytes)});
  }
  return out;
}

}  // namespace core
