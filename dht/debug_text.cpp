#include "dht/debug_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"

namespace dht {

namespace {
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (b < 0x80) { ++i; continue; }
    if ((b & 0xE0) == 0xC0) { n = 1; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { n = 2; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { n = 3; cp = b & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}
}  // namespace

std::string debug_bytes(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; })) {
    return fmt::format("<{} bytes, all zeroes>", bytes.size());
  }
  if (valid_utf8(bytes)) return base::log::debug_quote(bytes);
  if (bytes.size() > 20) return fmt::format("<{} bytes>", bytes.size());
  std::string hex;
  for (char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return fmt::format("<{} bytes, 0x{}>", bytes.size(), hex);
}

}  // namespace dht
