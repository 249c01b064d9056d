/*
 * Turns DHT datagrams into Message values and back. Decoding runs in two passes. First,
 * first_pass() reads the top-level dictionary, keeping byte strings and the still-encoded "a" and
 * "r" values as views into the datagram. Next, check_shape() accepts only the key combination the
 * "y" type allows. Then decode_query() or decode_response() reads those views with the fields the
 * method needs. deserialize_message() copies what it keeps into owned Bytes. serialize_message()
 * writes keys in ascending order, and the render() and debug_string() functions build the texts
 * used in errors.
 */
#include "dht/bprotocol.hpp"

#include <fmt/format.h>

#include <limits>

#include "dht/bencode.hpp"
#include "dht/debug_text.hpp"

namespace dht {

using base::Error;
using base::Result;
using bencode::Kind;
using bencode::Reader;
using bencode::Writer;

namespace {

// 26 bytes per node: a 20-byte id, then a 6-byte compact address.
constexpr std::string_view kNodeInfo = "compact node info with length multiple of 26";
constexpr std::string_view kErrorList = "a list [i32, string]";

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}
Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }
Error duplicate_field(std::string_view key) {
  return Error(fmt::format("duplicate field `{}`", key));
}

// A dictionary key and the bit that stands for it in a set of seen fields.
struct FieldKey {
  std::string_view name;
  unsigned bit;
};

// A linear search over a few keys. The bits must be distinct non-zero powers of two, since
// read_fields() ORs them into one mask and 0 means unknown.
template <std::size_t N>
unsigned field_bit(const FieldKey (&keys)[N], std::string_view key) {
  for (const auto& k : keys) {
    if (k.name == key) return k.bit;
  }
  return 0;  // not a field
}

// Reads one dictionary of fields: each key that `field_of` maps to a bit (0: not a field) is
// read once by `read_value`, a second occurrence is an error, other keys are skipped with
// their values. Yields the bits of the fields seen.
template <class FieldOf, class ReadValue>
Result<unsigned> read_fields(Reader& rd, FieldOf&& field_of, ReadValue&& read_value) {
  // Gives one error text for any input that is not a dict, including an empty one.
  if (rd.peek() != Kind::Dict) return Error("expected bencode dict");
  if (auto r = rd.begin_dict(); !r) return std::move(r).error();
  unsigned seen = 0;
  for (;;) {
    auto key = rd.next_key();
    if (!key) return std::move(key).error();
    if (!*key) return seen;
    const unsigned field = field_of(**key);
    // An unknown key's value is still checked by skip(), so an ill-formed one fails the whole
    // dictionary.
    if (field == 0) {
      if (auto r = rd.skip(); !r) return std::move(r).error();
      continue;
    }
    // Example: keys t, y, t: the second t finds its bit already in seen and fails with duplicate
    // field `t`.
    if (seen & field) return duplicate_field(**key);
    seen |= field;
    if (auto r = read_value(field); !r) return std::move(r).error();
  }
}

// ---- rendering -------------------------------------------------------------------------

std::string render_v4(const SocketAddrV4& a) { return a.to_string(); }
std::string render_bytes(const Bytes& b) { return debug_bytes(b); }

// Ids show in hex and byte strings through debug_bytes.
std::string render(const PingRequest& r) {
  return DebugRecord("PingRequest").field("id", r.id.to_hex()).finish();
}
std::string render(const FindNodeRequest& r) {
  return DebugRecord("FindNodeRequest")
      .field("id", r.id.to_hex())
      .field("target", r.target.to_hex())
      .finish();
}
std::string render(const GetPeersRequest& r) {
  return DebugRecord("GetPeersRequest")
      .field("id", r.id.to_hex())
      .field("info_hash", r.info_hash.to_hex())
      .finish();
}
std::string render(const AnnouncePeer& r) {
  return DebugRecord("AnnouncePeer")
      .field("id", r.id.to_hex())
      .field("implied_port", std::to_string(r.implied_port))
      .field("info_hash", r.info_hash.to_hex())
      .field("port", std::to_string(r.port))
      .field("token", debug_bytes(r.token))
      .finish();
}
std::string render(const Response& r) {
  return DebugRecord("Response")
      .field("values", debug_optional(r.values, [](const auto& v) {
               return debug_list(v, [](const CompactPeerInfo& p) { return p.addr.to_string(); });
             }))
      .field("id", r.id.to_hex())
      .field("nodes", debug_optional(r.nodes, [](const CompactNodeInfo& n) { return debug_string(n); }))
      .field("token", debug_optional(r.token, render_bytes))
      .finish();
}
// An error description whose text is still a view into the datagram.
struct ErrorView {
  std::int32_t code = 0;
  std::string_view description;
};

