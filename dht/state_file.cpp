/*
 * Serialises the routing table and peer store to JSON and reads them back. Reading uses a
 * streaming JsonReader with small combinators that check each field and bound every array as it is
 * read. Routing-table times are written relative to the caller's now, and reading skips them, so
 * restored contacts have no exchange times and leaves count as refreshed at load time. Peer times
 * are absolute RFC 3339. read_state ends by running RoutingTable::check, so a table with a broken
 * shape is refused as a whole.
 */
#include "dht/state_file.hpp"

#include <fmt/format.h>

#include <iterator>
#include <span>

#include "dht/json_reader.hpp"

namespace dht {

using base::Error;
using base::Result;

namespace {

// ---- writing ----------------------------------------------------------------------------

void write_ago(std::string& out, std::string_view key, const std::optional<Instant>& t, Instant now) {
  // Absent times are omitted entirely. The leading comma works because id, addr and status are
  // always written first.
  if (!t) return;
  // The count is split at 1'000'000'000 into secs and nanos. For example, 2'500'000'000 becomes
  // secs 2 and nanos 500'000'000.
  const auto ago = elapsed(*t, now);
  fmt::format_to(std::back_inserter(out), ",\"{}\":{{\"secs\":{},\"nanos\":{}}}", key,
                 ago.count() / 1'000'000'000, ago.count() % 1'000'000'000);
}

void write_contact(std::string& out, const RoutingTableNode& n, Instant now) {
  // Status is written for readers of the file only. read_contact accepts just id and addr and
  // skips the other keys.
  fmt::format_to(std::back_inserter(out), "{{\"id\":\"{}\",\"addr\":\"{}\",\"status\":\"{}\"",
                 n.id.to_hex(), to_string(n.addr), to_string(n.status(now)));
  write_ago(out, "last_request_ago", n.last_request, now);
  write_ago(out, "last_response_ago", n.last_response, now);
  write_ago(out, "last_query_ago", n.last_query, now);
  fmt::format_to(std::back_inserter(out), ",\"errors_in_a_row\":{}}}", n.errors_in_a_row);
}

void write_bucket(std::string& out, const BucketTreeNode& b, Instant now) {
  fmt::format_to(std::back_inserter(out), "{{\"bits\":{},\"start\":\"{}\",\"end_inclusive\":\"{}\",\"data\":",
                 b.bits, b.start.to_hex(), b.end_inclusive.to_hex());
  if (const auto* lr = std::get_if<LeftRight>(&b.data)) {
    // The doubled braces emit "}}", which closes the data object and then the bucket.
    fmt::format_to(std::back_inserter(out), "{{\"LeftRight\":[{},{}]}}}}", lr->left, lr->right);
    return;
  }
  const auto& leaf = std::get<LeafBucket>(b.data);
  out += "{\"Leaf\":{\"nodes\":[";
  for (std::size_t i = 0; i < leaf.nodes.size(); ++i) {
    if (i > 0) out += ',';
    write_contact(out, leaf.nodes[i], now);
  }
  // The six braces emit "}}}", which closes the Leaf object, the data object and the bucket.
  // last_refreshed is written as a duration ago, and read_leaf does not read it back.
  fmt::format_to(std::back_inserter(out), "],\"last_refreshed\":\"{}\"}}}}}}",
                 format_duration(elapsed(leaf.last_refreshed, now)));
}

void write_peer_store(std::string& out, const PeerStore& s) {
  fmt::format_to(std::back_inserter(out),
                 "{{\"self_id\":\"{}\",\"max_remembered_tokens\":{},\"max_remembered_peers\":{},"
                 "\"max_distance\":\"{}\",\"tokens\":[",
                 s.self_id().to_hex(), s.max_remembered_tokens(), s.max_remembered_peers(),
                 s.max_distance().to_hex());
  bool first = true;
  for (const auto& t : s.tokens()) {
    // Each token is written as four byte numbers, matching read_token.
    fmt::format_to(std::back_inserter(out), "{}{{\"token\":[{},{},{},{}],\"node_id\":\"{}\",\"addr\":\"{}\"}}",
                   first ? "" : ",", t.token[0], t.token[1], t.token[2], t.token[3], t.node_id.to_hex(),
                   to_string(t.addr));
    first = false;
  }
  out += "],\"peers\":{";
  first = true;
  for (const auto& [info_hash, list] : s.peers()) {
    fmt::format_to(std::back_inserter(out), "{}\"{}\":[", first ? "" : ",", info_hash.to_hex());
    first = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      fmt::format_to(std::back_inserter(out), "{}{{\"addr\":\"{}\",\"time\":\"{}\"}}", i ? "," : "",
                     list[i].addr.to_string(), format_rfc3339(list[i].time));
    }
    out += ']';
  }
  // peers_len is written but not read back. The PeerStore constructor recounts it from the lists.
  fmt::format_to(std::back_inserter(out), "}},\"peers_len\":{}}}", s.peers_len());
}

// ---- reading ----------------------------------------------------------------------------

constexpr std::uint64_t kMaxTableSize = BucketTree::kDefaultMaxSize * kLoadedLimitFactor;
// Both store limits and the token array share this bound. read_peers also spends it across all
// info hashes together.
constexpr std::uint64_t kMaxStoreLimit = PeerStore::kDefaultMaxPeers * kLoadedLimitFactor;
// A tree split only along the own id has at most two entries per bit plus the root.
constexpr std::size_t kMaxBuckets = 2 * 160 + 1;

// One expected key of a record, with whether its absence is an error.
struct Field {
  std::string_view name;
  bool required;
};

// Reads one JSON object as a record: each key of `fields` once (read by `read_field` with its
// index), other keys skipped, then the first missing required field is reported.
template <class ReadField>
Result<void> read_record(JsonReader& r, std::string_view expected, std::span<const Field> fields,
                         ReadField&& read_field) {
  if (auto b = r.begin_object(expected); !b) return b;
  // Each field index is one bit of seen, so a record may list at most 32 fields.
  std::uint32_t seen = 0;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::move(key).error();
    // A null key means the object has ended.
    if (!*key) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != **key) ++i;
    if (i == fields.size()) {
      // Unknown keys are skipped rather than rejected. This lets files carry written-only keys
      // such as status or peers_len.
      if (auto s = r.skip(); !s) return s;
      continue;
    }
    if (seen & (1u << i)) return r.error(fmt::format("duplicate field `{}`", fields[i].name));
    seen |= 1u << i;
    if (auto v = read_field(i); !v) return v;
  }
  // Required fields are checked only after the whole object is read. A duplicate is therefore
  // reported before a missing field.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !(seen & (1u << i))) {
      return r.error(fmt::format("missing field `{}`", fields[i].name));
    }
  }
  return base::ok();
}

