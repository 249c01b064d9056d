/*
 * Hands out short random announce tokens, bound to the asking node's id and endpoint, and stores
 * the peers that announce with a matching token for info hashes within max_distance_ of the own
 * id. Peers sit in per-info-hash lists in announcement order, with peers_len_ counting them across
 * all lists. Expiry is lazy: it runs on lookup of one hash, or over every hash when storing would
 * exceed capacity.
 */
#include "dht/peer_store.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace dht {

namespace {
constexpr std::string_view kTarget = "torvex_dht::peer_store";

// Returns false so that each refusal in store_peer can log and return in one statement.
bool refuse(std::string_view why) {
  base::log::trace(kTarget, why);
  return false;
}
}  // namespace

Id20 PeerStore::default_max_distance() {
  return *Id20::from_hex("00000fffffffffffffffffffffffffffffffffff");
}

// The token and peer limits keep their defaults. Only the own id and the distance are set here.
PeerStore::PeerStore(const Id20& self_id) : self_id_(self_id), max_distance_(default_max_distance()) {}

PeerStore::PeerStore(const Id20& self_id, std::uint32_t max_remembered_tokens,
                     std::uint32_t max_remembered_peers, const Id20& max_distance,
                     std::deque<StoredToken> tokens, std::map<Id20, std::vector<StoredPeer>> peers)
    : self_id_(self_id),
      max_remembered_tokens_(max_remembered_tokens),
      max_remembered_peers_(max_remembered_peers),
      max_distance_(max_distance),
      tokens_(std::move(tokens)),
      peers_(std::move(peers)) {
  // Empty lists are dropped, and peers_len_ is recounted from the restored lists rather than taken
  // from the caller. This keeps the count and the map in agreement before any expiry subtracts
  // from it.
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (it->second.empty()) it = peers_.erase(it);
    else peers_len_ += (it++)->second.size();
  }
}

Token PeerStore::gen_token_for(const Id20& node_id, const SocketAddr& addr, const RandomFill& random) {
  Token token;
  random(token);
  tokens_.push_back({token, node_id, addr});
  // Only one entry is dropped per call, so with a limit of 1000 the 1001st token evicts the first
  // one issued.
  if (tokens_.size() > max_remembered_tokens_) tokens_.pop_front();
  return token;
}

bool PeerStore::store_peer(const AnnouncePeer& announce, const SocketAddr& sender, UtcTime now) {
  const auto sender_v4 = SocketAddrV4::from_endpoint(sender);
  if (!sender_v4) return refuse("peer store: IPv6 not supported");
  // The XOR distance between the info hash and the own id must not exceed max_distance_, compared
  // as Id20 values.
  if ((announce.info_hash ^ self_id_) > max_distance_) {
    return refuse("peer store: info_hash too far to store");
  }
  // A token matches only when it is exactly 4 bytes and equals a stored token that was issued to
  // the same node id at the same IP and port. Tokens are not removed on use, so one stays valid
  // until newer tokens push it out.
  const bool known_token =
      announce.token.size() == 4 && std::any_of(tokens_.begin(), tokens_.end(), [&](const StoredToken& t) {
        return std::equal(t.token.begin(), t.token.end(), announce.token.begin(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) &&
               t.addr == sender && t.node_id == announce.id;
      });
  if (!known_token) return refuse("peer store: can't find this token / addr combination");

  SocketAddrV4 peer = *sender_v4;
  // A zero implied_port means the announced port is used. Otherwise the port the UDP packet came
  // from is kept.
  if (announce.implied_port == 0) peer.port = announce.port;

  auto it = peers_.find(announce.info_hash);
  if (it != peers_.end()) {
    auto& list = it->second;
    auto existing = std::find_if(list.begin(), list.end(), [&](const StoredPeer& p) { return p.addr == peer; });
    // A repeat announcement only refreshes the time. It is accepted even at full capacity, since
    // it adds no entry.
    if (existing != list.end()) {
      existing->time = now;
      return true;
    }
  }
  if (peers_len_ >= max_remembered_peers_) {
    // Peers that stopped announcing make room before a newcomer is turned away.
    expire_all(now);
    if (peers_len_ >= max_remembered_peers_) return refuse("peer store: out of capacity");
  }
  // Appending keeps each list in order of first announcement. A refresh never moves an entry.
  peers_[announce.info_hash].push_back({peer, now});
  ++peers_len_;
  return true;
}

std::vector<SocketAddrV4> PeerStore::get_for_info_hash(const Id20& info_hash, UtcTime now) {
  // Expiring may erase the whole entry, which invalidates the iterator, so the hash is looked up
  // again afterwards.
  if (auto it = peers_.find(info_hash); it != peers_.end()) expire(it, now);
  auto it = peers_.find(info_hash);
  if (it == peers_.end()) return {};
  std::vector<SocketAddrV4> out;
  out.reserve(it->second.size());
  for (const auto& p : it->second) out.push_back(p.addr);
  return out;
}

void PeerStore::expire(std::map<Id20, std::vector<StoredPeer>>::iterator it, UtcTime now) {
  auto& list = it->second;
  const auto before = list.size();
  // Peers are dropped once 30 minutes or more have passed since their last accepted announcement.
  // erase_if keeps the survivors in their order.
  std::erase_if(list, [&](const StoredPeer& p) { return expired(p, now); });
  peers_len_ -= before - list.size();
  if (list.empty()) peers_.erase(it);
}

void PeerStore::expire_all(UtcTime now) {
  // The iterator is advanced before the call because expire may erase the entry it points at.
  for (auto it = peers_.begin(); it != peers_.end();) expire(it++, now);
}

}  // namespace dht
