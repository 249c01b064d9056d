// The user's settings record and its file "settings.json": defaults (with the download-folder
// probe), the strict JSON reader, the pretty and compact writers, validation, load and save.
// Who holds the record in force, and under which lock, is the caller's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

  // The record read from `path`, or the default record when it cannot be read or parsed.
  static Settings load_or_default(const std::filesystem::path& path);

  // Writes the record to `path` atomically (temporary file, fsync, rename; mode 0600).
  base::Result<void> save(const std::filesystem::path& path) const;

  // Checks bt_port and the proxy pair; the first failing check's message.
  base::Result<void> validate() const;

  // The strict readers: JSON text (the file) and an already parsed value (a command argument).
  static base::Result<Settings> from_json_text(std::string_view text);
  static base::Result<Settings> from_json_value(const nlohmann::json& value);

  // Pretty form (the file) and compact form (command replies), keys in declaration order.
  base::Result<std::string> to_pretty_json() const;
  base::Result<std::string> to_compact_json() const;
};

}  // namespace core