std::string render(const ErrorView& e) {
  return DebugRecord("ErrorDescription")
      .field("code", std::to_string(e.code))
      .field("description", debug_bytes(e.description))
      .finish();
}
// The owned form renders through the view form, so both print the same.
std::string render(const ErrorDescription& e) { return render(ErrorView{e.code, e.description}); }

// ---- first pass: the top-level dictionary, byte strings as views ----------------------

enum TopKey : unsigned { kY = 1, kT = 2, kE = 4, kR = 8, kQ = 16, kA = 32, kV = 64, kIp = 128 };

// What the first pass found. Every view points into the datagram, and seen holds the TopKey bits
// read.
struct RawView {
  unsigned seen = 0;
  char message_type = 0;  // 'q', 'r' or 'e'
  std::string_view transaction_id;
  std::optional<ErrorView> error;
  std::optional<std::string_view> response;   // the bencoded value of "r", unparsed
  std::optional<std::string_view> method_name;
  std::optional<std::string_view> arguments;  // the bencoded value of "a", unparsed
  std::optional<std::string_view> version;
  std::optional<SocketAddrV4> ip;
};

std::string render(const RawView& raw) {
  // The encoded "a" and "r" values are shown only as present or absent.
  const auto opaque = [](const std::optional<std::string_view>& v) {
    return v ? std::string("Some(..)") : std::string("None");
  };
  const auto bytes = [](const std::optional<std::string_view>& v) {
    return debug_optional(v, [](std::string_view b) { return debug_bytes(b); });
  };
  const char* type = raw.message_type == 'q' ? "Request"
                     : raw.message_type == 'r' ? "Response"
                                               : "Error";
  return DebugRecord("RawMessage")
      .field("message_type", type)
      .field("transaction_id", debug_bytes(raw.transaction_id))
      .field("error", debug_optional(raw.error, [](const ErrorView& e) { return render(e); }))
      .field("response", opaque(raw.response))
      .field("method_name", bytes(raw.method_name))
      .field("arguments", opaque(raw.arguments))
      .field("version", bytes(raw.version))
      .field("ip", debug_optional(raw.ip, render_v4))
      .finish();
}

Result<ErrorView> read_error_list(Reader& rd) {
  if (auto r = rd.begin_list(kErrorList); !r) return std::move(r).error();
  ErrorView e;
  auto more = rd.has_next();
  if (!more) return std::move(more).error();
  // An empty list reports length 0, and a one-item list reports length 1.
  if (!*more) return invalid_length(0, kErrorList);
  // The code must fit in 32 bits, so i3000000000e is refused.
  auto code = rd.integer_in(std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max(), "i32");
  if (!code) return std::move(code).error();
  e.code = static_cast<std::int32_t>(*code);
  more = rd.has_next();
  if (!more) return std::move(more).error();
  if (!*more) return invalid_length(1, kErrorList);
  auto text = rd.bytes();
  if (!text) return std::move(text).error();
  e.description = *text;
  more = rd.has_next();
  if (!more) return std::move(more).error();
  if (*more) {
    // A third item is skipped first, so a malformed one reports its own error. Otherwise any
    // longer list is refused with length 3.
    if (auto third = rd.skip(); !third) return std::move(third).error();
    return invalid_length(3, kErrorList);
  }
  return e;
}

