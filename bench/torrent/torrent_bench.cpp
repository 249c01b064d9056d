// Times the engine's registry work: from add_bytes to the prepared torrent for a 1 GiB torrent
// whose data is already complete on disk (a full check of it), and list_all over 100 torrents.
// Run by hand: build/bench/torrent/torrent_bench [size in MiB, default 1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  return 0;
}
