// The peer store: announce tokens handed out with get_peers replies, and the peers that other
// nodes announce for info hashes near the own id. A plain structure without locks: one strand
// owns it; time and randomness come from the caller.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "dht/bprotocol.hpp"
#include "dht/id20.hpp"
#include "dht/net_addr.hpp"
#include "dht/time_text.hpp"

namespace dht {

using Token = std::array<std::uint8_t, 4>;

struct StoredToken {
  Token token{};
  Id20 node_id;   // the id the asking node gave
  SocketAddr addr;  // where its get_peers came from
  friend bool operator==(const StoredToken&, const StoredToken&) = default;
};

struct StoredPeer {
  SocketAddrV4 addr;
  UtcTime time;  // the last accepted announcement
  friend bool operator==(const StoredPeer&, const StoredPeer&) = default;
};

class PeerStore {
 public:
  static constexpr std::uint32_t kDefaultMaxTokens = 1000;
  static constexpr std::uint32_t kDefaultMaxPeers = 1000;
  // A peer is dropped this long after its last announcement.
  static constexpr std::chrono::minutes kPeerLifetime{30};
  // Info hashes whose first 20 bits equal the own id's.
  static Id20 default_max_distance();

  explicit PeerStore(const Id20& self_id);
  // A store as restored from the state file.
  PeerStore(const Id20& self_id, std::uint32_t max_remembered_tokens,
            std::uint32_t max_remembered_peers, const Id20& max_distance,
            std::deque<StoredToken> tokens, std::map<Id20, std::vector<StoredPeer>> peers);

  // A fresh 4-byte token for the node; the oldest one is forgotten beyond the capacity.
  Token gen_token_for(const Id20& node_id, const SocketAddr& addr, const RandomFill& random);
  // True when the announced peer was stored or refreshed; every refusal logs one trace line.
  bool store_peer(const AnnouncePeer& announce, const SocketAddr& sender, UtcTime now);
  // The live peers of the info hash, in order of first announcement.
  std::vector<SocketAddrV4> get_for_info_hash(const Id20& info_hash, UtcTime now);

  const Id20& self_id() const { return self_id_; }
  std::uint32_t max_remembered_tokens() const { return max_remembered_tokens_; }
  std::uint32_t max_remembered_peers() const { return max_remembered_peers_; }
  const Id20& max_distance() const { return max_distance_; }
  const std::deque<StoredToken>& tokens() const { return tokens_; }
  const std::map<Id20, std::vector<StoredPeer>>& peers() const { return peers_; }
  std::size_t peers_len() const { return peers_len_; }

 private:
  bool expired(const StoredPeer& peer, UtcTime now) const { return now - peer.time >= kPeerLifetime; }
  // Drops the expired peers of one info hash (its entry too when none is left).
  void expire(std::map<Id20, std::vector<StoredPeer>>::iterator it, UtcTime now);
  void expire_all(UtcTime now);

  Id20 self_id_;
  std::uint32_t max_remembered_tokens_ = kDefaultMaxTokens;
  std::uint32_t max_remembered_peers_ = kDefaultMaxPeers;
  Id20 max_distance_;
  std::deque<StoredToken> tokens_;  // oldest first
  std::map<Id20, std::vector<StoredPeer>> peers_;
  std::size_t peers_len_ = 0;
};

}  // namespace dht
