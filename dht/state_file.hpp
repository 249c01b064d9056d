// The JSON form of the node's saved state ("dht.json"): its bound address, routing table and
// peer store. Writes compact JSON; reads it back into new records, refusing any file that is
// malformed or whose records do not fit together. File handling is the persistence's part.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "dht/net_addr.hpp"
#include "dht/peer_store.hpp"
#include "dht/routing_table.hpp"

namespace dht {

struct DhtSerialize {
  SocketAddr addr;
  RoutingTable table;
  std::optional<PeerStore> peer_store;  // absent: the node makes a new one
};

// Limits a loaded file may carry: this many times the defaults. Beyond them the file is
// refused, so that an edited file cannot make the node hold unbounded state.
inline constexpr std::uint64_t kLoadedLimitFactor = 16;

// Appends the document. `now` rates the contacts and measures their ages.
void write_state(std::string& out, const SocketAddr& addr, const RoutingTable& table,
                 const PeerStore& peer_store, Instant now);

// Reads one document (only white space may follow). Leaves count as refreshed at `now`.
// The error names the problem and, for malformed text, its line and column.
base::Result<DhtSerialize> read_state(std::istream& in, Instant now);

}  // namespace dht
