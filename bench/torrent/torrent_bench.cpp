// Times the engine's registry work: from add_bytes to the prepared torrent for a 1 GiB torrent
// whose data is already complete on disk (a full check of it), and list_all over 100 torrents;
// then a reader's first byte from a cold torrent (one loopback seeder) at 0 and at 50 %.
// Run by hand: build/bench/torrent/torrent_bench [size in MiB, default 1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <fstream>

#include <fmt/format.h>

#include "core/torrent/tests/swarm.hpp"

namespace {

using namespace core::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes `mib` MiB of cheap pseudo-random data.
void write_big_file(const fs::path& path, std::size_t mib) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  TempDir dir;
  Runtime rt;
  const auto src = dir / "src";
  const auto downloads = dir / "downloads";

  write_big_file(src / "big.mkv", mib);
  fs::create_directories(downloads);
  fs::create_hard_link(src / "big.mkv", downloads / "big.mkv");
  auto t0 = Clock::now();
  const auto big = make_torrent(src, "big.mkv", 1 << 20);
  fmt::print("made a {} MiB torrent in {:.0f} ms\n", mib, ms_since(t0));

  auto settings = test_settings(downloads);
  settings.upload_enabled = false;
  auto engine = rt.start(dir / "torvex", settings);
  t0 = Clock::now();
  auto prepared = rt.run(engine->add_bytes(big));
  if (!prepared) {
    fmt::print("add failed: {}\n", prepared.error().alternate());
    return 1;
  }
  const double add_ms = ms_since(t0);
  const auto stats = rt.run(engine->stats(prepared->id));
  fmt::print("add_bytes -> PreparedTorrent, {} MiB complete on disk (page cache warm): {:.0f} ms ({:.0f} MiB/s checked), finished={}\n",
             mib, add_ms, static_cast<double>(mib) / (add_ms / 1000.0), stats && stats->finished);

  for (int i = 0; i < 99; ++i) {
    const auto name = fmt::format("small-{:03}.mkv", i);
    write_random_file(src / name, 16384, static_cast<unsigned>(i));
    if (!rt.run(engine->add_bytes(make_torrent(src, name, 16384)))) return 1;
  }
  constexpr int kRounds = 50;
  std::size_t listed = 0;
  t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) listed = rt.run(engine->list_all()).size();
  fmt::print("list_all with {} torrents: {:.2f} ms per call (mean of {})\n", listed, ms_since(t0) / kRounds, kRounds);

  // A cold torrent: the first byte at an offset, and how much was downloaded by then.
  Seeder seeder;
  auto options = test_options();
  options.peer_discovery = std::make_shared<FixedPeers>(std::vector{seeder.endpoint()});
  auto reader = rt.start(dir / "torvex-cold", test_settings(dir / "cold"), options);
  constexpr int kPiece = 1 << 20;
  for (const double fraction : {0.0, 0.5}) {
    const auto name = fmt::format("cold-{}.mkv", static_cast<int>(fraction * 100));
    write_big_file(src / name, 512);
    const auto torrent = make_torrent(src, name, kPiece);
    seeder.seed(torrent, src);
    t0 = Clock::now();
    auto added = rt.run(reader->add_bytes(torrent));
    if (!added) return 1;
    const double ready_ms = ms_since(t0);
    auto stream = reader->open(added->id, 0);
    if (!stream) return 1;
    const std::uint64_t offset = static_cast<std::uint64_t>(fraction * (512 << 20));
    auto first_byte = [&]() -> boost::asio::awaitable<base::Result<std::size_t>> {
      if (auto sought = (*stream)->seek(offset); !sought) co_return std::move(sought).error();
      std::array<char, 4096> chunk;
      co_return co_await (*stream)->read(chunk);
    };
    const auto got = rt.run(first_byte());
    const double first_ms = ms_since(t0);
    const auto st = rt.run(reader->stats(added->id));
    if (!got || !st) return 1;
    fmt::print("cold 512 MiB torrent, first byte at {:.0f} %: {:.0f} ms after add_bytes ({:.0f} ms of it the add), "
               "{:.1f} pieces of 1 MiB downloaded by then\n",
               fraction * 100, first_ms, ready_ms, static_cast<double>(st->progress_bytes) / kPiece);
    (*stream)->close();
    // Gone before the next run, so it does not compete for the link and the disk.
    if (!rt.run(reader->remove_with_files(added->id))) return 1;
  }
  return 0;
}