// Reads the value of one known top-level key into `raw`.
Result<void> read_top_value(Reader& rd, TopKey key, RawView& raw) {
  switch (key) {
    case kY: {
      auto y = rd.bytes();
      if (!y) return std::move(y).error();
      // Only the one-byte strings q, r and e pass, and message_type keeps that byte.
      if (*y != "q" && *y != "r" && *y != "e") {
        return Error("invalid value: byte array, expected \"q\", \"e\" or \"r\" bencode string");
      }
      raw.message_type = (*y)[0];
      return base::ok();
    }
    case kIp: {
      auto ip = rd.bytes();
      if (!ip) return std::move(ip).error();
      // Nodes report our address in other forms (IPv6: 18 bytes); only the IPv4 form is kept.
      if (ip->size() == 6) raw.ip = SocketAddrV4::from_compact(reinterpret_cast<const unsigned char*>(ip->data()));
      return base::ok();
    }
    case kE: {
      auto e = read_error_list(rd);
      if (!e) return std::move(e).error();
      raw.error = *e;
      return base::ok();
    }
    case kA:
    case kR: {
      // The values of "a" and "r" are skipped whole and kept as encoded bytes, to be read in the
      // second pass once the message type is known.
      auto value = rd.skip();
      if (!value) return std::move(value).error();
      (key == kA ? raw.arguments : raw.response) = *value;
      return base::ok();
    }
    // t, q and v are taken as byte strings of any length or content.
    default: {
      auto text = rd.bytes();
      if (!text) return std::move(text).error();
      if (key == kT) raw.transaction_id = *text;
      else if (key == kQ) raw.method_name = *text;
      else raw.version = *text;
      return base::ok();
    }
  }
}

// kV has no case of its own in read_top_value(), so "v" goes through the byte-string default.
constexpr FieldKey kTopKeys[] = {{"y", kY}, {"t", kT}, {"e", kE}, {"r", kR},
                                 {"q", kQ}, {"a", kA}, {"v", kV}, {"ip", kIp}};

Result<RawView> first_pass(std::string_view datagram) {
  Reader rd(datagram);
  RawView raw;
  auto seen = read_fields(
      rd, [](std::string_view k) { return field_bit(kTopKeys, k); },
      [&](unsigned key) { return read_top_value(rd, static_cast<TopKey>(key), raw); });
  if (!seen) return std::move(seen).error();
  raw.seen = *seen;
  // y is checked before t, so a datagram lacking both reports y.
  if (!(raw.seen & kY)) return missing_field("y");
  if (!(raw.seen & kT)) return missing_field("t");
  // The datagram must be exactly one dictionary; trailing bytes fail it.
  if (rd.remaining() > 0) {
    return Error(fmt::format("deserialized successfully, but {} bytes remaining", rd.remaining()));
  }
  return raw;
}

// The combination of "a", "q", "r" and "e" that each message type allows.
Result<void> check_shape(const RawView& raw) {
  const bool a = raw.arguments.has_value(), q = raw.method_name.has_value();
  const bool r = raw.response.has_value(), e = raw.error.has_value();
  switch (raw.message_type) {
    case 'q':
      if (a && q && !r && !e) return base::ok();
      return Error(fmt::format("cannot deserialize message as request, expected exactly \"a\" and "
                               "\"q\" to be set. Message: {}", render(raw)));
    case 'r':
      // A response may also carry "q", which is then ignored; "a" or "e" beside "r" is refused.
      if (r && !a && !e) return base::ok();
      return Error(fmt::format("cannot deserialize message as response, expected exactly \"r\" "
                               "to be set. Message: {}", render(raw)));
    // Only 'e' reaches here, since first_pass() required y and accepted no other value.
    default:
      // Error replies of some nodes also carry an "r" with their id: it is ignored.
      if (e && !a) return base::ok();
      return Error(fmt::format("cannot deserialize message as error, expected exactly \"e\" to "
                               "be set. Message: {}", render(raw)));
  }
}

// ---- second pass: the arguments and the reply body -----------------------------------

enum ArgKey : unsigned { kId = 1, kTarget = 2, kInfoHash = 4, kPort = 8, kImpliedPort = 16, kToken = 32 };

// Holds the fields of any query method. seen holds the ArgKey bits read, and token is a view into
// the datagram.
struct Arguments {
  unsigned seen = 0;
  Id20 id, target, info_hash;
  std::uint16_t port = 0;
  std::uint8_t implied_port = 0;
  std::string_view token;
};

constexpr FieldKey kArgKeys[] = {{"id", kId}, {"target", kTarget}, {"info_hash", kInfoHash},
                                 {"port", kPort}, {"implied_port", kImpliedPort}, {"token", kToken}};

Result<Id20> read_id(Reader& rd) {
  auto raw = rd.bytes("20 bytes");
  if (!raw) return std::move(raw).error();
  auto id = Id20::from_bytes(*raw);
  // A value that from_bytes rejects is reported by its length against the 20 bytes wanted.
  if (!id) return invalid_length(raw->size(), "20 bytes");
  return *id;
}

