// The KRPC message model of the DHT and its codec: one message <-> one bencoded dictionary
// (the payload of one UDP datagram). No sockets, no state; the framer logs and sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "dht/id20.hpp"
#include "dht/net_addr.hpp"

namespace dht {

// Transaction ids, versions, tokens and error texts: bytes of any length, not necessarily text.
using Bytes = std::string;

struct PingRequest {
  Id20 id;
  friend bool operator==(const PingRequest&, const PingRequest&) = default;
};

struct FindNodeRequest {
  Id20 id;
  Id20 target;
  friend bool operator==(const FindNodeRequest&, const FindNodeRequest&) = default;
};

struct GetPeersRequest {
  Id20 id;
  Id20 info_hash;
  friend bool operator==(const GetPeersRequest&, const GetPeersRequest&) = default;
};

struct AnnouncePeer {
  Id20 id;
  // Non-zero: the announced port is the query's UDP source port, not `port`.
  std::uint8_t implied_port = 0;
  Id20 info_hash;
  std::uint16_t port = 0;
  Bytes token;
  friend bool operator==(const AnnouncePeer&, const AnnouncePeer&) = default;
};

struct CompactNodeEntry {
  Id20 id;
  SocketAddrV4 addr;
  friend bool operator==(const CompactNodeEntry&, const CompactNodeEntry&) = default;
};

struct CompactNodeInfo {
  std::vector<CompactNodeEntry> nodes;
  friend bool operator==(const CompactNodeInfo&, const CompactNodeInfo&) = default;
};

struct CompactPeerInfo {
  SocketAddrV4 addr;
  friend bool operator==(const CompactPeerInfo&, const CompactPeerInfo&) = default;
};

// The body of every reply, whatever query it answers.
struct Response {
  std::optional<std::vector<CompactPeerInfo>> values;
  Id20 id;
  std::optional<CompactNodeInfo> nodes;
  std::optional<Bytes> token;
  friend bool operator==(const Response&, const Response&) = default;
};

struct ErrorDescription {
  std::int32_t code = 0;
  Bytes description;
  friend bool operator==(const ErrorDescription&, const ErrorDescription&) = default;
};

using MessageKind = std::variant<ErrorDescription, GetPeersRequest, FindNodeRequest, Response,
                                 PingRequest, AnnouncePeer>;

struct Message {
  MessageKind kind;
  Bytes transaction_id;
  std::optional<Bytes> version;
  std::optional<SocketAddrV4> ip;
  friend bool operator==(const Message&, const Message&) = default;
};

// Appends the bencoded message to `out`. Cannot fail for any message of this model; the
// result is there for the caller's uniform error path.
base::Result<void> serialize_message(std::string& out, const Bytes& transaction_id,
                                     const std::optional<Bytes>& version,
                                     const std::optional<SocketAddrV4>& ip, const MessageKind& kind);
inline base::Result<void> serialize_message(std::string& out, const Message& m) {
  return serialize_message(out, m.transaction_id, m.version, m.ip, m.kind);
}

// Decodes one datagram. Bad input of any kind gives an error value, never a crash.
base::Result<Message> deserialize_message(std::string_view datagram);

// Debug renderings for log lines.
std::string debug_string(const Message& m);
std::string debug_string(const MessageKind& kind);
std::string debug_string(const CompactNodeInfo& nodes);

}  // namespace dht
