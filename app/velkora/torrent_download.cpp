/*
 * Downloads a .torrent file over the client's transport and stores it on disk.
 * download_torrent_bytes logs the request and reply and returns the body bytes.
 * check_torrent_destination vets a path before the download, and save_torrent_file then writes the
 * bytes through a temporary file that is renamed into place.
 */
#include "app/velkora/torrent_download.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/velkora/api_log.hpp"
#include "app/velkora/text.hpp"

namespace app::velkora {
namespace log = base::log;
namespace fs = std::filesystem;
namespace {

base::Error system_error(int code) {
  // Builds the text "<system message> (os error N)" from an errno value.
  return base::Error(fmt::format("{} (os error {})", std::generic_category().message(code), code));
}

// Writes all of `bytes` to `fd`.
bool write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried. A zero-byte write counts as failure so that the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_directory(const fs::path& dir) {
  // A destination with no parent folder lives in the current directory. Failing to open or fsync
  // the folder is ignored, because the file itself is already written.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

boost::asio::awaitable<base::Result<std::vector<char>>> download_torrent_bytes(const Client& client, std::string id) {
  const std::string path = fmt::format("/torrents/{}.torrent", encode_path_segment(id));
  log::info(kLogTarget, "-> request", {log::quoted("method", "GET"), api_log::path(path)});
  HttpRequest request = client.request("GET", path);
  // The size cap bounds the download at 64 MiB, and an error reply's body is not read at all.
  request.skip_body_on_error_status = true;
  request.max_body_bytes = kMaxTorrentFileBytes;
  // The URL is copied here because the request is moved into send, and the URL is still needed for
  // the error context.
  const std::string url = request.url;
  auto sent = co_await client.transport().send(std::move(request));
  if (!sent) co_return std::move(sent).error().context(fmt::format("GET {}", url));
  HttpResponse& response = *sent;
  const auto elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(response.head_elapsed).count());
  if (!is_success(response.status)) {
    log::warn(kLogTarget, "<- error response",
              {api_log::path(path), api_log::status(response.status), api_log::elapsed(elapsed_ms)});
    // The id is escaped and cut to kServiceTextMaxChars before it enters the message, so control
    // characters cannot reach the page or the log.
    co_return base::Error(fmt::format("download {}.torrent returned {}", escape_service_text(id, kServiceTextMaxChars),
                                      status_text(response.status)));
  }
  // A body read error is only checked after the status proved to be a success.
  if (response.body_error) co_return std::move(*response.body_error).context("read .torrent body");
  log::info(kLogTarget, "<- ok",
            {api_log::path(path), api_log::status(response.status), api_log::elapsed(elapsed_ms),
             api_log::bytes(response.body.size())});
  co_return std::vector<char>(response.body.begin(), response.body.end());
}

base::Result<void> check_torrent_destination(const fs::path& dest) {
  if (dest.empty() || !dest.is_absolute()) return base::Error("the destination must be an absolute file path");
  std::error_code ec;
  // The error code is ignored, so a path whose status cannot be read passes as not being a folder.
  if (fs::is_directory(dest, ec)) return base::Error("the destination is a folder, not a file");
  return base::ok();
}

base::Result<void> save_torrent_file(const fs::path& dest, std::span<const char> bytes) {
  const fs::path dir = dest.parent_path();
  std::error_code ec;
  // A bare root such as "/" needs no creation.
  if (!dir.empty() && dir != dest.root_path()) {
    fs::create_directories(dir, ec);
    if (ec) return system_error(ec.value());
  }
  // The temporary file sits in the same folder so that rename stays within one filesystem;
  // mkostemp replaces the six X's in place.
  std::string temp = (dir / fmt::format(".{}.XXXXXX", dest.filename().string())).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  // mkostemp creates the file as 0600, so fchmod widens it to 0644 before fsync makes the data
  // durable.
  const bool written = write_all(fd, bytes) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // errno is saved here because close may overwrite it.
  const int write_errno = errno;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), dest.c_str()) != 0) {
    // If the write succeeded, errno comes from the close or the rename; otherwise the saved errno
    // is used.
    const int code = written ? errno : write_errno;
    ::unlink(temp.c_str());
    return system_error(code);
  }
  // Syncing the folder makes the rename itself durable.
  sync_directory(dir);
  return base::ok();
}

}  // namespace app::velkora