// Reads an array element by element; more than `max` elements is an error.
template <class ReadElement>
Result<void> read_array(JsonReader& r, std::string_view expected, std::size_t max,
                        std::string_view too_many, ReadElement&& read_element) {
  if (auto b = r.begin_array(expected); !b) return b;
  for (std::size_t n = 0;; ++n) {
    auto more = r.has_next();
    if (!more) return std::move(more).error();
    if (!*more) return base::ok();
    // The limit is checked only when another element follows, so exactly max elements is accepted.
    // With max 8, a ninth element gives the error.
    if (n == max) return r.error(too_many);
    if (auto v = read_element(); !v) return v;
  }
}

Result<void> read_id(JsonReader& r, Id20& out) {
  auto text = r.string("an id of 40 hexadecimal digits");
  if (!text) return std::move(text).error();
  auto id = Id20::from_hex(*text);
  if (!id) return r.error("invalid id: expected 40 hexadecimal digits");
  out = *id;
  return base::ok();
}

Result<void> read_addr(JsonReader& r, SocketAddr& out) {
  auto text = r.string("a socket address");
  if (!text) return std::move(text).error();
  auto addr = parse_socket_addr(*text);
  if (!addr) return r.error("invalid socket address syntax");
  out = *addr;
  return base::ok();
}

template <class T>
Result<void> read_uint(JsonReader& r, T& out, std::uint64_t max, std::string_view type_name) {
  auto v = r.unsigned_integer(max, type_name);
  if (!v) return std::move(v).error();
  // The reader has already bounded the value by max, so this cast to T cannot truncate when max
  // fits T.
  out = static_cast<T>(*v);
  return base::ok();
}

