#include <random>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/torrent/tests/swarm.hpp"

namespace core {
namespace {

using namespace core::testing;
namespace fs = std::filesystem;

// Reads `length` bytes at `offset` (fewer at the end of the file).
asio::awaitable<base::Result<std::vector<char>>> read_range(FileStream& stream, std::uint64_t offset, std::size_t length) {
  if (auto sought = stream.seek(offset); !sought) co_return std::move(sought).error();
  std::vector<char> out;
  std::array<char, 4096> chunk;
  while (out.size() < length) {
    const auto want = std::min(chunk.size(), length - out.size());
    auto n = co_await stream.read(std::span(chunk.data(), want));
    if (!n) co_return std::move(n).error();
    if (*n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return out;
}

std::vector<char> slice(const std::vector<char>& v, std::uint64_t offset, std::size_t length) {
  const auto end = std::min<std::uint64_t>(v.size(), offset + length);
  return {v.begin() + static_cast<std::ptrdiff_t>(offset), v.begin() + static_cast<std::ptrdiff_t>(end)};
}

class FileStreamTest : public ::testing::Test {
 protected:
  fs::path src() const { return dir_ / "src"; }
  fs::path downloads() const { return dir_ / "downloads"; }
  fs::path state() const { return dir_ / "torvex"; }

  // A torrent nobody seeds: its pieces never arrive.
  std::pair<std::shared_ptr<TorrentEngine>, TorrentId> unseeded(EngineOptions options = test_options()) {
    write_random_file(src() / "Show" / "intro.txt", 30000, 1);
    write_random_file(src() / "Show" / "ep1.mkv", 1 << 20, 2);
    auto engine = rt_.start(state(), test_settings(downloads()), std::move(options));
    auto added = rt_.run(engine->add_bytes(make_torrent(src(), "Show", 16384)));
    if (!added) throw std::runtime_error(added.error().alternate());
    return {engine, added->id};
  }

  TempDir dir_;
  Runtime rt_;
};

TEST_F(FileStreamTest, RangesAtRandomOffsetsMatchTheSourceWhileDownloading) {
  write_random_file(src() / "Show" / "intro.txt", 40000, 3);
  const auto source = write_random_file(src() / "Show" / "ep1.mkv", 6 << 20, 4);
  const auto torrent = make_torrent(src(), "Show", 65536);
  Seeder seeder(2 << 20);
  seeder.seed(torrent, src());
  auto options = test_options();
  options.peer_discovery = std::make_shared<FixedPeers>(std::vector{seeder.endpoint()});
  auto engine = rt_.start(state(), test_settings(downloads()), options);
  const auto id = rt_.run(engine->add_bytes(torrent))->id;
  const auto info = engine->describe(id, 1);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->path, "Show/ep1.mkv");
  EXPECT_EQ(info->size, source.size());

  // Two readers of the same file at once, each with its own positions.
  auto reader = [&](unsigned seed) -> asio::awaitable<base::Result<int>> {
    auto stream = engine->open(id, 1);
    if (!stream) co_return std::move(stream).error();
    std::mt19937 rng(seed);
    int checked = 0;
    for (int i = 0; i < 12; ++i) {
      const std::uint64_t offset = rng() % source.size();
      const std::size_t length = 1 + rng() % 150000;
      auto got = co_await read_range(**stream, offset, length);
      if (!got) co_return std::move(got).error();
      if (*got != slice(source, offset, length)) co_return base::Error(fmt::format("mismatch at {}+{}", offset, length));
      ++checked;
    }
    auto tail = co_await read_range(**stream, source.size() - 1, 10);
    if (!tail || *tail != slice(source, source.size() - 1, 1)) co_return base::Error("last byte");
    co_return checked;
  };
  auto first = rt_.launch(reader(11));
  const auto second = rt_.run(reader(12));
  ASSERT_TRUE(second.has_value()) << second.error().alternate();
  const auto first_result = first.get();
  ASSERT_TRUE(first_result.has_value()) << first_result.error().alternate();
  EXPECT_EQ(*first_result, 12);
}

TEST_F(FileStreamTest, CloseWhileWaitingEndsTheReadAndReleasesItsDeadlines) {
  auto [engine, id] = unseeded();
  auto waiting = engine->open(id, 1);  // Show/ep1.mkv
  auto other = engine->open(id, 1);
  ASSERT_TRUE(waiting.has_value() && other.has_value());
  auto read_one = [](FileStream& s, std::uint64_t at) -> asio::awaitable<base::Result<std::vector<char>>> {
    co_return co_await read_range(s, at, 100);
  };
  auto pending = rt_.launch(read_one(**waiting, 600000));
  auto pending_other = rt_.launch(read_one(**other, 600000));
  ASSERT_TRUE(eventually([&] { return engine->held_deadlines(id) > 0; }));
  const auto held = engine->held_deadlines(id);

  (*waiting)->close();
  const auto ended = pending.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "stream closed");
  EXPECT_EQ(engine->held_deadlines(id), held);  // the other reader still wants the same pieces

  (*other)->close();
  EXPECT_FALSE(pending_other.get().has_value());
  EXPECT_EQ(engine->held_deadlines(id), 0u);
  (*other)->close();  // closing twice is harmless
}

TEST_F(FileStreamTest, ARemovedTorrentFailsAPendingRead) {
  auto [engine, id] = unseeded();
  auto stream = engine->open(id, 1);
  ASSERT_TRUE(stream.has_value());
  auto pending = rt_.launch(read_range(**stream, 0, 100));
  ASSERT_TRUE(eventually([&] { return engine->held_deadlines(id) > 0; }));
  ASSERT_TRUE(rt_.run(engine->remove(id)).has_value());
  const auto ended = pending.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "the torrent was removed");
  EXPECT_EQ(engine->held_deadlines(id), 0u);
}

TEST_F(FileStreamTest, AMissingPieceWaitIsBoundedAndSeekReleasesTheOldWindow) {
  auto options = test_options();
  options.piece_wait_limit = std::chrono::seconds(1);
  auto [engine, id] = unseeded(options);
  auto stream = engine->open(id, 1);
  const auto read = rt_.run(read_range(**stream, 0, 10));
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message().starts_with("timed out waiting for piece"));
  EXPECT_GT(engine->held_deadlines(id), 0u);
  ASSERT_TRUE((*stream)->seek(500000).has_value());
  EXPECT_EQ(engine->held_deadlines(id), 0u);
}

