// Throws a few hundred thousand mutated datagrams at the decoder: none may crash it (this
// test also runs built with AddressSanitizer and UBSan), and whatever decodes must survive
// an encode/decode round trip unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dht/bprotocol.hpp"

namespace dht {
namespace {

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(DHT_FIXTURES_DIR)) {
    if (entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out.push_back(bytes.str());
  }
  const Id20 id = Id20::filled(7);
  const Message made[] = {
      {AnnouncePeer{id, 1, id, 6881, "tokn"}, "aa"},
      {Response{std::vector<CompactPeerInfo>{{{{1, 2, 3, 4}, 5}}}, id,
                CompactNodeInfo{{{id, {{9, 9, 9, 9}, 9}}, {id, {{8, 8, 8, 8}, 8}}}}, std::string("tk")},
       "bb", std::string("v"), SocketAddrV4{{1, 1, 1, 1}, 1}},
      {ErrorDescription{201, "oops"}, "cc"},
      {FindNodeRequest{id, id}, "dd"},
  };
  for (const auto& m : made) {
    std::string bytes;
    (void)serialize_message(bytes, m);
    out.push_back(bytes);
  }
  return out;
}

// One random change: flip, insert, delete, truncate, repeat a slice, splice in a bencode
// token, or join with another seed.
std::string mutate(std::string s, const std::vector<std::string>& pool, std::mt19937& rng) {
  static const char* kTokens[] = {"d", "l", "e", "i", "i-0e", "i99999999999999999999e", "0:",
                                  "20:", "99999:", "1:q", "1:y", "1:e", "2:ip", "ld", "de"};
  const auto pick = [&rng](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int rounds = pick(2) == 0 ? 1 : 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1: s.insert(at, 1, static_cast<char>(pick(256))); break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + pick(8));
        break;
      case 3: s.resize(at); break;
      case 4:
        if (at < s.size()) s.insert(pick(s.size()), s.substr(at, 1 + pick(16)));
        break;
      case 5: s.insert(at, kTokens[pick(std::size(kTokens))]); break;
      default: {
        const auto& other = pool[pick(pool.size())];
        s = s.substr(0, at) + other.substr(pick(other.size() + 1));
      }
    }
  }
  return s;
}

TEST(DecoderMutation, MutatedDatagramsNeverCrashAndDecodedOnesRoundTrip) {
  const auto pool = seeds();
  ASSERT_FALSE(pool.empty());
  std::mt19937 rng(20261217);
  constexpr int kDatagrams = 300000;
  // A bound on the run, not a speed check: a slow machine just tests fewer datagrams.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int decoded = 0, tried = 0;
  for (; tried < kDatagrams; ++tried) {
    if (tried % 4096 == 0 && std::chrono::steady_clock::now() > deadline) break;
    const std::string datagram = mutate(pool[tried % pool.size()], pool, rng);
    auto m = deserialize_message(datagram);
    if (!m) {
      EXPECT_FALSE(m.error().message().empty());
      continue;
    }
    ++decoded;
    std::string again;
    ASSERT_TRUE(serialize_message(again, *m).has_value());
    auto round = deserialize_message(again);
    ASSERT_TRUE(round.has_value()) << round.error().message();
    ASSERT_EQ(*round, *m);
  }
  EXPECT_GT(tried, 10000);
  EXPECT_GT(decoded, 0);
  std::printf("mutated datagrams: %d tried, %d decoded\n", tried, decoded);
}

// A datagram of nested openings as large as the framer reads, in every container position.
TEST(DecoderMutation, DeepNestingIsRefused) {
  for (const std::string prefix : {"", "d", "d3:foo", "d1:a", "d1:rd2:idl", "d1:el"}) {
    for (const char open : {'l', 'd'}) {
      const std::string datagram = prefix + std::string(16384 - prefix.size(), open);
      EXPECT_FALSE(deserialize_message(datagram).has_value()) << prefix << open;
    }
  }
}

}  // namespace
}  // namespace dht