template <class T>
Result<void> read_limit(JsonReader& r, T& out, std::uint64_t type_max, std::string_view type_name,
                        std::uint64_t limit) {
  if (auto v = read_uint(r, out, type_max, type_name); !v) return v;
  // Example: with a limit of 4000, a stored 5000 is refused even though it fits the type.
  if (out > limit) return r.error(fmt::format("limit {} is beyond the accepted {}", out, limit));
  return base::ok();
}

Result<RoutingTableNode> read_contact(JsonReader& r) {
  static constexpr Field kFields[] = {{"id", true}, {"addr", true}};
  // Only id and addr are restored. With every time empty, status returns Unknown.
  RoutingTableNode n;
  auto ok = read_record(r, "struct RoutingTableNode", kFields, [&](std::size_t i) {
    return i == 0 ? read_id(r, n.id) : read_addr(r, n.addr);
  });
  if (!ok) return std::move(ok).error();
  return n;
}

Result<LeafBucket> read_leaf(JsonReader& r, Instant now) {
  static constexpr Field kFields[] = {{"nodes", true}};
  // The leaf counts as refreshed at load time.
  LeafBucket leaf{{}, now};
  auto ok = read_record(r, "struct Tmp", kFields, [&](std::size_t) {
    return read_array(r, "a sequence", kBucketCapacity, "a bucket holds more than 8 contacts", [&]() -> Result<void> {
      auto n = read_contact(r);
      if (!n) return std::move(n).error();
      leaf.nodes.push_back(std::move(*n));
      return base::ok();
    });
  });
  if (!ok) return std::move(ok).error();
  return leaf;
}

Result<LeftRight> read_left_right(JsonReader& r) {
  constexpr std::string_view kExpected = "tuple variant BucketTreeNodeData::LeftRight";
  LeftRight lr;
  std::size_t count = 0;
  auto ok = read_array(r, kExpected, 2, "invalid length 3, expected tuple variant BucketTreeNodeData::LeftRight with 2 elements",
                       [&]() { return read_uint(r, count++ == 0 ? lr.left : lr.right, UINT64_MAX, "u64"); });
  if (!ok) return std::move(ok).error();
  // This catches zero or one element, which read_array accepts.
  if (count != 2) {
    return r.error(fmt::format("invalid length {}, expected {} with 2 elements", count, kExpected));
  }
  return lr;
}

Result<BucketTreeNodeData> read_node_data(JsonReader& r, Instant now) {
  if (auto b = r.begin_object("enum BucketTreeNodeData"); !b) return std::move(b).error();
  auto key = r.next_key();
  if (!key) return std::move(key).error();
  // An empty object has no variant to read.
  if (!*key) return r.error("expected a variant of enum BucketTreeNodeData");
  BucketTreeNodeData data;
  if (**key == "Leaf") {
    auto leaf = read_leaf(r, now);
    if (!leaf) return std::move(leaf).error();
    data = std::move(*leaf);
  } else if (**key == "LeftRight") {
    auto lr = read_left_right(r);
    if (!lr) return std::move(lr).error();
    data = *lr;
  } else {
    return r.error(fmt::format("unknown variant `{}`, expected `Leaf` or `LeftRight`", **key));
  }
  auto end = r.next_key();
  if (!end) return std::move(end).error();
  // The enum object must hold exactly one key.
  if (*end) return r.error("expected a single variant of enum BucketTreeNodeData");
  return data;
}

Result<BucketTreeNode> read_bucket(JsonReader& r, Instant now) {
  static constexpr Field kFields[] = {{"bits", true}, {"start", true}, {"end_inclusive", true}, {"data", true}};
  BucketTreeNode b;
  auto ok = read_record(r, "struct BucketTreeNode", kFields, [&](std::size_t i) -> Result<void> {
    switch (i) {
      // bits only needs to fit a byte here. check then demands 160 at the root and one less than
      // the parent below it.
      case 0: return read_uint(r, b.bits, 255, "u8");
      case 1: return read_id(r, b.start);
      case 2: return read_id(r, b.end_inclusive);
      default: {
        auto data = read_node_data(r, now);
        if (!data) return std::move(data).error();
        b.data = std::move(*data);
        return base::ok();
      }
    }
  });
  if (!ok) return std::move(ok).error();
  return b;
}