TEST_F(FileStreamTest, ACompleteFileReadsWholeAndErrorsNameTheirCause) {
  const auto intro = write_random_file(src() / "Show" / "intro.txt", 30000, 5);
  const auto source = write_random_file(src() / "Show" / "ep1.mkv", 300001, 6);
  write_random_file(src() / "Show" / "empty.nfo", 0, 7);
  fs::create_directories(downloads());
  fs::copy(src() / "Show", downloads() / "Show");
  auto engine = rt_.start(state(), test_settings(downloads()));
  const auto prepared = rt_.run(engine->add_bytes(make_torrent(src(), "Show", 16384)));
  ASSERT_TRUE(prepared.has_value());
  const auto id = prepared->id;
  std::uint64_t ep1 = 0, empty = 0;
  for (const auto& f : prepared->files) {
    if (f.name == "Show/ep1.mkv") ep1 = f.index;
    if (f.name == "Show/empty.nfo") empty = f.index;
  }

  auto stream = engine->open(id, ep1);
  EXPECT_EQ(rt_.run(read_range(**stream, 0, source.size() + 10)).value(), source);
  EXPECT_EQ(rt_.run(read_range(**stream, 250000, 100)).value(), slice(source, 250000, 100));
  EXPECT_EQ(rt_.run(read_range(**stream, source.size(), 10)).value(), std::vector<char>{});
  EXPECT_FALSE((*stream)->seek(source.size() + 1).has_value());
  if (empty != ep1) {
    EXPECT_EQ(engine->describe(id, empty)->size, 0u);
  }

  struct Miss {
    std::uint64_t id, index;
    std::string message;
  };
  const Miss misses[] = {{7, 0, "unknown torrent 7"}, {id, 99, "unknown file index 99"}};
  for (const auto& m : misses) {
    EXPECT_EQ(engine->describe(m.id, m.index).error().message(), m.message);
    EXPECT_EQ(engine->open(m.id, m.index).error().message(), m.message);
  }
  (*stream)->close();
  EXPECT_EQ(rt_.run((*stream)->read(std::span<char>())).error().message(), "stream closed");
}

