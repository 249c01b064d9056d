// The stream server over the real engine on real sockets: ranges served while the torrent
// downloads, clients that leave while waiting for pieces, torrents removed mid-body.
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/stream/tests/engine_stream_fixture.hpp"

namespace core {
namespace {

using namespace core::testing;
namespace fs = std::filesystem;

// The end is clamped to the vector's size, so a range running past the end gives only the bytes
// that exist. For example, offset 1048000 with length 5000 on a 1 MiB vector gives 576 bytes.
std::string slice(const std::vector<char>& v, std::uint64_t offset, std::uint64_t length) {
  const auto end = std::min<std::uint64_t>(v.size(), offset + length);
  return {v.begin() + static_cast<std::ptrdiff_t>(offset), v.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Reads exactly `n` body bytes of a reply whose head was read (fewer when the connection ends).
std::string read_some_body(HttpProbe& probe, std::uint64_t n) {
  // This reply exists only to carry a Content-Length of n. read_body then takes n bytes and leaves
  // the rest of the real body on the connection.
  RawReply part;
  part.headers = {{"Content-Length", std::to_string(n)}};
  probe.read_body(part);
  return part.body;
}

// Adds a helper for a torrent that can never finish, to test waits on missing pieces.
class StreamEngineTest : public EngineStreamFixture {
 protected:
  // A torrent nobody seeds; `present` bytes of its one file are already on disk, so the
  // pieces under them are there and the rest never comes.
  TorrentId unseeded(std::uint64_t present, std::vector<char>* source_out = nullptr) {
    // The data is written to downloads() before the engine starts and before the torrent is added,
    // so the engine finds those bytes as pieces it already has. With 65536-byte pieces, a present
    // of 4 * 65536 covers exactly pieces 0 to 3.
    const auto source = write_random_file(src() / "ep1.mkv", 1 << 20, 21);
    fs::create_directories(downloads());
    if (present > 0) {
      std::ofstream(downloads() / "ep1.mkv", std::ios::binary).write(source.data(), static_cast<std::streamsize>(present));
    }
    // The engine is started without peers, so no piece past the present bytes can ever arrive.
    start_engine();
    if (source_out) *source_out = source;
    return add(make_torrent(src(), "ep1.mkv", 65536));
  }
};

TEST_F(StreamEngineTest, RangesAtRandomOffsetsMatchTheSourceWhileDownloading) {
  write_random_file(src() / "Show" / "intro.txt", 40000, 3);
  const auto source = write_random_file(src() / "Show" / "ep1.mkv", 6 << 20, 4);
  const auto torrent = make_torrent(src(), "Show", 65536);
  Seeder seeder(512 << 10);
  seeder.seed(torrent, src());
  start_engine(with_peers({seeder.endpoint()}));
  const auto id = add(torrent);
  // The torrent holds two files, so the index of ep1.mkv is looked up by its name.
  std::uint64_t file = 0;
  const auto files = rt_.run(engine_->list_files(id));
  ASSERT_TRUE(files.has_value());
  for (const auto& f : *files) {
    if (f.name == "Show/ep1.mkv") file = f.index;
  }

  // Two clients at once, each asking for ranges over one kept-alive connection.
  auto client = [&](unsigned seed) -> std::string {
    HttpProbe probe(port_);
    if (!probe.connected()) return "not connected";
    std::mt19937 rng(seed);
    for (int i = 0; i < 10; ++i) {
      // The last request always starts 5000 bytes before the end, so every client reads the file's
      // tail.
      const std::uint64_t offset = i == 9 ? source.size() - 5000 : rng() % source.size();
      const std::uint64_t length = 1 + rng() % 150000;
      // A length that runs past the end is clamped. For example, with offset 6286456 and length
      // 150000, last becomes 6291455, the final byte.
      const auto last = std::min<std::uint64_t>(offset + length, source.size()) - 1;
      const auto reply = probe.exchange(get(id, file, fmt::format("Range: bytes={}-{}\r\n", offset, last)));
      if (!reply || !reply->complete) return fmt::format("no complete reply for {}-{}", offset, last);
      if (reply->status != 206) return fmt::format("status {} for {}-{}", reply->status, offset, last);
      if (reply->header("Content-Range") != fmt::format("bytes {}-{}/{}", offset, last, source.size())) {
        return fmt::format("Content-Range {} for {}-{}", reply->header("Content-Range").value_or("none"), offset, last);
      }
      if (reply->body != slice(source, offset, last - offset + 1)) return fmt::format("bytes differ in {}-{}", offset, last);
    }
    // An empty string means all ten ranges matched.
    return "";
  };
  std::string other_failure;
  // The two clients use different seeds and so ask for different ranges. other_failure is read
  // only after join.
  std::thread other([&] { other_failure = client(31); });
  const auto failure = client(32);
  other.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(other_failure, "");
  // Once both clients are done, every piece deadline their reads set must have been released.
  EXPECT_TRUE(eventually([&] { return engine_->held_deadlines(id) == 0; }));
  EXPECT_TRUE(log_->with_message("stream error").empty());
}

TEST_F(StreamEngineTest, AClientLeavingWhileWaitingReleasesTheDeadlinesAndTheServerCarriesOn) {
  // No bytes are on disk, so a body starting at 600000 waits for a piece that never comes.
  const auto id = unseeded(0);
  for (int round = 0; round < 2; ++round) {
    HttpProbe probe(port_);
    ASSERT_TRUE(probe.send(get(id, 0, "Range: bytes=600000-\r\n")));
    const auto head = probe.read_head();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 206);
    // Deadlines held here show the server's read is waiting on the missing piece.
    ASSERT_TRUE(eventually([&] { return engine_->held_deadlines(id) > 0; }));
    probe.close();
    // A second round shows the server still serves and releases after the first client has left.
    EXPECT_TRUE(eventually([&] { return engine_->held_deadlines(id) == 0; })) << "round " << round;
  }
  // The server still answers new connections, and sends the engine's error text for an unknown id.
  HttpProbe unknown(port_);
  const auto reply = unknown.exchange(HttpProbe::get(port_, "/stream/7/0"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "unknown torrent 7");
}

TEST_F(StreamEngineTest, ATorrentRemovedWhileItStreamsEndsTheBodyEarly) {
  constexpr std::uint64_t kPresent = 4 * 65536;
  std::vector<char> source;
  const auto id = unseeded(kPresent, &source);
  HttpProbe probe(port_);
  ASSERT_TRUE(probe.send(get(id, 0)));
  auto head = probe.read_head();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(source.size()));
  // Everything on disk arrives; the body then waits for the first missing piece.
  EXPECT_EQ(read_some_body(probe, kPresent), slice(source, 0, kPresent));
  ASSERT_TRUE(eventually([&] { return engine_->held_deadlines(id) > 0; }));

  // Removing the torrent while the body waits makes the pending read fail.
  ASSERT_TRUE(rt_.run(engine_->remove(id)).has_value());
  // The real head's Content-Length asks for the rest of the body. None comes, and the connection
  // ends.
  probe.read_body(*head);
  EXPECT_FALSE(head->complete);
  EXPECT_EQ(head->body, "");
  EXPECT_TRUE(probe.closed_by_peer());
  // This is checked without eventually: removal has already released the deadlines.
  EXPECT_EQ(engine_->held_deadlines(id), 0u);

  // A fresh request after removal gets the engine's unknown-torrent error as its body.
  HttpProbe after(port_);
  const auto reply = after.exchange(get(id, 0));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, fmt::format("unknown torrent {}", id));
}

}  // namespace
}  // namespace core