Result<BucketTree> read_tree(JsonReader& r, Instant now) {
  static constexpr Field kFields[] = {{"data", true}, {"size", true}, {"max_size", true}};
  std::vector<BucketTreeNode> data;
  std::uint64_t size = 0, max_size = 0;
  auto ok = read_record(r, "struct BucketTree", kFields, [&](std::size_t i) -> Result<void> {
    // size is taken as written. check later requires it to equal the number of contacts.
    if (i == 1) return read_uint(r, size, UINT64_MAX, "u64");
    if (i == 2) return read_limit(r, max_size, UINT64_MAX, "u64", kMaxTableSize);
    return read_array(r, "a sequence", kMaxBuckets, "more buckets than a routing table can have", [&]() -> Result<void> {
      auto b = read_bucket(r, now);
      if (!b) return std::move(b).error();
      data.push_back(std::move(*b));
      return base::ok();
    });
  });
  if (!ok) return std::move(ok).error();
  return BucketTree(std::move(data), size, max_size);
}

Result<RoutingTable> read_table(JsonReader& r, Instant now) {
  static constexpr Field kFields[] = {{"id", true}, {"size", true}, {"buckets", true}};
  Id20 id;
  std::uint64_t size = 0;
  std::optional<BucketTree> tree;
  auto ok = read_record(r, "struct RoutingTable", kFields, [&](std::size_t i) -> Result<void> {
    if (i == 0) return read_id(r, id);
    if (i == 1) return read_uint(r, size, UINT64_MAX, "u64");
    auto t = read_tree(r, now);
    if (!t) return std::move(t).error();
    tree = std::move(*t);
    return base::ok();
  });
  if (!ok) return std::move(ok).error();
  // buckets is a required field, so tree is set whenever parsing succeeded.
  return RoutingTable(id, size, std::move(*tree));
}

Result<StoredToken> read_token(JsonReader& r) {
  static constexpr Field kFields[] = {{"token", true}, {"node_id", true}, {"addr", true}};
  StoredToken t;
  auto ok = read_record(r, "struct StoredToken", kFields, [&](std::size_t i) -> Result<void> {
    if (i == 1) return read_id(r, t.node_id);
    if (i == 2) return read_addr(r, t.addr);
    std::size_t n = 0;
    auto bytes = read_array(r, "an array of 4 bytes", 4, "invalid length 5, expected an array of 4 bytes",
                            [&]() { return read_uint(r, t.token[n++], 255, "u8"); });
    if (!bytes) return bytes;
    // This catches arrays with fewer than four bytes.
    if (n != 4) return r.error(fmt::format("invalid length {}, expected an array of 4 bytes", n));
    return base::ok();
  });
  if (!ok) return std::move(ok).error();
  return t;
}

Result<StoredPeer> read_peer(JsonReader& r) {
  static constexpr Field kFields[] = {{"addr", true}, {"time", true}};
  StoredPeer p;
  auto ok = read_record(r, "struct StoredPeer", kFields, [&](std::size_t i) -> Result<void> {
    if (i == 0) {
      SocketAddr addr;
      if (auto a = read_addr(r, addr); !a) return a;
      auto v4 = SocketAddrV4::from_endpoint(addr);
      // Stored peers are IPv4 only, matching SocketAddrV4.
      if (!v4) return r.error("invalid socket address: expected IPv4");
      p.addr = *v4;
      return base::ok();
    }
    auto text = r.string("an RFC 3339 date and time");
    if (!text) return std::move(text).error();
    auto time = parse_rfc3339(*text);
    if (!time) return r.error("invalid RFC 3339 date and time");
    p.time = *time;
    return base::ok();
  });
  if (!ok) return std::move(ok).error();
  return p;
}

Result<void> read_peers(JsonReader& r, std::map<Id20, std::vector<StoredPeer>>& peers) {
  if (auto b = r.begin_object("a map"); !b) return b;
  std::size_t total = 0;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::move(key).error();
    if (!*key) return base::ok();
    auto info_hash = Id20::from_hex(**key);
    if (!info_hash) return r.error("invalid id: expected 40 hexadecimal digits");
    // A repeated info hash: the later list replaces the earlier one.
    auto& list = peers[*info_hash];
    // A repeated info hash gives back its earlier count before its list is replaced. The budget
    // then covers only the entries that remain.
    total -= list.size();
    list.clear();
    // The remaining budget shrinks as lists are read. For example, after 900 peers under earlier
    // hashes, this list may hold at most the limit minus 900.
    auto ok = read_array(r, "a sequence", kMaxStoreLimit - total, "more stored peers than accepted",
                         [&]() -> Result<void> {
                           auto p = read_peer(r);
                           if (!p) return std::move(p).error();
                           list.push_back(*p);
                           return base::ok();
                         });
    if (!ok) return ok;
    total += list.size();
  }
}