Result<void> read_arg_value(Reader& rd, ArgKey key, Arguments& args) {
  switch (key) {
    case kPort:
    case kImpliedPort: {
      // port must lie in 0..65535 and implied_port in 0..255, so i70000e as a port is refused.
      auto v = key == kPort ? rd.integer_in(0, 65535, "u16") : rd.integer_in(0, 255, "u8");
      if (!v) return std::move(v).error();
      if (key == kPort) args.port = static_cast<std::uint16_t>(*v);
      else args.implied_port = static_cast<std::uint8_t>(*v);
      return base::ok();
    }
    case kToken: {
      auto t = rd.bytes();
      if (!t) return std::move(t).error();
      args.token = *t;
      return base::ok();
    }
    default: {
      auto id = read_id(rd);
      if (!id) return std::move(id).error();
      (key == kId ? args.id : key == kTarget ? args.target : args.info_hash) = *id;
      return base::ok();
    }
  }
}

// Reads the arguments dictionary; only the keys in `fields` are fields of the method's
// record, others are skipped with their values.
Result<Arguments> read_arguments(std::string_view encoded, unsigned fields) {
  Reader rd(encoded);
  Arguments args;
  // Masking with the method's fields makes other known keys unknown. A "target" inside a ping is
  // skipped like any stranger, not read as 20 bytes.
  auto seen = read_fields(
      rd, [fields](std::string_view k) -> unsigned { return field_bit(kArgKeys, k) & fields; },
      [&](unsigned key) { return read_arg_value(rd, static_cast<ArgKey>(key), args); });
  if (!seen) return std::move(seen).error();
  args.seen = *seen;
  return args;
}

// The first required field (in declaration order) that is missing, if any.
Result<void> require(const Arguments& args, std::initializer_list<std::pair<ArgKey, const char*>> required) {
  // Example: a find_node lacking both id and target reports id, the first listed.
  for (const auto& [key, name] : required) {
    if (!(args.seen & key)) return missing_field(name);
  }
  return base::ok();
}

Result<MessageKind> decode_query(std::string_view method, std::string_view encoded) {
  struct Method {
    std::string_view name;
    unsigned fields;
  };
  static constexpr Method kMethods[] = {
      {"ping", kId},
      {"find_node", kId | kTarget},
      {"get_peers", kId | kInfoHash},
      {"announce_peer", kId | kImpliedPort | kInfoHash | kPort | kToken},
  };
  const Method* m = nullptr;
  for (const auto& candidate : kMethods) {
    // The names are distinct, so at most one matches.
    if (candidate.name == method) m = &candidate;
  }
  if (!m) return Error(fmt::format("unsupported method {}", debug_bytes(method)));
  auto args = read_arguments(encoded, m->fields);
  if (!args) return std::move(args).error();
  const Arguments& a = *args;
  if (m->name == "ping") {
    if (auto r = require(a, {{kId, "id"}}); !r) return std::move(r).error();
    return MessageKind(PingRequest{a.id});
  }
  if (m->name == "find_node") {
    if (auto r = require(a, {{kId, "id"}, {kTarget, "target"}}); !r) return std::move(r).error();
    return MessageKind(FindNodeRequest{a.id, a.target});
  }
  if (m->name == "get_peers") {
    if (auto r = require(a, {{kId, "id"}, {kInfoHash, "info_hash"}}); !r) return std::move(r).error();
    return MessageKind(GetPeersRequest{a.id, a.info_hash});
  }
  // "implied_port" may be left out (some clients never send it): it then counts as 0.
  if (auto r = require(a, {{kId, "id"}, {kInfoHash, "info_hash"}, {kPort, "port"}, {kToken, "token"}}); !r) {
    return std::move(r).error();
  }
  // The token is copied into Bytes because its view points into the datagram.
  return MessageKind(AnnouncePeer{a.id, a.implied_port, a.info_hash, a.port, Bytes(a.token)});
}

