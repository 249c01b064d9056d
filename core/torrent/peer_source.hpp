// How the engine learns peers from our own DHT node: one peer source per running torrent,
// started when the torrent is added, resumed or restored and dropped on pause and removal.
// The DHT node implements PeerDiscovery; the engine buffers peers until a torrent is checked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace core {

// A running search for one torrent's peers; destroying it stops the search.
class PeerSource {
 public:
  virtual ~PeerSource() = default;
};

class PeerDiscovery {
 public:
  using InfoHash = std::array<std::uint8_t, 20>;
  // Called for every peer found, from any thread, until the source is destroyed.
  using PeerHandler = std::function<void(const boost::asio::ip::tcp::endpoint& peer)>;

  virtual ~PeerDiscovery() = default;

  // Starts searching the peers of `info_hash` (the v1 info-hash) and, when `announce_port` is
  // given, announces that port (the engine's real listening port) as a peer of the torrent.
  virtual std::unique_ptr<PeerSource> find_peers(const InfoHash& info_hash,
                                                 std::optional<std::uint16_t> announce_port,
                                                 PeerHandler on_peer) = 0;
};

}  // namespace core
