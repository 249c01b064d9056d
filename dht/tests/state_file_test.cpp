// The state file: the exact first dump of a new node, a full round trip, the shapes the
// reader accepts and refuses (inconsistent trees and oversized limits included), and the
// text forms of durations and times.
#include "dht/state_file.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace dht {
namespace {

using namespace std::chrono_literals;

// The time read_state receives as now when restoring.
const Instant t0 = Instant(1000h);
// kContact differs from kOwn only in the last two digits.
const std::string kOwn = "0123456789abcdef0123456789abcdef01234567";
const std::string kContact = "0123456789abcdef0123456789abcdef01234599";
const std::string kHash = "0123400000000000000000000000000000000000";
// The ids bounding the root leaf's whole range.
const std::string kZero(40, '0'), kFull(40, 'f');

Id20 hex(const std::string& s) { return *Id20::from_hex(s); }

// Parses with t0 as the restore time. The round trip below shows restored leaves get this time as
// last_refreshed.
base::Result<DhtSerialize> read(const std::string& text) {
  std::istringstream in(text);
  return read_state(in, t0);
}

// A small valid document; the cases below edit it.
const std::string kDoc =
    R"({"addr":"1.2.3.4:5","table":{"id":")" + kOwn + R"(","size":1,"buckets":{"data":[{"bits":160,"start":")" +
    kZero + R"(","end_inclusive":")" + kFull +
    R"(","data":{"Leaf":{"nodes":[{"id":")" + kContact + R"(","addr":"5.6.7.8:9","status":"Bad"}],"last_refreshed":"3s"}}}],"size":1,"max_size":512}},)"
    R"("peer_store":{"self_id":")" + kOwn +
    R"(","max_remembered_tokens":1000,"max_remembered_peers":1000,"max_distance":"00000fffffffffffffffffffffffffffffffffff",)"
    R"("tokens":[{"token":[1,2,3,4],"node_id":")" + kContact + R"(","addr":"[::1]:5"}],)"
    R"("peers":{")" + kHash + R"(":[{"addr":"1.1.1.1:1","time":"2025-03-01T18:04:05.123Z"}]},"peers_len":1}})";

// Only the first occurrence is replaced. If the pattern is missing, the test fails and the
// document comes back unchanged.
std::string edit(std::string doc, const std::string& from, const std::string& to) {
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

TEST(StateFile, FirstDumpOfANewNode) {
  const Id20 own = hex(kOwn);
  std::string out;
  // The table was created at t0 and is written at t0 + 1.5 s. Leaf refresh times are written as
  // ages, hence "1.5s".
  write_state(out, SocketAddr(boost::asio::ip::make_address_v4("0.0.0.0"), 6881), RoutingTable(own, t0), PeerStore(own),
              t0 + 1500ms);
  // The expected output is compact, with no spaces, and has fixed key order. A new table is a
  // single empty root leaf, and the store has no tokens or peers.
  EXPECT_EQ(out, R"({"addr":"0.0.0.0:6881","table":{"id":")" + kOwn +
                     R"(","size":0,"buckets":{"data":[{"bits":160,"start":")" + kZero + R"(","end_inclusive":")" + kFull +
                     R"(","data":{"Leaf":{"nodes":[],"last_refreshed":"1.5s"}}}],"size":0,"max_size":512}},)"
                     R"("peer_store":{"self_id":")" + kOwn +
                     R"(","max_remembered_tokens":1000,"max_remembered_peers":1000,"max_distance":"00000fffffffffffffffffffffffffffffffffff",)"
                     R"("tokens":[],"peers":{},"peers_len":0}})");
}

TEST(StateFile, ContactsAreWrittenWithStatusAndAges) {
  RoutingTable table(hex(kOwn), t0);
  table.add_node(hex(kContact), SocketAddr(boost::asio::ip::make_address_v6("::1"), 7), t0);
  auto* n = table.buckets().get_mut(hex(kContact), false, t0);
  n->last_request = t0;
  n->last_response = t0 + 10s;  // after "now": counts as zero
  std::string out;
  // The request at t0 is 2.5 s old, written as 2 s and 500000000 ns. The response lies after now
  // and is written as zero age, and the contact counts as Good.
  write_state(out, SocketAddr(), table, PeerStore(hex(kOwn)), t0 + 2500ms);
  EXPECT_NE(out.find(R"({"id":")" + kContact + R"(","addr":"[::1]:7","status":"Good",)"
                     R"("last_request_ago":{"secs":2,"nanos":500000000},"last_response_ago":{"secs":0,"nanos":0},"errors_in_a_row":0})"),
            std::string::npos)
      << out;
}

