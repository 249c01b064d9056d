// Identity and capability constants, and lookups over the generated asset table.
// The asset bytes come from assets.cpp, generated at build time from the page's folder.
#include "manifest/manifest.hpp"

#include <algorithm>
#include <array>

#include "base/version.hpp"

namespace manifest {

namespace detail {
// Defined in the generated assets.cpp.
std::span<const Asset> generated_assets();
}  // namespace detail

namespace {

constexpr std::array kPermissions = {
    Permission{"allow-anime-search", "anime_search"},
    Permission{"allow-cancel-playback", "cancel_playback"},
    Permission{"allow-clear-downloads", "clear_downloads"},
    Permission{"allow-clear-log-history", "clear_log_history"},
    Permission{"allow-download-torrent", "download_torrent"},
    Permission{"allow-force-exit", "force_exit"},
    Permission{"allow-get-app-info", "get_app_info"},
    Permission{"allow-get-log-history", "get_log_history"},
    Permission{"allow-get-settings", "get_settings"},
    Permission{"allow-kill-all-players", "kill_all_players"},
    Permission{"allow-list-groups", "list_groups"},
    Permission{"allow-list-torrent-files", "list_torrent_files"},
    Permission{"allow-list-torrents", "list_torrents"},
    Permission{"allow-login-velkora", "login_velkora"},
    Permission{"allow-open-data-folder", "open_data_folder"},
    Permission{"allow-open-external-url", "open_external_url"},
    Permission{"allow-pause-torrent", "pause_torrent"},
    Permission{"allow-prepare-torrent", "prepare_torrent"},
    Permission{"allow-remove-torrent", "remove_torrent"},
    Permission{"allow-resume-torrent", "resume_torrent"},
    Permission{"allow-search-torrents", "search_torrents"},
    Permission{"allow-set-settings", "set_settings"},
    Permission{"allow-start-playback", "start_playback"},
    Permission{"allow-torrent-stats", "torrent_stats"},
    Permission{"allow-validate-api-key", "validate_api_key"},
};

// The shell operations the page uses: events, closing and destroying its window, the dialog
// and process plugins, and the shell's version query.
constexpr std::array<std::string_view, 8> kShellOperations = {
    "app|version",    "window|close", "window|destroy", "dialog|message",
    "dialog|open",    "dialog|save",  "process|exit",   "process|restart",
};

const Identity kIdentity{"Velkora-Player", base::kVersion, "com.velkora.player", "velkora-player"};
const Capability kCapability{"main", kPermissions, kShellOperations};

}  // namespace

const Identity& identity() { return kIdentity; }
const Capability& capability() { return kCapability; }

bool Capability::allows_command(std::string_view command) const {
  return std::ranges::any_of(app_permissions, [&](const Permission& p) { return p.command == command; });
}

bool Capability::allows_shell_operation(std::string_view operation) const {
  return std::ranges::find(shell_operations, operation) != shell_operations.end();
}

std::span<const Asset> assets() { return detail::generated_assets(); }

const Asset* find_asset(std::string_view path) {
  for (const auto& a : assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::string_view media_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array kTypes = {
      Entry{".html", "text/html; charset=utf-8"},
      Entry{".js", "text/javascript; charset=utf-8"},
      Entry{".mjs", "text/javascript; charset=utf-8"},
      Entry{".css", "text/css; charset=utf-8"},
      Entry{".json", "application/json"},
      Entry{".png", "image/png"},
      Entry{".jpg", "image/jpeg"},
      Entry{".jpeg", "image/jpeg"},
      Entry{".gif", "image/gif"},
      Entry{".webp", "image/webp"},
      Entry{".svg", "image/svg+xml"},
      Entry{".ico", "image/x-icon"},
      Entry{".woff", "font/woff"},
      Entry{".woff2", "font/woff2"},
      Entry{".ttf", "font/ttf"},
      Entry{".otf", "font/otf"},
      Entry{".eot", "application/vnd.ms-fontobject"},
      Entry{".wasm", "application/wasm"},
      Entry{".txt", "text/plain; charset=utf-8"},
  };
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const auto ext = name.substr(dot);
  for (const auto& e : kTypes) {
    if (e.ext.size() == ext.size() &&
        std::equal(ext.begin(), ext.end(), e.ext.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
      return e.type;
  }
  return "application/octet-stream";
}

}  // namespace manifest