// A cold read in the middle of the file gets its piece among the first ones downloaded, not
// after pieces picked elsewhere. The seeder connects once the reader waits, so the order
// does not hang on which comes first.
TEST_F(FileStreamTest, AColdReadMidFileDownloadsFewOtherPiecesFirst) {
  constexpr int kPiece = 256 * 1024;
  const auto source = write_random_file(src() / "Show" / "ep1.mkv", 64 * kPiece, 10);
  const auto torrent = make_torrent(src(), "Show", kPiece);
  Seeder seeder(4 << 20);
  seeder.seed(torrent, src());
  auto engine = rt_.start(state(), test_settings(downloads()));
  const auto id = rt_.run(engine->add_bytes(torrent))->id;
  auto stream = engine->open(id, 0);
  ASSERT_TRUE(stream.has_value());
  const std::uint64_t middle = source.size() / 2 + 1000;
  auto pending = rt_.launch(read_range(**stream, middle, 100));
  ASSERT_TRUE(eventually([&] { return engine->held_deadlines(id) > 0; }));
  seeder.session().get_torrents().at(0).connect_peer({asio::ip::make_address("127.0.0.1"), engine->listen_port()});
  const auto got = pending.get();
  ASSERT_TRUE(got.has_value()) << got.error().alternate();
  EXPECT_TRUE(*got == slice(source, middle, 100));
  const auto downloaded = engine->require_handle(id)->status().total_payload_download;
  EXPECT_LE(downloaded, 8 * kPiece) << "bytes downloaded before the first byte";
}

// Sequential reads run a piece ahead of the position; seeks onto, past and behind the piece
// being read ahead must still give exactly the file's bytes.
TEST_F(FileStreamTest, ReadsAcrossPiecesAndSeeksAroundTheReadAheadStayByteExact) {
  constexpr std::uint64_t kPiece = 16384;
  write_random_file(src() / "Show" / "intro.txt", 30000, 8);
  const auto source = write_random_file(src() / "Show" / "ep1.mkv", 40 * kPiece + 123, 9);
  fs::create_directories(downloads());
  fs::copy(src() / "Show", downloads() / "Show");
  auto engine = rt_.start(state(), test_settings(downloads()));
  const auto prepared = rt_.run(engine->add_bytes(make_torrent(src(), "Show", kPiece)));
  ASSERT_TRUE(prepared.has_value());
  auto stream = engine->open(prepared->id, 1);
  ASSERT_TRUE(stream.has_value());

  struct Step {
    std::uint64_t offset;
    std::size_t length;
  };
  // intro.txt shifts ep1.mkv, so file offsets do not sit on piece boundaries.
  const Step steps[] = {
      {0, 5 * kPiece + 7},         // several pieces in one go
      {5 * kPiece + 7, 100},       // on from where it stopped
      {6 * kPiece, 3 * kPiece},    // onto the piece being read ahead, and on
      {kPiece, 10},                // back behind it
      {20 * kPiece - 3, 6},        // across a boundary after a jump
      {source.size() - 5, 10},     // the last piece, nothing after it
      {2, source.size()},          // the whole file again
  };
  for (const auto& step : steps) {
    const auto got = rt_.run(read_range(**stream, step.offset, step.length));
    ASSERT_TRUE(got.has_value()) << step.offset << ": " << got.error().alternate();
    EXPECT_TRUE(*got == slice(source, step.offset, step.length)) << "at " << step.offset << "+" << step.length;
  }
}

}  // namespace
}  // namespace core
