/*
 * Implements the byte-level helpers of the 20-byte id: filling buffers from the kernel's
 * getrandom, converting to and from 40-digit hex and raw 20-byte strings, and building constant or
 * random ids.
 */
#include "dht/id20.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace dht {

void os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from the offset reached
  // until the whole span is filled; EINTR is retried.
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source at all: nothing sound to continue with
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string Id20::to_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(40, '0');
  for (std::size_t i = 0; i < 20; ++i) {
    // High nibble first, so byte 0xab becomes "ab".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::optional<Id20> Id20::from_hex(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  Id20 id;
  for (std::size_t i = 0; i < 20; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Digits "Ab" give hi 10 and lo 11, so the byte is 0xab.
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

std::optional<Id20> Id20::from_bytes(std::string_view raw) {
  if (raw.size() != 20) return std::nullopt;
  Id20 id;
  for (std::size_t i = 0; i < 20; ++i) id.bytes[i] = static_cast<std::uint8_t>(raw[i]);
  return id;
}

Id20 Id20::filled(std::uint8_t byte) {
  Id20 id;
  id.bytes.fill(byte);
  return id;
}

Id20 Id20::random(const RandomFill& random) {
  Id20 id;
  random(id.bytes);
  return id;
}

}  // namespace dht
