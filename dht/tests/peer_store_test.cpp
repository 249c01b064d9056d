// The peer store: tokens bound to node id and address, the distance limit, implied ports,
// the token and peer capacities, and the expiry of peers that stop announcing.
#include "dht/peer_store.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace dht {
namespace {

using namespace std::chrono_literals;

// kSelf ends in zero bytes, so near_hash(i) lies at XOR distance exactly i from it.
const Id20 kSelf = *Id20::from_hex("abcde00000000000000000000000000000000000");
const Id20 kNode = Id20::filled(0x11);
// A fixed instant, so the minute offsets in the expiry checks give the same result on every run.
const UtcTime kNow = UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2).time_since_epoch());
// Parses the text with boost::asio::ip::make_address, so "::1" yields an IPv6 sender.
SocketAddr addr(const char* ip, std::uint16_t port) { return {boost::asio::ip::make_address(ip), port}; }
const SocketAddr kSender = addr("10.1.2.3", 4000);

// Replaces the last two bytes with i in big-endian order: i = 258 sets byte 18 to 1 and byte 19 to
// 2. Distinct i below 65536 give distinct hashes, all near kSelf.
Id20 near_hash(int i) {
  Id20 h = kSelf;
  h.bytes[19] = static_cast<std::uint8_t>(i);
  h.bytes[18] = static_cast<std::uint8_t>(i >> 8);
  return h;
}

// A random source that counts, so every token differs and is known to the test.
RandomFill counting() {
  // Copies of the function share one counter through the shared_ptr. Each call increments it and
  // fills the buffer with its four little-endian bytes repeated: the third call writes 03 00 00 00
  // 03 00 ...
  return [n = std::make_shared<std::uint32_t>(0)](std::span<std::uint8_t> out) {
    ++*n;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(*n >> (8 * (i % 4)));
  };
}

// AnnouncePeer carries its token as a string, so the token's bytes are copied into one.
std::string bytes(const Token& t) { return {t.begin(), t.end()}; }

// By default the announce comes from kNode for port 6881 with implied_port 0, so the stated port
// is used.
AnnouncePeer announce(const Token& token, const Id20& info_hash, std::uint16_t port = 6881, std::uint8_t implied = 0) {
  return {kNode, implied, info_hash, port, bytes(token)};
}

TEST(PeerStore, StoresAnnouncesWithAMatchingToken) {
  PeerStore store(kSelf);
  const auto random = counting();
  EXPECT_TRUE(store.get_for_info_hash(near_hash(1), kNow).empty());
  const Token t = store.gen_token_for(kNode, kSender, random);
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(1)), kSender, kNow));
  // The same peer announced again keeps one entry and takes the newer time.
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(1)), kSender, kNow + 1min));  // renews only
  EXPECT_EQ(store.peers_len(), 1u);
  EXPECT_EQ(store.peers().at(near_hash(1))[0].time, kNow + 1min);
  // The token is not used up by an announce and still works for a second info hash.
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(2)), kSender, kNow));  // the token serves again
  EXPECT_EQ(store.get_for_info_hash(near_hash(1), kNow), (std::vector<SocketAddrV4>{{{10, 1, 2, 3}, 6881}}));
  EXPECT_EQ(store.peers_len(), 2u);
}

// With implied_port 1 the stored port is the sender's 4000 and the stated 7000 is ignored. The two
// announces therefore store two distinct peers for the same hash.
TEST(PeerStore, PortIsTheSourcePortOnlyWhenImplied) {
  PeerStore store(kSelf);
  const Token t = store.gen_token_for(kNode, kSender, counting());
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(1), 7000, 1), kSender, kNow));
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(1), 7000, 0), kSender, kNow));
  EXPECT_EQ(store.get_for_info_hash(near_hash(1), kNow),
            (std::vector<SocketAddrV4>{{{10, 1, 2, 3}, 4000}, {{10, 1, 2, 3}, 7000}}));
}

