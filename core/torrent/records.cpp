/*
 * Turns the engine-neutral TorrentStatusView into a TorrentSnapshot and writes the records as
 * ordered_json, whose keys keep their insertion order. Names and error texts go through UTF-8
 * repair. Negative byte counters become 0, and speeds that are not finite are written as null.
 */
#include "core/torrent/records.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace core {

namespace {

constexpr double kMebibyte = 1048576.0;

const char* state_text(TorrentStatusView::State state) {
  switch (state) {
    case TorrentStatusView::State::initializing: return "initializing";
    case TorrentStatusView::State::live: return "live";
    case TorrentStatusView::State::paused: return "paused";
    case TorrentStatusView::State::error: return "error";
  }
  // Reached only for a State value outside the listed enumerators.
  return "error";
}

// Clamps instead of converting, e.g. -5 gives 0 rather than a huge unsigned value.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// NaN and infinities are written as an explicit null, since JSON has no number for them.
nlohmann::ordered_json finite_or_null(double v) {
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string display_name(TorrentId id, const std::string& name) {
  // An empty name gives "torrent#7" for id 7. Otherwise invalid byte sequences are replaced using
  // the maximal-subpart rule.
  if (name.empty()) return fmt::format("torrent#{}", id);
  return base::replace_invalid_utf8(name, base::Utf8Replacement::maximal_subpart);
}

TorrentSnapshot make_snapshot(TorrentId id, const TorrentStatusView& status) {
  TorrentSnapshot s;
  s.id = id;
  s.name = display_name(id, status.name);
  s.state = state_text(status.state);
  if (!status.error.empty()) s.error = base::replace_invalid_utf8(status.error, base::Utf8Replacement::maximal_subpart);
  s.progress_bytes = non_negative(status.progress_bytes);
  s.total_bytes = non_negative(status.total_bytes);
  s.uploaded_bytes = non_negative(status.uploaded_bytes);
  s.finished = status.finished;
  // For any other state, speeds and peer counts keep their zero defaults. The rates are bytes per
  // second divided by 1048576, e.g. 2097152 gives 2.0.
  if (status.state == TorrentStatusView::State::live) {
    s.download_mbps = static_cast<double>(status.download_rate) / kMebibyte;
    s.upload_mbps = static_cast<double>(status.upload_rate) / kMebibyte;
    // Going through uint64 keeps the low 32 bits, e.g. 4294967297 gives 1 and -1 gives 4294967295.
    s.num_peers = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.peers_known));
    s.num_live_peers = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.peers_connected));
  }
  return s;
}

void sort_by_name(std::vector<TorrentSnapshot>& list) {
  // std::string's < compares bytes, and stable_sort keeps torrents with equal names in their input
  // order.
  std::stable_sort(list.begin(), list.end(),
                   [](const TorrentSnapshot& a, const TorrentSnapshot& b) { return a.name < b.name; });
}

nlohmann::ordered_json to_json(const TorrentSnapshot& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["name"] = s.name;
  j["state"] = s.state;
  // The key is always present; an absent error is written as null.
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
  j["progressBytes"] = s.progress_bytes;
  j["totalBytes"] = s.total_bytes;
  j["uploadedBytes"] = s.uploaded_bytes;
  j["finished"] = s.finished;
  j["downloadMbps"] = finite_or_null(s.download_mbps);
  j["uploadMbps"] = finite_or_null(s.upload_mbps);
  j["numPeers"] = s.num_peers;
  j["numLivePeers"] = s.num_live_peers;
  return j;
}

nlohmann::ordered_json to_json(const TorrentFile& f) {
  nlohmann::ordered_json j;
  j["index"] = f.index;
  j["name"] = f.name;
  j["size"] = f.size;
  j["is_video"] = f.is_video;
  j["stream_url"] = f.stream_url;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<TorrentFile>& files) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& f : files) j.push_back(to_json(f));
  return j;
}

nlohmann::ordered_json to_json(const std::vector<TorrentSnapshot>& list) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& s : list) j.push_back(to_json(s));
  return j;
}

nlohmann::ordered_json to_json(const PreparedTorrent& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["files"] = to_json(p.files);
  return j;
}

}  // namespace core