Result<PeerStore> read_peer_store(JsonReader& r) {
  static constexpr Field kFields[] = {{"self_id", true}, {"max_remembered_tokens", true},
                                      {"max_remembered_peers", true}, {"max_distance", true},
                                      {"tokens", true}, {"peers", true}};
  Id20 self_id, max_distance;
  std::uint32_t max_tokens = 0, max_peers = 0;
  std::deque<StoredToken> tokens;
  std::map<Id20, std::vector<StoredPeer>> peers;
  auto ok = read_record(r, "struct Tmp", kFields, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_id(r, self_id);
      case 1: return read_limit(r, max_tokens, UINT32_MAX, "u32", kMaxStoreLimit);
      case 2: return read_limit(r, max_peers, UINT32_MAX, "u32", kMaxStoreLimit);
      case 3: return read_id(r, max_distance);
      case 4:
        // The token array is bounded by the shared store limit, not by the max_tokens field read
        // alongside it.
        return read_array(r, "a sequence", kMaxStoreLimit, "more tokens than accepted", [&]() -> Result<void> {
          auto t = read_token(r);
          if (!t) return std::move(t).error();
          tokens.push_back(std::move(*t));
          return base::ok();
        });
      // Empty peer lists are accepted here. The PeerStore constructor drops them.
      default: return read_peers(r, peers);
    }
  });
  if (!ok) return std::move(ok).error();
  return PeerStore(self_id, max_tokens, max_peers, max_distance, std::move(tokens), std::move(peers));
}

}  // namespace

void write_state(std::string& out, const SocketAddr& addr, const RoutingTable& table,
                 const PeerStore& peer_store, Instant now) {
  const auto& tree = table.buckets();
  // The peer store is always written as an object, even though read_state also accepts null or an
  // absent peer_store.
  fmt::format_to(std::back_inserter(out), "{{\"addr\":\"{}\",\"table\":{{\"id\":\"{}\",\"size\":{},\"buckets\":{{\"data\":[",
                 to_string(addr), table.id().to_hex(), table.size());
  for (std::size_t i = 0; i < tree.data().size(); ++i) {
    if (i > 0) out += ',';
    write_bucket(out, tree.data()[i], now);
  }
  fmt::format_to(std::back_inserter(out), "],\"size\":{},\"max_size\":{}}}}},\"peer_store\":", tree.size(),
                 tree.max_size());
  write_peer_store(out, peer_store);
  out += '}';
}

Result<DhtSerialize> read_state(std::istream& in, Instant now) {
  JsonReader r(in);
  // peer_store is the only optional field. A missing or null value leaves store empty.
  static constexpr Field kFields[] = {{"addr", true}, {"table", true}, {"peer_store", false}};
  SocketAddr addr;
  std::optional<RoutingTable> table;
  std::optional<PeerStore> store;
  auto ok = read_record(r, "struct DhtSerialize", kFields, [&](std::size_t i) -> Result<void> {
    if (i == 0) return read_addr(r, addr);
    if (i == 1) {
      auto t = read_table(r, now);
      if (!t) return std::move(t).error();
      table = std::move(*t);
      return base::ok();
    }
    auto null = r.null();
    if (!null) return std::move(null).error();
    if (*null) return base::ok();
    auto s = read_peer_store(r);
    if (!s) return std::move(s).error();
    store = std::move(*s);
    return base::ok();
  });
  if (!ok) return std::move(ok).error();
  // Parsing must consume the whole document before the result is used.
  if (auto end = r.finish(); !end) return std::move(end).error();
  // Only the table goes through check. The peer store is used as parsed, within the limits applied
  // while reading.
  if (auto check = table->check(); !check) return std::move(check).error();
  return DhtSerialize{addr, std::move(*table), std::move(store)};
}

}  // namespace dht