TEST(PeerStore, RefusalsAndTheirReasons) {
  PeerStore store(kSelf);
  const Token t = store.gen_token_for(kNode, kSender, counting());
  // XOR with the default maximum puts farthest_ok at exactly the limit, and the last case shows
  // that is still accepted. Flipping bit 19 in set_bit's numbering takes too_far beyond the limit.
  Id20 farthest_ok = kSelf ^ PeerStore::default_max_distance();
  Id20 too_far = kSelf;
  too_far.set_bit(19, !too_far.bit(19));
  const auto with_token = [&](std::string token) {
    auto a = announce(t, near_hash(1));
    a.token = std::move(token);
    return a;
  };
  const auto from_other_node = [&] {
    auto a = announce(t, near_hash(1));
    a.id = Id20::filled(0x22);
    return a;
  };
  struct Case {
    const char* name;
    AnnouncePeer announce;
    SocketAddr sender;
    const char* refusal;  // null: accepted
  };
  // The order of the cases shows the order of the checks. An IPv6 sender is refused first, even
  // with a far hash and bad token. The distance is checked before the token, and the token must
  // match node id, address and port with its full length.
  const Case cases[] = {
      {"IPv6 sender, far hash, bad token", with_token("x"), addr("::1", 4000), "peer store: IPv6 not supported"},
      {"far hash, bad token", [&] { auto a = with_token("x"); a.info_hash = too_far; return a; }(), kSender,
       "peer store: info_hash too far to store"},
      {"other UDP port", announce(t, near_hash(1)), addr("10.1.2.3", 4001), "peer store: can't find this token / addr combination"},
      {"other node id", from_other_node(), kSender, "peer store: can't find this token / addr combination"},
      {"3-byte token", with_token(bytes(t).substr(0, 3)), kSender, "peer store: can't find this token / addr combination"},
      {"5-byte token", with_token(bytes(t) + "x"), kSender, "peer store: can't find this token / addr combination"},
      {"distance exactly the limit", announce(t, farthest_ok), kSender, nullptr},
  };
  for (const auto& c : cases) {
    // Each case gets a new capture, so exactly one trace line under the store's target is expected
    // for each refusal.
    testing::ScopedLogCapture log;
    EXPECT_EQ(store.store_peer(c.announce, c.sender, kNow), c.refusal == nullptr) << c.name;
    const auto lines = log.take();
    if (c.refusal) {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0].message, c.refusal) << c.name;
      EXPECT_EQ(lines[0].target, "torvex_dht::peer_store");
      EXPECT_EQ(lines[0].level, base::log::Level::trace);
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
  }
}

// After 1001 tokens only the newest 1000 are kept. The first token is dropped, and the second, now
// the oldest kept, still works.
TEST(PeerStore, KeepsTheNewest1000Tokens) {
  PeerStore store(kSelf);
  const auto random = counting();
  const Token first = store.gen_token_for(kNode, kSender, random);
  const Token second = store.gen_token_for(kNode, kSender, random);
  for (int i = 0; i < 999; ++i) store.gen_token_for(kNode, kSender, random);
  EXPECT_EQ(store.tokens().size(), 1000u);
  EXPECT_FALSE(store.store_peer(announce(first, near_hash(1)), kSender, kNow));
  EXPECT_TRUE(store.store_peer(announce(second, near_hash(1)), kSender, kNow));
}

// The 1000 peers are spread over three hashes, each with its own port, which fills the store.
TEST(PeerStore, CapacityRefusesNewPeersUntilOldOnesExpire) {
  PeerStore store(kSelf);
  const Token t = store.gen_token_for(kNode, kSender, counting());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(store.store_peer(announce(t, near_hash(i % 3), static_cast<std::uint16_t>(1000 + i)), kSender, kNow));
  }
  EXPECT_EQ(store.peers_len(), 1000u);
  const auto later = kNow + 29min;
  testing::ScopedLogCapture log;
  // At capacity a new peer is refused whether or not its info hash is already known.
  EXPECT_FALSE(store.store_peer(announce(t, near_hash(0), 9), kSender, later));  // known info hash
  EXPECT_FALSE(store.store_peer(announce(t, near_hash(7), 9), kSender, later));  // new info hash
  const auto lines = log.take();
  // Both refusals log; only the second message is checked.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "peer store: out of capacity");
  // A peer already stored may renew even when full; its time moves to kNow + 29min.
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(0), 1000), kSender, later));  // refresh is allowed

  // 30 minutes after their last announce peers are gone, and room is made for newcomers.
  const auto expiry = kNow + 30min;
  // At kNow + 30min every peer announced at kNow has expired. Only the renewed peer and the
  // newcomer remain, which gives the count of 2.
  EXPECT_TRUE(store.store_peer(announce(t, near_hash(7), 9), kSender, expiry));
  EXPECT_EQ(store.peers_len(), 2u);
  EXPECT_EQ(store.get_for_info_hash(near_hash(0), expiry), (std::vector<SocketAddrV4>{{{10, 1, 2, 3}, 1000}}));
  EXPECT_TRUE(store.get_for_info_hash(near_hash(1), expiry).empty());
  // The renewed peer lasts until 30 minutes after its renewal: still there at 58 minutes and gone
  // at 59.
  EXPECT_EQ(store.get_for_info_hash(near_hash(0), kNow + 58min).size(), 1u);
  EXPECT_TRUE(store.get_for_info_hash(near_hash(0), kNow + 59min).empty());
}

}  // namespace
}  // namespace dht