TEST(StateFile, RoundTripKeepsWhatTheNodeRestores) {
  const Id20 own = hex(kOwn);
  RoutingTable table(own, t0);
  for (int i = 0; i < 40; ++i) {
    Id20 id = own;
    // Each i flips a different (byte, bit) pair, so all 40 ids are distinct and sit at various
    // depths from the own id. The port i keeps the addresses apart too.
    id.bytes[i % 20] ^= static_cast<std::uint8_t>(0x80 >> (i % 8));
    table.add_node(id, SocketAddr(boost::asio::ip::make_address_v4("10.0.0.1"), static_cast<std::uint16_t>(i)), t0);
  }
  // The contact closest to the own id is made Bad with five errors. The round trip drops this
  // state.
  auto* any = table.buckets().get_mut(table.sorted_by_distance_from(own, t0)[0]->id, false, t0);
  any->last_request = t0;
  any->errors_in_a_row = 5;
  PeerStore store(own);
  // A constant random source makes the generated tokens reproducible.
  const auto random = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 7); };
  const SocketAddr sender(boost::asio::ip::make_address_v4("9.9.9.9"), 99);
  const Token token = store.gen_token_for(own, sender, random);
  // A second token for an IPv6 sender, so both address families are written and read back.
  store.gen_token_for(own, SocketAddr(boost::asio::ip::make_address_v6("fe80::1"), 1), random);
  // A time with nanoseconds, to check that the peer's time survives the RFC 3339 text.
  const UtcTime when = UtcTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1).time_since_epoch() + 123456789ns);
  // Storing succeeds only because the token generated for this sender is presented.
  ASSERT_TRUE(store.store_peer({own, 0, hex(kHash), 6881, std::string(token.begin(), token.end())}, sender, when));

  std::string out;
  const SocketAddr addr(boost::asio::ip::make_address_v4("0.0.0.0"), 41000);
  // Written one second after the table's creation.
  write_state(out, addr, table, store, t0 + 1s);
  auto r = read(out);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->addr, addr);
  EXPECT_EQ(r->table.id(), own);
  EXPECT_EQ(r->table.size(), table.size());
  EXPECT_EQ(r->table.buckets().size(), table.buckets().size());
  EXPECT_EQ(r->table.buckets().max_size(), 512u);
  ASSERT_EQ(r->table.buckets().data().size(), table.buckets().data().size());
  for (std::size_t i = 0; i < table.buckets().data().size(); ++i) {
    const auto& a = table.buckets().data()[i];
    const auto& b = r->table.buckets().data()[i];
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end_inclusive, b.end_inclusive);
    ASSERT_EQ(a.data.index(), b.data.index());
    if (const auto* leaf = std::get_if<LeafBucket>(&b.data)) {
      // Every restored leaf gets the time passed to read_state as last_refreshed, whatever age was
      // written.
      EXPECT_EQ(leaf->last_refreshed, t0);
      const auto& written = std::get<LeafBucket>(a.data).nodes;
      ASSERT_EQ(leaf->nodes.size(), written.size());
      for (std::size_t k = 0; k < written.size(); ++k) {
        // Only id and address come back: the restored contact is Unknown until heard from.
        EXPECT_EQ(leaf->nodes[k], (RoutingTableNode{written[k].id, written[k].addr}));
      }
    }
  }
  ASSERT_TRUE(r->peer_store.has_value());
  const auto& s = *r->peer_store;
  EXPECT_EQ(s.self_id(), own);
  EXPECT_EQ(s.tokens(), store.tokens());
  EXPECT_EQ(s.peers(), store.peers());
  EXPECT_EQ(s.peers_len(), 1u);
  // The distance limit comes back equal to the default.
  EXPECT_EQ(s.max_distance(), PeerStore::default_max_distance());
}