Result<std::vector<CompactPeerInfo>> read_values(Reader& rd) {
  if (auto r = rd.begin_list(); !r) return std::move(r).error();
  std::vector<CompactPeerInfo> values;
  for (;;) {
    auto more = rd.has_next();
    if (!more) return std::move(more).error();
    if (!*more) return values;
    // An entry of another form (an IPv6 peer, garbage) is passed over; the others are kept.
    if (rd.peek() == Kind::Bytes) {
      auto entry = rd.bytes();
      if (!entry) return std::move(entry).error();
      // Only 6-byte strings, the compact IPv4 form, become peers; other lengths are dropped.
      if (entry->size() == 6) {
        values.push_back({SocketAddrV4::from_compact(reinterpret_cast<const unsigned char*>(entry->data()))});
      }
    } else if (auto skipped = rd.skip(); !skipped) {
      return std::move(skipped).error();
    }
  }
}

Result<CompactNodeInfo> read_nodes(Reader& rd) {
  auto raw = rd.bytes();
  if (!raw) return std::move(raw).error();
  // Example: 52 bytes give two nodes, 30 bytes fail with invalid length 30, and an empty string
  // gives none.
  if (raw->size() % 26 != 0) return invalid_length(raw->size(), kNodeInfo);
  CompactNodeInfo info;
  info.nodes.reserve(raw->size() / 26);
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
  for (std::size_t i = 0; i < raw->size(); i += 26) {
    CompactNodeEntry entry;
    // Each entry is 20 id bytes, then an address from the next 6.
    std::copy(p + i, p + i + 20, entry.id.bytes.begin());
    entry.addr = SocketAddrV4::from_compact(p + i + 20);
    info.nodes.push_back(entry);
  }
  return info;
}

Result<Response> decode_response(std::string_view encoded) {
  enum : unsigned { kValues = 1, kRId = 2, kNodes = 4, kRToken = 8 };
  static constexpr FieldKey kKeys[] = {{"values", kValues}, {"id", kRId}, {"nodes", kNodes}, {"token", kRToken}};
  const auto field_of = [](std::string_view k) { return field_bit(kKeys, k); };
  Reader rd(encoded);
  Response response;
  auto seen = read_fields(rd, field_of, [&](unsigned k) -> Result<void> {
    if (k == kValues) {
      auto v = read_values(rd);
      if (!v) return std::move(v).error();
      response.values = std::move(*v);
    } else if (k == kRId) {
      auto id = read_id(rd);
      if (!id) return std::move(id).error();
      response.id = *id;
    } else if (k == kNodes) {
      auto n = read_nodes(rd);
      if (!n) return std::move(n).error();
      response.nodes = std::move(*n);
    } else {
      // Any other bit is kRToken, the only key left in kKeys.
      auto t = rd.bytes();
      if (!t) return std::move(t).error();
      response.token = Bytes(*t);
    }
    return base::ok();
  });
  if (!seen) return std::move(seen).error();
  // Only id is required; values, nodes and token stay empty when absent.
  if (!(*seen & kRId)) return missing_field("id");
  return response;
}

// ---- encoding ---------------------------------------------------------------------------

void entry(Writer& w, std::string_view key, std::string_view value) {
  // One key, then its value; callers must keep keys ascending.
  w.bytes(key);
  w.bytes(value);
}
void entry(Writer& w, std::string_view key, std::int64_t value) {
  w.bytes(key);
  w.integer(value);
}

void write_arguments(Writer& w, const MessageKind& kind) {
  // Keys in ascending order: id, implied_port, info_hash, port, target, token.
  w.begin_dict();
  // Only the four query types write fields; any other alternative leaves an empty dictionary.
  std::visit(
      [&w](const auto& args) {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, PingRequest>) {
          entry(w, "id", args.id.as_bytes());
        } else if constexpr (std::is_same_v<T, FindNodeRequest>) {
          entry(w, "id", args.id.as_bytes());
          entry(w, "target", args.target.as_bytes());
        } else if constexpr (std::is_same_v<T, GetPeersRequest>) {
          entry(w, "id", args.id.as_bytes());
          entry(w, "info_hash", args.info_hash.as_bytes());
        } else if constexpr (std::is_same_v<T, AnnouncePeer>) {
          entry(w, "id", args.id.as_bytes());
          entry(w, "implied_port", std::int64_t{args.implied_port});
          entry(w, "info_hash", args.info_hash.as_bytes());
          entry(w, "port", std::int64_t{args.port});
          entry(w, "token", args.token);
        }
      },
      kind);
  w.end();
}

