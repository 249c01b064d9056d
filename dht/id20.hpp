// The 20-byte identifier of the DHT (node ids, info hashes, targets, distances): ordering,
// XOR distance, hexadecimal text and random ids. Knows nothing of tables or messages.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dht {

// Fills a buffer with random bytes. Handed to the code that needs randomness, so tests can
// make it predictable; `os_random` is the real one.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cryptographically strong bytes from the operating system.
void os_random(std::span<std::uint8_t> out);

struct Id20 {
  std::array<std::uint8_t, 20> bytes{};

  // Bytewise: ids compare as 160-bit unsigned big-endian numbers.
  friend auto operator<=>(const Id20&, const Id20&) = default;

  friend Id20 operator^(const Id20& a, const Id20& b) {
    Id20 out;
    for (std::size_t i = 0; i < 20; ++i) out.bytes[i] = a.bytes[i] ^ b.bytes[i];
    return out;
  }

  // 40 lowercase hexadecimal digits.
  std::string to_hex() const;
  // Exactly 40 hexadecimal digits, either case.
  static std::optional<Id20> from_hex(std::string_view text);
  // Exactly 20 bytes.
  static std::optional<Id20> from_bytes(std::string_view bytes);
  static Id20 filled(std::uint8_t byte);
  static Id20 random(const RandomFill& random);

  std::string_view as_bytes() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // Bit k counted from the most significant bit of byte 0.
  bool bit(unsigned k) const { return (bytes[k / 8] & (0x80u >> (k % 8))) != 0; }
  void set_bit(unsigned k, bool on) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (k % 8));
    bytes[k / 8] = on ? (bytes[k / 8] | mask) : (bytes[k / 8] & ~mask);
  }
};

}  // namespace dht