TEST(StateFile, AcceptedShapes) {
  struct Case {
    const char* name;
    std::string doc;
    bool has_store;
    std::size_t peers_len;
  };
  // The single peer list of kDoc, reused to append a second list under the same info hash.
  const std::string two_lists = R"(")" + kHash + R"(":[{"addr":"1.1.1.1:1","time":"2025-03-01T18:04:05.123Z"}])";
  // Upper-case hex is accepted for ids. A null or absent peer_store yields no store. Unknown keys
  // are skipped whatever they hold. peers_len is recomputed rather than trusted. last_refreshed
  // may be missing. A repeated info hash keeps the later list, so 2 peers are counted.
  const Case cases[] = {
      {"as written", kDoc, true, 1},
      {"upper-case id", edit(kDoc, kOwn, "0123456789ABCDEF0123456789ABCDEF01234567"), true, 1},
      {"peer_store null", kDoc.substr(0, kDoc.find(R"("peer_store")")) + R"("peer_store":null})", false, 0},
      {"no peer_store", kDoc.substr(0, kDoc.find(R"(,"peer_store")")) + "}", false, 0},
      {"unknown keys with nested values", edit(kDoc, R"("bits":160,)", R"("bits":160,"x":[{"y":[[[]]]},null,true,-1.5e3,"\u00e9\ud83d\ude00"],)"), true, 1},
      {"peers_len wrong", edit(kDoc, R"("peers_len":1)", R"("peers_len":77)"), true, 1},
      {"peers_len missing", edit(kDoc, R"(,"peers_len":1)", ""), true, 1},
      {"leaf without last_refreshed", edit(kDoc, R"(,"last_refreshed":"3s")", ""), true, 1},
      {"white space", edit(edit(kDoc, R"({"addr":)", " \n\t{ \"addr\" : "), R"("1.2.3.4:5")", "\"1.2.3.4:5\"\r\n") + " \n", true, 1},
      {"info hash twice: the later list wins",
       edit(kDoc, two_lists, two_lists + R"(,")" + kHash + R"(":[{"addr":"2.2.2.2:2","time":"2025-03-01T18:04:05Z"},{"addr":"3.3.3.3:3","time":"2025-03-01T18:04:05Z"}])"),
       true, 2},
      {"time with an offset", edit(kDoc, "18:04:05.123Z", "20:04:05+02:00"), true, 1},
  };
  for (const auto& c : cases) {
    auto r = read(c.doc);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    ASSERT_EQ(r->peer_store.has_value(), c.has_store) << c.name;
    if (c.has_store) {
      EXPECT_EQ(r->peer_store->peers_len(), c.peers_len) << c.name;
    }
    EXPECT_EQ(r->table.id(), hex(kOwn)) << c.name;
  }
  auto offset = read(edit(kDoc, "18:04:05.123Z", "20:04:05+02:00"));
  // The time with a +02:00 offset is kept as the UTC instant, printed without a fraction since it
  // has none.
  EXPECT_EQ(format_rfc3339(offset->peer_store->peers().begin()->second[0].time), "2025-03-01T18:04:05Z");
}

TEST(StateFile, TokenListLongerThanItsLimitIsRestoredWhole) {
  std::string tokens;
  // Five copies of one token record.
  for (int i = 0; i < 5; ++i) tokens += std::string(i ? "," : "") + R"({"token":[1,2,3,4],"node_id":")" + kContact + R"(","addr":"1.2.3.4:5"})";
  // The limit drops to 3 while the list holds 5.
  auto r = read(edit(edit(kDoc, R"("max_remembered_tokens":1000)", R"("max_remembered_tokens":3)"),
                     R"({"token":[1,2,3,4],"node_id":")" + kContact + R"(","addr":"[::1]:5"})", tokens));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto& store = *r->peer_store;
  // Restoring does not trim the list to its limit.
  EXPECT_EQ(store.tokens().size(), 5u);
  // After one more token is generated the count stays at five, neither growing nor cut back to
  // three.
  store.gen_token_for(hex(kOwn), SocketAddr(), [](std::span<std::uint8_t>) {});
  EXPECT_EQ(store.tokens().size(), 5u);
}

