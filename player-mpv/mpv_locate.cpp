// The mpv search order and its two error texts.

#include "player-mpv/mpv_locate.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "player-mpv/text.hpp"

namespace player {

namespace fs = std::filesystem;

namespace {

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  // Any error, such as a missing file or no permission, counts as "not a file". The execute bit is
  // not checked.
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

std::optional<fs::path> running_executable_dir() {
  std::error_code ec;
  // When the link cannot be read, the search skips the step next to the executable.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

base::Result<fs::path> locate_mpv_in(std::string_view configured, const std::optional<fs::path>& exe_dir,
                                     const std::optional<std::string>& path_env) {
  // A value of blanks only counts as unconfigured. Any other value is used untrimmed, and there is
  // no fallback: if it is missing the search stops with an error.
  if (!trim_ascii(configured).empty()) {
    const fs::path candidate{std::string(configured)};  // as written, blanks included
    if (names_regular_file(candidate)) return candidate;
    return base::Error(fmt::format("configured mpv path '{}' does not exist", configured));
  }
  if (exe_dir && !exe_dir->empty()) {
    // The folder itself is tried first, then resources/mpv as a file, then resources/mpv/mpv.
    for (const char* rel : {"mpv", "resources/mpv", "resources/mpv/mpv"}) {
      fs::path candidate = *exe_dir / rel;
      if (names_regular_file(candidate)) return candidate;
    }
  }
  if (path_env) {
    std::string_view rest = *path_env;
    // "/usr/bin::/bin" yields "/usr/bin", "" and "/bin"; a trailing colon yields a final "". Empty
    // entries are skipped.
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry would mean the current folder: never search it for a program to run.
      if (!dir.empty()) {
        fs::path candidate = fs::path(std::string(dir)) / "mpv";
        if (names_regular_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return base::Error(
      "mpv is not installed. Install it from your distro: `sudo apt install mpv` (Debian/Ubuntu), "
      "`sudo dnf install mpv` (Fedora/RHEL), `sudo pacman -S mpv` (Arch). "
      "Or set Settings \u2192 MPV path manually.");
}

base::Result<fs::path> locate_mpv(std::string_view configured) {
  // An unset PATH passes none. An empty PATH is one empty entry, which is skipped, so either way
  // nothing is found there.
  const char* path = std::getenv("PATH");
  return locate_mpv_in(configured, running_executable_dir(),
                       path ? std::optional<std::string>(path) : std::nullopt);
}

}  // namespace player
