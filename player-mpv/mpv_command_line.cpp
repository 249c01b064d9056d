// mpv's argument vector and the private IPC folder.

#include "player-mpv/mpv_command_line.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace player {

namespace fs = std::filesystem;

// Every "$" is doubled and every other byte, non-ASCII ones included, is copied unchanged, so
// "a$b" becomes "a$$b" and mpv shows it literally.
std::string escape_mpv_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> mpv_arguments(const fs::path& program, std::string_view url, std::string_view title,
                                       std::string_view ipc_path, std::uint64_t buffer_bytes) {
  // argv[0] is the program path itself; the title gets a fixed prefix in front of the escaped
  // text, and the socket path is passed as given.
  std::vector<std::string> args{
      program.string(),
      "--force-window=yes",
      "--keep-open=yes",
      fmt::format("--title=Velkora-Player \u2014 {}", escape_mpv_title(title)),
      fmt::format("--input-ipc-server={}", ipc_path),
  };
  if (buffer_bytes != 0) {
    args.push_back("--cache=yes");
    args.push_back(fmt::format("--demuxer-max-bytes={}", buffer_bytes));
    // The back cache is a quarter of the forward cache, by integer division: 8000000 gives
    // 2000000, and 3 gives 0.
    args.push_back(fmt::format("--demuxer-max-back-bytes={}", buffer_bytes / 4));
  }
  // "--" ends option parsing, so a URL that starts with "-" is still taken as the file to play.
  args.push_back("--");
  args.emplace_back(url);
  return args;
}

namespace {

// Owns the folder for the life of the process; the destructor runs at normal exit.
class IpcFolder {
 public:
  // A removal failure is ignored, since nothing is left at process exit to report it to.
  ~IpcFolder() {
    if (!path_) return;
    std::error_code ec;
    fs::remove_all(*path_, ec);
  }

  base::Result<fs::path> get() {
    std::lock_guard lock(mutex_);
    if (path_) return *path_;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (root / "velkora-player-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so afterwards `pattern` names the new folder. On
    // failure `path_` stays empty and the next call tries again.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return base::Error(std::system_category().message(errno))
          .context(fmt::format("create a private folder for the mpv IPC sockets in {}", root.string()));
    }
    path_ = fs::path(pattern);
    return *path_;
  }

 private:
  std::mutex mutex_;
  std::optional<fs::path> path_;
};

}  // namespace

base::Result<fs::path> private_ipc_folder() {
  // The folder is made on first use and destroyed at normal exit, and its destructor removes the
  // folder.
  static IpcFolder folder;
  return folder.get();
}

std::string ipc_socket_path(const fs::path& folder, std::uint64_t session_id) {
  return (folder / fmt::format("velkora-player-{}.sock", session_id)).string();
}

}  // namespace player