TEST(StateFile, RefusedShapes) {
  const std::string leaf_nodes = R"("nodes":[{"id":")" + kContact + R"(","addr":"5.6.7.8:9","status":"Bad"}],)";
  std::string nine = "[";
  // Nine contacts differing from the own id only in the last two digits all belong in the root
  // leaf, one more than a leaf may hold.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"id":")" + kOwn.substr(0, 38) + "0" + std::to_string(i) + R"(","addr":"1.1.1.1:1"})";
  nine += "]";
  // Swaps the root entry's Leaf data for the given JSON text.
  const auto with_root = [&](const std::string& root_data) {
    return edit(kDoc, R"("data":{"Leaf":{"nodes":[{"id":")" + kContact + R"(","addr":"5.6.7.8:9","status":"Bad"}],"last_refreshed":"3s"}})",
                R"("data":)" + root_data);
  };
  struct Case {
    const char* name;
    std::string doc;
    std::string error;  // the message starts with this
  };
  // The messages follow serde_json's wording. Shape errors are caught while parsing. The tree
  // rules (positions, cycles, sizes, contacts per leaf, where splits may happen) are checked after
  // parsing. The table and token limits are capped at 8192 and 16000.
  const Case cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", "missing field `addr` at line 1 column 2"},
      {"not JSON", "dht", "expected value at line 1 column 0"},
      {"trailing text", kDoc + "x", "trailing characters at line 1"},
      {"id of 39 digits", edit(kDoc, kOwn, kOwn.substr(1)), "invalid id: expected 40 hexadecimal digits"},
      {"id of 41 digits", edit(kDoc, kOwn, kOwn + "0"), "invalid id: expected 40 hexadecimal digits"},
      {"id not hex", edit(kDoc, kOwn, "x" + kOwn.substr(1)), "invalid id: expected 40 hexadecimal digits"},
      {"stored peer on IPv6", edit(kDoc, "1.1.1.1:1", "[::1]:1"), "invalid socket address: expected IPv4"},
      {"bad address", edit(kDoc, "1.2.3.4:5", "1.2.3.4"), "invalid socket address syntax"},
      {"bad time", edit(kDoc, "2025-03-01T18", "2025-13-01T18"), "invalid RFC 3339 date and time"},
      {"leaf without nodes", edit(kDoc, leaf_nodes, ""), "missing field `nodes`"},
      {"key twice", edit(kDoc, R"("size":1,)", R"("size":1,"size":1,)"), "duplicate field `size`"},
      {"negative number", edit(kDoc, R"("size":1,)", R"("size":-1,)"), "invalid value: integer `-1`, expected u64"},
      {"fraction", edit(kDoc, R"("size":1,)", R"("size":1.0,)"), "invalid type: floating point `1.0`, expected u64"},
      {"bits beyond u8", edit(kDoc, R"("bits":160)", R"("bits":256)"), "invalid value: integer `256`, expected u8"},
      {"number as text", edit(kDoc, R"("bits":160)", R"("bits":"160")"), "invalid type: string, expected u8"},
      {"table as array", edit(kDoc, R"("table":{)", R"("table":[{)"), "invalid type: sequence, expected struct RoutingTable"},
      {"variant as plain string", with_root(R"("LeftRight")"), "invalid type: string, expected enum BucketTreeNodeData"},
      {"unknown variant", with_root(R"({"Node":[]})"), "unknown variant `Node`, expected `Leaf` or `LeftRight`"},
      {"two variants", with_root(R"({"LeftRight":[1,2],"Leaf":{"nodes":[]}})"), "expected a single variant"},
      {"LeftRight with one number", with_root(R"({"LeftRight":[1]})"), "invalid length 1, expected tuple variant BucketTreeNodeData::LeftRight with 2 elements"},
      {"LeftRight with three numbers", with_root(R"({"LeftRight":[1,2,3]})"), "invalid length 3, expected tuple variant BucketTreeNodeData::LeftRight with 2 elements"},
      {"position out of range", with_root(R"({"LeftRight":[1,2]})"), "inconsistent routing table: a bucket position is out of range or reused"},
      {"cycle", edit(with_root(R"({"LeftRight":[0,0]})"), R"("size":1,"max_size")", R"("size":0,"max_size")"), "inconsistent routing table..."},
      {"nine contacts in a leaf", edit(kDoc, R"([{"id":")" + kContact + R"(","addr":"5.6.7.8:9","status":"Bad"}])", nine), "a bucket holds more than 8 contacts"},
      {"tree size disagrees", edit(kDoc, R"("size":1,"max_size")", R"("size":2,"max_size")"), "inconsistent routing table: the tree's size differs from its number of contacts"},
      {"table size limit far beyond", edit(kDoc, R"("max_size":512)", R"("max_size":1000000)"), "limit 1000000 is beyond the accepted 8192"},
      {"token limit far beyond", edit(kDoc, R"("max_remembered_tokens":1000)", R"("max_remembered_tokens":4000000000)"), "limit 4000000000 is beyond the accepted 16000"},
      {"token of 3 bytes", edit(kDoc, "[1,2,3,4]", "[1,2,3]"), "invalid length 3, expected an array of 4 bytes"},
      {"token byte 256", edit(kDoc, "[1,2,3,4]", "[1,2,3,256]"), "invalid value: integer `256`, expected u8"},
      {"deep nesting in a skipped key", edit(kDoc, R"("bits":160,)", R"("x":)" + std::string(100000, '[') + ","), "recursion limit exceeded"},
      {"unterminated string", R"({"addr":"1.2)", "EOF while parsing a string"},
      {"lone surrogate", edit(kDoc, R"("status":"Bad")", R"("status":"\udc00")"), "lone leading surrogate in hex escape"},
      {"split far from the own id",
       edit(with_root(R"({"LeftRight":[1,2]}},{"bits":159,"start":")" + kZero + R"(","end_inclusive":"7fffffffffffffffffffffffffffffffffffffff","data":{"Leaf":{"nodes":[]}}},)"
                      R"({"bits":159,"start":"8000000000000000000000000000000000000000","end_inclusive":")" + kFull + R"(","data":{"LeftRight":[3,4]}},)"
                      R"({"bits":158,"start":"8000000000000000000000000000000000000000","end_inclusive":"bfffffffffffffffffffffffffffffffffffffff","data":{"Leaf":{"nodes":[]}}},)"
                      R"({"bits":158,"start":"c000000000000000000000000000000000000000","end_inclusive":")" + kFull + R"(","data":{"Leaf":{"nodes":[]}})"),
            R"("size":1,"max_size")", R"("size":0,"max_size")"),
       "inconsistent routing table: a bucket is split that may not be"},
  };
  for (const auto& c : cases) {
    auto r = read(c.doc);
    ASSERT_FALSE(r.has_value()) << c.name;
    const auto& msg = r.error().message();
    // A trailing "..." marks a message where only the text before it must match.
    const std::string want = c.error.ends_with("...") ? c.error.substr(0, c.error.size() - 3) : c.error;
    EXPECT_TRUE(msg.starts_with(want)) << c.name << ": " << msg;
  }
}

