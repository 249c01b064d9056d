/*
 * Renders arbitrary bytes for logs, choosing among empty, all-zero, quoted UTF-8 and hex forms by
 * inspecting the content.
 */
#include "dht/debug_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace dht {

std::string debug_bytes(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Checked before UTF-8 because zero bytes are valid UTF-8 and would otherwise print as quoted
  // NULs.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; })) {
    return fmt::format("<{} bytes, all zeroes>", bytes.size());
  }
  if (base::is_valid_utf8(bytes)) return base::log::debug_quote(bytes);
  if (bytes.size() > 20) return fmt::format("<{} bytes>", bytes.size());
  std::string hex;
  for (char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return fmt::format("<{} bytes, 0x{}>", bytes.size(), hex);
}

}  // namespace dht
