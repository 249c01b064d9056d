// The records the page reads about torrents (TorrentSnapshot, TorrentFile, PreparedTorrent),
// how a snapshot is made from the engine's status, and their JSON forms in fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

using TorrentId = std::uint64_t;

struct TorrentFile {
  std::uint64_t index = 0;
  std::string name;  // relative path, valid UTF-8
  std::uint64_t size = 0;
  bool is_video = false;
  std::string stream_url;

  friend bool operator==(const TorrentFile&, const TorrentFile&) = default;
};

struct TorrentSnapshot {
  TorrentId id = 0;
  std::string name;
  std::string state;  // "initializing", "live", "paused" or "error"
  std::optional<std::string> error;
  std::uint64_t progress_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t uploaded_bytes = 0;
  bool finished = false;
  double download_mbps = 0.0;
  double upload_mbps = 0.0;
  std::uint32_t num_peers = 0;
  std::uint32_t num_live_peers = 0;
};

struct PreparedTorrent {
  TorrentId id = 0;
  std::string name;
  std::vector<TorrentFile> files;
};

// What the snapshot needs of the engine's status, engine-neutral.
struct TorrentStatusView {
  enum class State { initializing, live, paused, error };
  State state = State::initializing;
  std::string name;
  std::string error;  // empty: none
  std::int64_t progress_bytes = 0;
  std::int64_t total_bytes = 0;
  std::int64_t uploaded_bytes = 0;
  bool finished = false;
  std::int64_t download_rate = 0;  // bytes per second
  std::int64_t upload_rate = 0;
  std::int64_t peers_known = 0;
  std::int64_t peers_connected = 0;
};

// The torrent's display name: its own, else "torrent#{id}".
std::string display_name(TorrentId id, const std::string& name);

// Speeds and peer counts only while live; counters cut to their low 32 bits.
TorrentSnapshot make_snapshot(TorrentId id, const TorrentStatusView& status);

// Sorted by name, comparing bytes; equal names keep their order.
void sort_by_name(std::vector<TorrentSnapshot>& list);

nlohmann::ordered_json to_json(const TorrentSnapshot& snapshot);
nlohmann::ordered_json to_json(const TorrentFile& file);
nlohmann::ordered_json to_json(const PreparedTorrent& prepared);
nlohmann::ordered_json to_json(const std::vector<TorrentFile>& files);
nlohmann::ordered_json to_json(const std::vector<TorrentSnapshot>& list);

}  // namespace core