// Durations pick the largest unit from ns, µs, ms and s that fits and drop trailing fraction
// zeros. Negative durations print as 0ns.
TEST(TimeText, DurationsAndDateTimes) {
  const std::pair<std::chrono::nanoseconds, const char*> durations[] = {
      {0ns, "0ns"}, {17ns, "17ns"}, {999ns, "999ns"}, {1000ns, "1\u00b5s"}, {1500ns, "1.5\u00b5s"},
      {1500us, "1.5ms"}, {3s, "3s"}, {12'345'678'901ns, "12.345678901s"}, {-5s, "0ns"}, {900'000'000'001ns, "900.000000001s"},
  };
  // For example, 1500 ns is at least 1000 ns, so it prints in µs as 1.5, with no trailing zeros.
  for (const auto& [d, text] : durations) EXPECT_EQ(format_duration(d), text);

  // Builds 2025-03-01T18:04:05 UTC plus the given nanoseconds.
  const auto at = [](int ms_frac_ns) {
    return UtcTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1).time_since_epoch() + 18h + 4min + 5s +
                   std::chrono::nanoseconds(ms_frac_ns));
  };
  // The fraction takes 3, 6 or 9 digits, whichever is the fewest that show it exactly. So 100 ns
  // needs all nine.
  const std::pair<int, const char*> times[] = {
      {0, "2025-03-01T18:04:05Z"},
      {123'000'000, "2025-03-01T18:04:05.123Z"},
      {123'456'000, "2025-03-01T18:04:05.123456Z"},
      {123'456'789, "2025-03-01T18:04:05.123456789Z"},
      {100, "2025-03-01T18:04:05.000000100Z"},
  };
  for (const auto& [frac, text] : times) {
    EXPECT_EQ(format_rfc3339(at(frac)), text);
    // Each printed form parses back to the same instant.
    EXPECT_EQ(parse_rfc3339(text), at(frac)) << text;
  }
  // The +01:30 offset is subtracted, giving 18:04:05.123 UTC.
  EXPECT_EQ(parse_rfc3339("2025-03-01T19:34:05.123+01:30"), at(123'000'000));
  // Lower-case t and z are accepted.
  EXPECT_EQ(parse_rfc3339("2025-03-01t18:04:05z"), at(0));
  // Refused: no offset, an impossible day, a space instead of T, hour 24, an empty fraction, an
  // offset without a colon, year 9999, empty text and trailing text.
  for (const char* bad : {"2025-03-01T18:04:05", "2025-02-30T18:04:05Z", "2025-03-01 18:04:05Z", "2025-03-01T24:00:00Z",
                          "2025-03-01T18:04:05.Z", "2025-03-01T18:04:05+0100", "9999-01-01T00:00:00Z", "", "2025-03-01T18:04:05Zx"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace dht
