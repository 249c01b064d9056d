// Socket addresses of the DHT: any UDP endpoint (contacts, token holders) and the IPv4-only
// form of compact node and peer entries, with their text forms. No sockets here.
#pragma once

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dht {

using SocketAddr = boost::asio::ip::udp::endpoint;

// One IPv4 address and port, as carried in compact node and peer entries.
struct SocketAddrV4 {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;

  friend auto operator<=>(const SocketAddrV4&, const SocketAddrV4&) = default;

  // Six bytes: the address in network order, then the port big-endian.
  static SocketAddrV4 from_compact(const unsigned char* six);
  void append_compact(std::string& out) const;

  SocketAddr to_endpoint() const;
  // None for an IPv6 endpoint.
  static std::optional<SocketAddrV4> from_endpoint(const SocketAddr& addr);
  // "a.b.c.d:port".
  std::string to_string() const;
};

// "a.b.c.d:port" or "[v6]:port".
std::string to_string(const SocketAddr& addr);
// The inverse of to_string: dotted IPv4 or bracketed IPv6, a colon, a decimal port.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

}  // namespace dht
