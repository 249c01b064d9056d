#include "core/stream/byte_ring.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

TEST(ByteRing, RoomAndHeldFollowTheWrap) {
  core::ByteRing ring(10);
  EXPECT_EQ(ring.room(100).size(), 10u);
  ring.commit(8);
  ring.consume(6);
  EXPECT_EQ(ring.room(100).size(), 2u);  // contiguous up to the end only
  EXPECT_EQ(ring.room(1).size(), 1u);
  ring.commit(2);
  EXPECT_EQ(ring.room(100).size(), 6u);  // wrapped: up to the oldest byte
  ring.commit(6);
  EXPECT_TRUE(ring.full());
  EXPECT_EQ(ring.room(100).size(), 0u);
  const auto held = ring.held();
  EXPECT_EQ(held[0].size(), 4u);
  EXPECT_EQ(held[1].size(), 6u);
  ring.consume(10);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.held()[0].size() + ring.held()[1].size(), 0u);
}

// Bytes come out in the order they went in, whatever the sizes of puts and takes.
TEST(ByteRing, KeepsOrderAcrossManyWraps) {
  std::mt19937 rng(11);
  core::ByteRing ring(97);
  std::string in, out;
  for (int step = 0; step < 5000; ++step) {
    auto room = ring.room(rng() % 40);
    for (auto& c : room) {
      c = static_cast<char>(rng());
      in.push_back(c);
    }
    ring.commit(room.size());
    const auto held = ring.held();
    std::size_t take = std::min<std::size_t>(rng() % 40, ring.size());
    for (const auto& piece : held) {
      const auto n = std::min(take, piece.size());
      out.append(piece.data(), n);
      ring.consume(n);
      take -= n;
    }
  }
  for (const auto& piece : ring.held()) out.append(piece.data(), piece.size());
  EXPECT_EQ(in.size(), out.size());
  EXPECT_TRUE(in == out);
}

}  // namespace