void write_response(Writer& w, const Response& r) {
  // Keys in ascending order: id, nodes, token, values.
  w.begin_dict();
  entry(w, "id", r.id.as_bytes());
  // Each node goes back as 20 id bytes followed by its compact address, the form read_nodes()
  // reads.
  if (r.nodes) {
    std::string compact;
    compact.reserve(r.nodes->nodes.size() * 26);
    for (const auto& n : r.nodes->nodes) {
      compact.append(n.id.as_bytes());
      n.addr.append_compact(compact);
    }
    entry(w, "nodes", compact);
  }
  if (r.token) entry(w, "token", *r.token);
  if (r.values) {
    w.bytes("values");
    w.begin_list();
    std::string six;
    // Each peer becomes its own byte string in the list, as read_values() expects.
    for (const auto& v : *r.values) {
      six.clear();
      v.addr.append_compact(six);
      w.bytes(six);
    }
    w.end();
  }
  w.end();
}

std::string_view method_name(const MessageKind& kind) {
  // Indexes are positions among MessageKind's alternatives, so this mapping must follow that
  // declaration's order. Any other index gives an empty name.
  switch (kind.index()) {
    case 1: return "get_peers";
    case 2: return "find_node";
    case 4: return "ping";
    case 5: return "announce_peer";
    default: return {};
  }
}

}  // namespace

Result<void> serialize_message(std::string& out, const Bytes& transaction_id,
                               const std::optional<Bytes>& version,
                               const std::optional<SocketAddrV4>& ip, const MessageKind& kind) {
  // Top-level keys in ascending order: a, e, ip, q, r, t, v, y.
  Writer w(out);
  const auto* error = std::get_if<ErrorDescription>(&kind);
  const auto* response = std::get_if<Response>(&kind);
  // Any alternative other than an error or a response is written as a query.
  const bool query = !error && !response;
  w.begin_dict();
  if (query) {
    w.bytes("a");
    write_arguments(w, kind);
  }
  if (error) {
    w.bytes("e");
    w.begin_list();
    w.integer(error->code);
    w.bytes(error->description);
    w.end();
  }
  if (ip) {
    std::string six;
    ip->append_compact(six);
    entry(w, "ip", six);
  }
  if (query) entry(w, "q", method_name(kind));
  if (response) {
    w.bytes("r");
    write_response(w, *response);
  }
  entry(w, "t", transaction_id);
  if (version) entry(w, "v", *version);
  // y names the type: q, r or e.
  entry(w, "y", query ? "q" : response ? "r" : "e");
  w.end();
  // No step here fails; the result is always ok.
  return base::ok();
}

Result<Message> deserialize_message(std::string_view datagram) {
  auto raw = first_pass(datagram);
  if (!raw) return std::move(raw).error();
  if (auto shape = check_shape(*raw); !shape) return std::move(shape).error();
  // The ErrorDescription is a placeholder that each branch replaces. The transaction id and
  // version are copied out of the datagram.
  Message m{ErrorDescription{}, Bytes(raw->transaction_id),
            raw->version ? std::optional<Bytes>(Bytes(*raw->version)) : std::nullopt, raw->ip};
  if (raw->message_type == 'q') {
    // check_shape() ensured that a query has both "q" and "a".
    auto kind = decode_query(*raw->method_name, *raw->arguments);
    if (!kind) return std::move(kind).error();
    m.kind = std::move(*kind);
  } else if (raw->message_type == 'r') {
    auto response = decode_response(*raw->response);
    if (!response) return std::move(response).error();
    m.kind = std::move(*response);
  } else {
    // check_shape() ensured that an error message has "e".
    m.kind = ErrorDescription{raw->error->code, Bytes(raw->error->description)};
  }
  return m;
}

std::string debug_string(const CompactNodeInfo& nodes) {
  return debug_list(nodes.nodes, [](const CompactNodeEntry& e) {
    // Each node prints as address=hex id.
    return e.addr.to_string() + "=" + e.id.to_hex();
  });
}

std::string debug_string(const MessageKind& kind) {
  // Picks the render() overload for the alternative held.
  return std::visit([](const auto& payload) { return render(payload); }, kind);
}

std::string debug_string(const Message& m) {
  return DebugRecord("Message")
      .field("kind", debug_string(m.kind))
      .field("transaction_id", debug_bytes(m.transaction_id))
      .field("version", debug_optional(m.version, render_bytes))
      .field("ip", debug_optional(m.ip, render_v4))
      .finish();
}

}  // namespace dht
