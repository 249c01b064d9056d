// The user's settings record and its file "settings.json": defaults (with the download-folder
// probe), the strict JSON reader, the pretty and compact writers, validation, load and save.
// Who holds the record in force, and under which lock, is the caller's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/env.hpp"
#include "base/error.hpp"

namespace core {

struct Settings {
  std::string api_key;
  std::string mpv_path;
  std::uint32_t buffer_size_mb = 32;
  std::uint16_t bt_port = 51413;
  bool bt_port_persistent = true;
  bool dht_enabled = true;
  std::uint32_t max_peer_connections = 100;
  std::uint32_t max_download_kbps = 0;
  bool upload_enabled = true;
  std::uint32_t max_upload_kbps = 0;
  float seed_ratio_limit = 0.0f;
  bool upload_without_wifi = false;
  bool proxy_enabled = false;
  std::string proxy_url;
  std::filesystem::path download_dir;
  std::string theme = "auto";
  std::uint32_t image_throttle_ms = 200;
  bool continue_seeding_after_playback = true;
  bool auto_skip_intro_outro = false;
  std::string log_level = "info";

  friend bool operator==(const Settings&, const Settings&) = default;

  // The default record; computes download_dir (creates and probes "downloads" beside the
  // executable, else falls back to the user's local data folder).
  static Settings make_default();

  // The default download folder: "downloads" beside `executable` when it can be created and a
  // probe file written there (never through a symbolic link), else $XDG_DATA_HOME (absolute)
  // or $HOME/.local/share (or the account's home) joined with "VelkoraPlayer/downloads", which
  // is not created.
  static std::filesystem::path default_download_dir(const std::optional<std::filesystem::path>& executable,
                                                    const base::EnvLookup& env);

  // The record read from `path`, or the default record when it cannot be read or parsed.
  // Silent, and leaves the file as it is.
  static Settings load_or_default(const std::filesystem::path& path);

  // The record read from `path`, or why it could not be read (system error text, "stream did
  // not contain valid UTF-8", or the reader's error).
  static base::Result<Settings> load(const std::filesystem::path& path);

  // Writes the record to `path` atomically (temporary file in the same folder, fsync, rename;
  // mode 0600), creating missing parent folders (0700). An existing regular file there that
  // cannot be read as settings is first renamed to "<name>.invalid" (with a WARN), so a
  // broken file is never lost. The error's message is the system's text.
  // Writers that also swap the record in force hold AppState::settings_write_mutex across
  // validate, save and swap, so that file and memory never disagree.
  base::Result<void> save(const std::filesystem::path& path) const;

  // Checks bt_port and the proxy pair; the first failing check's message.
  base::Result<void> validate() const;

  // The strict readers: JSON text (the file) and an already parsed value (a command argument).
  // An object gives keys by name (unknown keys skipped, repeated keys refused), an array gives
  // the values in declaration order; missing keys take `defaults()` (make_default when not
  // given), computed once. Text errors end with " at line L column C".
  using DefaultsFn = std::function<Settings()>;
  static base::Result<Settings> from_json_text(std::string_view text, const DefaultsFn& defaults = {});
  static base::Result<Settings> from_json_value(const nlohmann::json& value, const DefaultsFn& defaults = {});

  // Pretty form (the file) and compact form (command replies), keys in declaration order.
  base::Result<std::string> to_pretty_json() const;
  base::Result<std::string> to_compact_json() const;
};

}  // namespace core
