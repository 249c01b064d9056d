/*
 * Converts IPv4 and IPv6 UDP endpoints to and from text, and converts IPv4 endpoints to and from
 * the six-byte compact form. Parsing accepts only dotted IPv4 or bracketed IPv6 literals followed
 * by a decimal port.
 */
#include "dht/net_addr.hpp"

#include <fmt/format.h>

#include <charconv>

namespace dht {

SocketAddrV4 SocketAddrV4::from_compact(const unsigned char* six) {
  SocketAddrV4 a;
  for (int i = 0; i < 4; ++i) a.ip[i] = six[i];
  // The fifth byte is the high byte of the port. For example, bytes 0x1A and 0xE1 give 26 * 256 +
  // 225 = 6881.
  a.port = static_cast<std::uint16_t>(six[4] << 8 | six[5]);
  return a;
}

void SocketAddrV4::append_compact(std::string& out) const {
  for (auto b : ip) out.push_back(static_cast<char>(b));
  // The port is written high byte first, mirroring from_compact, so a round trip yields the same
  // six bytes.
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xff));
}

SocketAddr SocketAddrV4::to_endpoint() const {
  return {boost::asio::ip::address_v4(ip), port};
}

std::optional<SocketAddrV4> SocketAddrV4::from_endpoint(const SocketAddr& addr) {
  if (!addr.address().is_v4()) return std::nullopt;
  return SocketAddrV4{addr.address().to_v4().to_bytes(), addr.port()};
}

std::string SocketAddrV4::to_string() const {
  return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

std::string to_string(const SocketAddr& addr) {
  if (addr.address().is_v4()) return fmt::format("{}:{}", addr.address().to_string(), addr.port());
  return fmt::format("[{}]:{}", addr.address().to_string(), addr.port());
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  // The last colon is used so that the colons inside a bracketed IPv6 host stay in the host. For
  // example, "[::1]:80" splits into host "[::1]" and port "80".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  // At most five digits keeps the accumulation below 100000, so it cannot overflow. Values from
  // 65536 to 99999 are rejected just below.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  boost::system::error_code ec;
  boost::asio::ip::address address;
  // Only a bracketed host is tried as IPv6. An unbracketed IPv6 literal or a host name fails IPv4
  // parsing and yields none.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    address = boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
  } else {
    address = boost::asio::ip::make_address_v4(std::string(host), ec);
  }
  if (ec) return std::nullopt;
  return SocketAddr(address, static_cast<std::uint16_t>(port));
}

}  // namespace dht
