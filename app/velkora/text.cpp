/*
 * Walks UTF-8 text one character at a time, counting, cutting by characters or by bytes, and
 * escaping for display. Every function steps with char_length, so a byte that starts no valid
 * sequence counts as one character and each loop always moves forward.
 */
#include "app/velkora/text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace app::velkora {
namespace {

// Length of the character at text[i]: its UTF-8 sequence, or one invalid byte.
std::size_t char_length(std::string_view text, std::size_t i) {
  // A sequence length of 0 marks an invalid byte; raising it to 1 keeps the callers' loops from
  // stalling.
  return std::max<std::size_t>(1, base::utf8_sequence_length(text, i));
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += char_length(text, i);
  return count;
}

std::string_view prefix_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count)
    i += char_length(text, i);
  return text.substr(0, i);
}

std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = char_length(text, i);
    // A character that would cross the limit is left out whole. For example, with "aé" and
    // max_bytes 2, 'a' takes 1 byte and 1+2 > 2, so the result is "a".
    if (i + n > max_bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

std::string escape_service_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) {
    // This is checked before the next character is read, so "…" is added only when text remains.
    // Text of exactly max_chars characters comes back with no ellipsis, and max_chars 0 on
    // non-empty text gives just "…".
    if (chars == max_chars) {
      out += "…";
      break;
    }
    const std::size_t n = base::utf8_sequence_length(text, i);
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", b);
      ++i;
      continue;
    }
    const std::uint32_t cp = base::utf8_code_point(text, i, n);
    if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp == '\t') out += "\\t";
    else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
      out += fmt::format("\\u{{{:x}}}", cp);
    else out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace app::velkora
