// The KRPC codec against exact encodings, every decoder error text, what real nodes send
// (captured datagrams) and the leniencies that interoperation needs.
#include "dht/bprotocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dht/debug_text.hpp"

namespace dht {
namespace {

// Node ids and info hashes must be exactly 20 bytes, so id_of is only called on 20-byte strings
// such as kA and kB.
const std::string kA(20, 'a');
const std::string kB(20, 'b');
Id20 id_of(const std::string& s) { return *Id20::from_bytes(s); }
// Builds an IPv4 socket address from four octets and a port.
SocketAddrV4 v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return {{a, b, c, d}, port};
}
// The test records a failure if serialization reports an error, then still returns whatever bytes
// were appended.
std::string encode(const Message& m) {
  std::string out;
  EXPECT_TRUE(serialize_message(out, m).has_value());
  return out;
}
// Gives the bencode byte-string form, length then colon then bytes: str("ab") is "2:ab", and
// str(kA) is "20:" followed by twenty 'a's.
std::string str(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

// The expected texts show dict keys in sorted byte order at both levels. The top level runs a, q,
// t, y, and the arguments run id, implied_port, info_hash, port, token. An optional field that is
// empty is written nowhere.
TEST(Bprotocol, EncodesKeysInOrderAndLeavesAbsentFieldsOut) {
  struct Case {
    const char* name;
    Message message;
    std::string expected;
  };
  // Compact node info takes 26 bytes per node: a 20-byte id, 4 address octets and a big-endian
  // port. Here 0x1ae1 is 6881 and 0x0050 is 80, so two nodes make the 52 bytes that "5:nodes52:"
  // announces.
  const std::string two_nodes = kA + std::string("\x01\x02\x03\x04\x1a\xe1", 6) + kB +
                                std::string("\x05\x06\x07\x08\x00\x50", 6);
  const Case cases[] = {
      {"ping", {PingRequest{id_of(kA)}, "tt"}, "d1:ad2:id" + str(kA) + "e1:q4:ping1:t2:tt1:y1:qe"},
      {"find_node reply",
       {Response{std::nullopt, id_of(kA), CompactNodeInfo{{{id_of(kA), v4(1, 2, 3, 4, 6881)}, {id_of(kB), v4(5, 6, 7, 8, 80)}}}},
        "tt"},
       "d1:rd2:id" + str(kA) + "5:nodes52:" + two_nodes + "e1:t2:tt1:y1:re"},
      {"announce_peer",
       {AnnouncePeer{id_of(kA), 1, id_of(kB), 6881, "tok"}, "tt"},
       "d1:ad2:id" + str(kA) + "12:implied_porti1e9:info_hash" + str(kB) +
           "4:porti6881e5:token3:toke1:q13:announce_peer1:t2:tt1:y1:qe"},
      {"error with version and ip",
       {ErrorDescription{201, "Generic Error"}, "t", std::string("LT"), v4(127, 0, 0, 1, 1)},
       "d1:eli201e13:Generic Errore2:ip6:" + std::string("\x7f\x00\x00\x01\x00\x01", 6) + "1:t1:t1:v2:LT1:y1:ee"},
      {"get_peers reply with empty values and token",
       {Response{std::vector<CompactPeerInfo>{}, id_of(kA), std::nullopt, std::string("xy")}, "t"},
       "d1:rd2:id" + str(kA) + "5:token2:xy6:valueslee1:t1:t1:y1:re"},
  };
  // The case name is streamed into the failure so a mismatch says which message broke.
  for (const auto& c : cases) EXPECT_EQ(encode(c.message), c.expected) << c.name;
}

// Each message uses edge values that must survive decoding. These include an empty transaction id,
// 0xff and NUL bytes, port 65535, port 0 with an empty token, and an empty node list that is
// distinct from an absent one. The lowest i32 code is written as -2147483647 - 1 because the
// literal 2147483648 does not fit in int.
TEST(Bprotocol, EveryMessageRoundTrips) {
  const Message messages[] = {
      {PingRequest{id_of(kA)}, ""},
      {FindNodeRequest{id_of(kA), id_of(kB)}, std::string(10, '\xff'), std::string("v1")},
      {GetPeersRequest{id_of(kB), id_of(kA)}, std::string("\x00\x01", 2), std::nullopt, v4(10, 0, 0, 1, 65535)},
      {AnnouncePeer{id_of(kA), 0, id_of(kB), 0, ""}, "aa"},
      {Response{std::vector<CompactPeerInfo>{{v4(1, 1, 1, 1, 1)}, {v4(2, 2, 2, 2, 2)}}, id_of(kA),
                CompactNodeInfo{}, std::string("\0\0", 2)},
       "rr", std::string("ver"), v4(9, 9, 9, 9, 9)},
      {Response{std::nullopt, id_of(kB), std::nullopt, std::nullopt}, "rr"},
      {ErrorDescription{-2147483647 - 1, ""}, "ee"},
  };
  // Decoding the encoder's own output must give back an equal Message; debug_string names the
  // message when it does not.
  for (const auto& m : messages) {
    auto decoded = deserialize_message(encode(m));
    ASSERT_TRUE(decoded.has_value()) << debug_string(m) << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, m) << debug_string(m);
  }
}

struct Bad {
  std::string input;
  std::string error;  // exact text, or a prefix when it ends with "..."
};

TEST(Bprotocol, RefusesMalformedDatagramsWithTheirTexts) {
  const std::string ping_a = "1:ad2:id" + str(kA) + "e";
  const std::string nested(16000, 'l');
  // The cases also pin down the order of the checks. A missing `t` is reported before trailing
  // bytes, and a dict with both `t` and `y` reports the 3 extra bytes after it. The nesting cases
  // fill 16000 bytes of 'l' past a key, well beyond the 32-level limit. The 31 opened and 31
  // closed lists stay within that limit, so the bad byte after them is what gets reported.
  const Bad cases[] = {
      {"", "expected bencode dict"},
      {"le", "expected bencode dict"},
      {"i5e", "expected bencode dict"},
      {"de", "missing field `y`"},
      {"d1:y1:qe", "missing field `t`"},
      {"d1:y1:re" "xyz", "missing field `t`"},
      {"d1:t2:aa1:y1:e1:eli1e1:xee" "abc", "deserialized successfully, but 3 bytes remaining"},
      {"d1:t1:a1:t1:b1:y1:qe", "duplicate field `t`"},
      {"d1:t1:a1:y1:Qe", "invalid value: byte array, expected \"q\", \"e\" or \"r\" bencode string"},
      {"d1:t1:a1:y2:qqe", "invalid value: byte array, expected \"q\", \"e\" or \"r\" bencode string"},
      {"d1:eli1ee1:t1:a1:y1:ee", "invalid length 1, expected a list [i32, string]"},
      {"d1:elee1:t1:a1:y1:ee", "invalid length 0, expected a list [i32, string]"},
      {"d1:eli1e1:x1:ye1:t1:a1:y1:ee", "invalid length 3, expected a list [i32, string]"},
      {"d1:eli2147483648e1:xe1:t1:a1:y1:ee", "invalid value: integer `2147483648`, expected i32"},
      {"d1:t1:a1:vi1e1:y1:re", "invalid type: integer, expected a byte string"},
      {"d1:rd2:id" + str(kA) + "5:nodes27:" + std::string(27, 'n') + "e1:t1:a1:y1:re",
       "invalid length 27, expected compact node info with length multiple of 26"},
      {"d" + ping_a + "1:q3:foo1:t1:a1:y1:qe", "unsupported method \"foo\""},
      {"d" + ping_a + "1:q4:PING1:t1:a1:y1:qe", "unsupported method \"PING\""},
      {"d1:q4:ping1:t1:a1:y1:qe",
       "cannot deserialize message as request, expected exactly \"a\" and \"q\" to be set. Message: "
       "RawMessage { message_type: Request, transaction_id: \"a\", error: None, response: None, "
       "method_name: Some(\"ping\"), arguments: None, version: None, ip: None }"},
      {"d" + ping_a + "1:eli1e1:xe1:q4:ping1:t1:a1:y1:qe", "cannot deserialize message as request..."},
      {"d" + ping_a + "1:rd2:id" + str(kA) + "e1:t1:a1:y1:re", "cannot deserialize message as response..."},
      {"d1:t1:a1:y1:ee", "cannot deserialize message as error..."},
      {"d1:a" + std::string("d2:id19:") + std::string(19, 'x') + "e1:q4:ping1:t1:a1:y1:qe",
       "invalid length 19, expected 20 bytes"},
      {"d1:ad2:id" + str(kA) + "e1:q9:find_node1:t1:a1:y1:qe", "missing field `target`"},
      {"d1:ad2:id" + str(kA) + "12:implied_porti256e9:info_hash" + str(kB) +
           "4:porti1e5:token1:xe1:q13:announce_peer1:t1:a1:y1:qe",
       "invalid value: integer `256`, expected u8"},
      {"d1:ad2:id" + str(kA) + "9:info_hash" + str(kB) + "4:porti65536e5:token1:xe1:q13:announce_peer1:t1:a1:y1:qe",
       "invalid value: integer `65536`, expected u16"},
      {"d1:ad2:id" + str(kA) + "9:info_hash" + str(kB) + "4:porti-1e5:token1:xe1:q13:announce_peer1:t1:a1:y1:qe",
       "invalid value: integer `-1`, expected u16"},
      {"d1:ad2:id" + str(kA) + "9:info_hash" + str(kB) + "5:token1:xe1:q13:announce_peer1:t1:a1:y1:qe",
       "missing field `port`"},
      {"d1:a" "le" "1:q4:ping1:t1:a1:y1:qe", "expected bencode dict"},
      {"d1:rd5:token1:xe1:t1:a1:y1:re", "missing field `id`"},
      {"d1:rd2:id" + str(kA) + "2:id" + str(kA) + "e1:t1:a1:y1:re", "duplicate field `id`"},
      // Malformed bencode anywhere, skipped values included.
      {"d1:e", "unexpected end of bencode input"},
      {"d1:t1:a1:y1:r3:fooi-0ee", "invalid bencode integer..."},
      {"d1:t1:a1:y1:r3:fooi03ee", "invalid bencode integer..."},
      {"d1:t1:a1:y1:r3:fooiee", "invalid bencode integer..."},
      {"d1:t1:a1:y1:r3:fooi9223372036854775808ee", "bencode integer out of range..."},
      {"d1:t1:a1:y1:r3:foo03:abce", "invalid bencode string length..."},
      {"d1:t1:a1:y1:r3:foo9:abce", "unexpected end of bencode input"},
      {"d1:t1:a1:y1:r3:food1:xe", "invalid type: end of list or dict, expected a value"},
      {"d1:t1:a1:y1:r3:food1:x", "unexpected end of bencode input"},
      {"d1:t1:a1:y1:r3:foodi1e1:xee", "invalid type: integer, expected a dict key"},
      {"d3:foo" + nested, "bencode nested deeper than 32 levels"},
      {"d1:t1:a1:y1:r3:foo" + std::string(31, 'l') + std::string(31, 'e') + "x", "invalid bencode byte..."},
  };
  // ASSERT_FALSE stops at the first input that decodes, because reading its error would be
  // meaningless.
  for (const auto& c : cases) {
    auto r = deserialize_message(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    const auto& msg = r.error().message();
    // A trailing "..." is stripped and only that prefix is compared. For "invalid bencode
    // integer..." the first 23 characters of the message must match, and the rest, such as a
    // position, may vary.
    if (c.error.ends_with("...")) {
      EXPECT_EQ(msg.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << c.input;
    } else {
      EXPECT_EQ(msg, c.error) << c.input;
    }
  }
}

// Each case is a leniency that decoding must keep. A reply may carry a stray "q", and an error may
// carry a stray "r". A missing implied_port becomes 0. values entries that are not 6-byte strings
// are skipped. An ip of any length but 6 is dropped, and unknown keys with nested values are
// skipped.
TEST(Bprotocol, AcceptsWhatRealNodesSend) {
  const std::string id = "2:id" + str(kA);
  struct Good {
    const char* name;
    std::string input;
    MessageKind kind;
    std::optional<SocketAddrV4> ip;
  };
  // The kind expected for a reply that carries nothing but the responder's id.
  const Response bare{std::nullopt, id_of(kA), std::nullopt, std::nullopt};
  const Good cases[] = {
      {"reply with q", "d1:q4:ping1:rd" + id + "e1:t1:a1:y1:re", bare, std::nullopt},
      {"error reply with r", "d1:eli203e3:bade1:rd" + id + "e1:t1:a1:y1:ee", ErrorDescription{203, "bad"}, std::nullopt},
      {"announce_peer without implied_port",
       "d1:ad" + id + "9:info_hash" + str(kB) + "4:porti80e5:token2:tke1:q13:announce_peer1:t1:a1:y1:qe",
       AnnouncePeer{id_of(kA), 0, id_of(kB), 80, "tk"}, std::nullopt},
      {"values with malformed entries",
       "d1:rd" + id + "6:valuesl6:" + std::string("\x01\x02\x03\x04\x00\x50", 6) + "18:" + std::string(18, 'v') +
           "i5e6:" + std::string("\x05\x06\x07\x08\x00\x51", 6) + "ee1:t1:a1:y1:re",
       Response{std::vector<CompactPeerInfo>{{v4(1, 2, 3, 4, 80)}, {v4(5, 6, 7, 8, 81)}}, id_of(kA), std::nullopt, std::nullopt},
       std::nullopt},
      {"ip of 18 bytes", "d2:ip18:" + std::string(18, 'i') + "1:rd" + id + "e1:t1:a1:y1:re", bare, std::nullopt},
      {"ip of 4 bytes", "d2:ip4:abcd1:rd" + id + "e1:t1:a1:y1:re", bare, std::nullopt},
      {"ip of 6 bytes", "d2:ip6:" + std::string("\x7f\x00\x00\x01\x1a\xe1", 6) + "1:rd" + id + "e1:t1:a1:y1:re", bare, v4(127, 0, 0, 1, 6881)},
      {"empty nodes", "d1:rd" + id + "5:nodes0:e1:t1:a1:y1:re",
       Response{std::nullopt, id_of(kA), CompactNodeInfo{}, std::nullopt}, std::nullopt},
      {"unknown keys with nested values",
       "d1:ad" + id + "4:seedi1e3:xyzld1:ali1eeeee5:extrad1:xl" + std::string(20, 'l') + std::string(20, 'e') +
           "ee1:q4:ping1:t1:a1:y1:qe",
       PingRequest{id_of(kA)}, std::nullopt},
  };
  // Only the decoded kind and ip are compared; transaction id and version are not checked here.
  for (const auto& c : cases) {
    auto r = deserialize_message(c.input);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->kind, c.kind) << c.name << ": " << debug_string(r->kind);
    EXPECT_EQ(r->ip, c.ip) << c.name;
  }
}

// Reads each .bin file in the fixtures directory as one raw datagram. The file's stem tells which
// kind it must decode to.
TEST(Bprotocol, DecodesDatagramsCapturedFromOtherNodes) {
  const std::filesystem::path dir = DHT_FIXTURES_DIR;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string name = entry.path().stem().string();
    auto m = deserialize_message(bytes.str());
    ASSERT_TRUE(m.has_value()) << name << ": " << m.error().message();
    ++count;
    // Checks the variant index only when the file name contains the given part, so a name matching
    // none of the parts is checked only for decoding and round trip.
    const auto expect_kind = [&](const char* part, std::size_t index) {
      if (name.find(part) != std::string::npos) {
        EXPECT_EQ(m->kind.index(), index) << name;
      }
    };
    // The indices the test expects for MessageKind's alternatives: error 0, get_peers 1, find_node
    // 2, reply 3, ping 4, announce_peer 5.
    expect_kind("query_ping", 4);
    expect_kind("query_find_node", 2);
    expect_kind("query_get_peers", 1);
    expect_kind("query_announce_peer", 5);
    expect_kind("reply_", 3);
    expect_kind("error_", 0);
    if (name == "aria2_query_announce_peer") {
      EXPECT_EQ(std::get<AnnouncePeer>(m->kind).implied_port, 0);  // aria2 leaves it out
    }
    // What we decoded encodes to something that decodes to the same message.
    auto again = deserialize_message(encode(*m));
    ASSERT_TRUE(again.has_value()) << name;
    EXPECT_EQ(*again, *m) << name;
  }
  // Requiring at least ten fixtures makes an empty or wrong directory fail instead of passing with
  // no datagrams checked.
  EXPECT_GE(count, 10);
}

// Fixes the exact debug text. Ids are shown in hex, and each node is shown as address=id. Absent
// optionals print as None, and present ones print as Some(...).
TEST(Bprotocol, DebugRenderings) {
  const Message m{Response{std::vector<CompactPeerInfo>{{v4(1, 2, 3, 4, 5)}}, Id20::filled(0xab),
                           CompactNodeInfo{{{Id20::filled(0x01), v4(9, 8, 7, 6, 5)}}}, std::nullopt},
                  std::string("\xff\x07", 2), std::nullopt, v4(127, 0, 0, 1, 80)};
  // The transaction id is not printable text, so it is shown as its length and hex bytes.
  EXPECT_EQ(debug_string(m),
            "Message { kind: Response { values: Some([1.2.3.4:5]), id: " +
                Id20::filled(0xab).to_hex() + ", nodes: Some([9.8.7.6:5=" + Id20::filled(0x01).to_hex() +
                "]), token: None }, transaction_id: <2 bytes, 0xff07>, version: None, ip: Some(127.0.0.1:80) }");
  // Each pair maps an input to debug_bytes output. All-zero bytes are reported as such, and valid
  // UTF-8 is quoted with escapes. Other short input is shown in hex, and 21 bytes give only a
  // length.
  const std::pair<std::string, std::string> bytes[] = {
      {"", ""},
      {std::string(3, '\0'), "<3 bytes, all zeroes>"},
      {"a\"b\n", "\"a\\\"b\\n\""},
      {"\xff\x01", "<2 bytes, 0xff01>"},
      {std::string(21, '\xff'), "<21 bytes>"},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xed\xa0\x80", "<3 bytes, 0xeda080>"},  // a surrogate is not UTF-8
  };
  for (const auto& [in, out] : bytes) EXPECT_EQ(debug_bytes(in), out);
}

}  // namespace
}  // namespace dht
