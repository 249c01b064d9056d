#include "core/torrent/records.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Records, JsonFormsInTheirFixedKeyOrder) {
  TorrentSnapshot s;
  s.id = 3;
  s.name = "Zeta";
  s.state = "live";
  s.progress_bytes = 10;
  s.total_bytes = 20;
  s.uploaded_bytes = 5;
  s.download_mbps = 1.5;
  s.upload_mbps = 0.25;
  s.num_peers = 7;
  s.num_live_peers = 2;
  EXPECT_EQ(to_json(s).dump(),
            R"({"id":3,"name":"Zeta","state":"live","error":null,"progressBytes":10,"totalBytes":20,)"
            R"("uploadedBytes":5,"finished":false,"downloadMbps":1.5,"uploadMbps":0.25,"numPeers":7,"numLivePeers":2})");

  s.state = "error";
  s.error = "disk full";
  s.download_mbps = std::numeric_limits<double>::infinity();
  s.upload_mbps = 0.0;
  EXPECT_EQ(to_json(s).dump(),
            R"({"id":3,"name":"Zeta","state":"error","error":"disk full","progressBytes":10,"totalBytes":20,)"
            R"("uploadedBytes":5,"finished":false,"downloadMbps":null,"uploadMbps":0.0,"numPeers":7,"numLivePeers":2})");

  const TorrentFile f{1, "Show/ep1.mkv", 500, true, "http://127.0.0.1:5/stream/3/1"};
  EXPECT_EQ(to_json(f).dump(),
            R"({"index":1,"name":"Show/ep1.mkv","size":500,"is_video":true,"stream_url":"http://127.0.0.1:5/stream/3/1"})");
  EXPECT_EQ(to_json(PreparedTorrent{3, "torrent#3", {f}}).dump(),
            R"({"id":3,"name":"torrent#3","files":[{"index":1,"name":"Show/ep1.mkv","size":500,"is_video":true,)"
            R"("stream_url":"http://127.0.0.1:5/stream/3/1"}]})");
  EXPECT_EQ(to_json(std::vector<TorrentSnapshot>{}).dump(), "[]");
}

TEST(Snapshot, LiveFiguresOnlyWhileLive) {
  TorrentStatusView v;
  v.name = "";
  v.download_rate = 1048576 * 2;
  v.upload_rate = 524288;
  v.peers_known = (std::int64_t{1} << 32) + 5;  // cut to the low 32 bits
  v.peers_connected = 3;
  v.progress_bytes = 7;
  v.total_bytes = 9;
  v.finished = false;

  v.state = TorrentStatusView::State::live;
  auto live = make_snapshot(3, v);
  EXPECT_EQ(live.name, "torrent#3");
  EXPECT_EQ(live.state, "live");
  EXPECT_EQ(live.download_mbps, 2.0);
  EXPECT_EQ(live.upload_mbps, 0.5);
  EXPECT_EQ(live.num_peers, 5u);
  EXPECT_EQ(live.num_live_peers, 3u);
  EXPECT_FALSE(live.error.has_value());

  for (auto state : {TorrentStatusView::State::paused, TorrentStatusView::State::initializing,
                     TorrentStatusView::State::error}) {
    v.state = state;
    const auto s = make_snapshot(3, v);
    EXPECT_EQ(s.download_mbps, 0.0);
    EXPECT_EQ(s.upload_mbps, 0.0);
    EXPECT_EQ(s.num_peers, 0u);
    EXPECT_EQ(s.num_live_peers, 0u);
    EXPECT_EQ(s.progress_bytes, 7u);
  }
}

TEST(Snapshot, SortedByNameBytesStable) {
  std::vector<TorrentSnapshot> list;
  for (auto [id, name] : std::vector<std::pair<TorrentId, std::string>>{
           {1, "alpha"}, {2, "Zeta"}, {3, "Zeta"}, {4, "Zet"}, {5, ""}}) {
    TorrentSnapshot s;
    s.id = id;
    s.name = name;
    list.push_back(s);
  }
  sort_by_name(list);
  std::vector<TorrentId> order;
  for (const auto& s : list) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<TorrentId>{5, 4, 2, 3, 1}));
}

}  // namespace
}  // namespace core
