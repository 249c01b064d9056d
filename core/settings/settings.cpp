// The settings file: defaults with the download-folder probe, loading, the atomic save that
// keeps an unreadable file aside, and validation. The JSON form is settings_json.cpp's.
#include "core/settings/settings.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "core/settings/proxy_url.hpp"

namespace core {
namespace {

constexpr std::string_view kTarget = "zu_core::settings";
// The name of the file written to test whether a candidate download folder is writable.
constexpr std::string_view kProbeName = ".zu-write-test";

// Reads the home folder from the password database for when $HOME is unset or empty. When sysconf
// reports no limit, a 16384-byte buffer is used. Any failure, or an empty pw_dir, gives nullopt.
std::optional<std::filesystem::path> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// $XDG_DATA_HOME when absolute, else the home folder's ".local/share", else ".".
std::filesystem::path local_data_dir(const base::EnvLookup& env) {
  // A relative $XDG_DATA_HOME is ignored, as if it were unset.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) return *xdg;
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local/share";
  if (auto home = account_home()) return *home / ".local/share";
  return ".";
}

// The whole file as text, or the system's reason.
base::Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error(base::fs::system_error_text(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Interrupted reads are retried. errno is saved before close, which could change it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return base::Error(base::fs::system_error_text(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A read failure returns before parsing; `defaults` only fills missing keys.
base::Result<Settings> load_with(const std::filesystem::path& path, const Settings::DefaultsFn& defaults) {
  auto text = read_file(path);
  if (!text) return std::move(text).error();
  return Settings::from_json_text(*text, defaults);
}

// An existing regular file at `path` that does not read as settings is moved to
// "<name>.invalid" before a save replaces it. Fails only when the move itself fails.
base::Result<void> keep_unreadable_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so missing paths, symbolic links and non-regular files are left
  // alone.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return base::ok();
  // Missing keys need no real defaults here: only readability is checked.
  auto existing = load_with(path, [] { return Settings{}; });
  if (existing) return base::ok();
  auto backup = path;
  backup += ".invalid";
  if (::rename(path.c_str(), backup.c_str()) != 0) {
    if (errno == ENOENT) return base::ok();  // another save moved it first
    return base::Error(base::fs::system_error_text(errno))
        .context(fmt::format("could not keep the unreadable {} aside", path.filename().string()));
  }
  base::log::warn(kTarget, "unreadable settings file kept as a backup before replacing it",
                  {base::log::quoted("settings_path", path), base::log::quoted("backup", backup),
                   base::log::plain("error", existing.error().message())});
  return base::ok();
}

}  // namespace

std::filesystem::path Settings::default_download_dir(const std::optional<std::filesystem::path>& executable,
                                                     const base::EnvLookup& env) {
  if (executable && executable->has_parent_path()) {
    const auto candidate = executable->parent_path() / "downloads";
    std::error_code ec;
    // The folder may be created even when the probe then fails and the fallback is returned.
    std::filesystem::create_directories(candidate, ec);
    if (!ec && base::fs::probe_writable(candidate, kProbeName)) return candidate;
  }
  return local_data_dir(env) / "VelkoraPlayer" / "downloads";
}

Settings Settings::make_default() {
  Settings s;
  s.download_dir = default_download_dir(base::fs::executable_path(), base::process_env);
  return s;
}

base::Result<Settings> Settings::load(const std::filesystem::path& path) { return load_with(path, {}); }

Settings Settings::load_or_default(const std::filesystem::path& path) {
  auto loaded = load(path);
  // Any load failure, a missing file included, gives the default record and runs its folder probe.
  return loaded ? std::move(*loaded) : make_default();
}

base::Result<void> Settings::save(const std::filesystem::path& path) const {
  // The result of creating the parents is discarded.
  if (path.has_parent_path()) (void)base::fs::create_directories(path.parent_path(), 0700);
  // Serializing comes before the backup, so a record that fails to serialize leaves the existing
  // file untouched.
  auto text = to_pretty_json();
  if (!text) return std::move(text).error();
  if (auto kept = keep_unreadable_file(path); !kept) return kept;
  return base::fs::write_file_atomic(path, *text, 0600);
}

base::Result<void> Settings::validate() const {
  // bt_port is checked even when the proxy is off.
  if (bt_port == 0) return base::Error("bt_port must be > 0");
  if (!proxy_enabled) return base::ok();
  if (proxy_url.empty()) return base::Error("proxy enabled but proxy_url is empty");
  auto scheme = parse_absolute_url_scheme(proxy_url);
  if (!scheme) return std::move(scheme).error().context("proxy_url is not a valid URL");
  if (*scheme != "http" && *scheme != "https" && *scheme != "socks5") {
    return base::Error(fmt::format("unsupported proxy scheme: {}", *scheme));
  }
  return base::ok();
}

}  // namespace core
