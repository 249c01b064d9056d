/*
 * Implements the UTF-8 helpers on byte strings, with front_at as the one decoder. It tells whether
 * the sequence at a position is well-formed, and if not, how long its maximal ill-formed subpart
 * is. Validation, sequence length and replacement are all built on it, while code-point decoding
 * and encoding trust their caller's checks. Trimming steps backward by trying each length that
 * could end at a position, then forward sequence by sequence.
 */
#include "base/utf8.hpp"

namespace base {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The sequence at text[i] (i < size): its length when well-formed, else the length of its
// maximal ill-formed subpart (at least 1).
struct Front {
  bool valid;
  std::size_t length;
};

// Precondition: i < s.size().
Front front_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {true, 1};
  // The second byte's range excludes overlongs (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4); later bytes are any continuation byte.
  std::size_t len = 0;
  // lo and hi bound only the second byte; with lead E0 it must be A0..BF, so E0 9F BF stops at k=1
  // with length 1.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80..C1 and F5..FF never start a sequence, and each forms a one-byte subpart.
    return {false, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Running out of input yields the bytes seen so far: E3 80 at the end gives {false, 2}.
    if (i + k >= s.size()) return {false, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The bad byte is not counted, so it is examined again as the start of the next sequence.
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {false, k};
  }
  return {true, len};
}

// White space that ends at `end` (exclusive): its length, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // Tries lengths 1 to 3, since no white-space code point needs four bytes. The start must begin a
  // well-formed sequence of exactly n bytes, so a lone A0 is never read as NBSP.
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    const std::size_t start = end - n;
    if (utf8_sequence_length(s, start) == n && is_white_space(utf8_code_point(s, start, n))) return n;
  }
  return 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // Positions at or past the end return 0 without calling front_at.
  if (i >= s.size()) return 0;
  const Front front = front_at(s, i);
  return front.valid ? front.length : 0;
}

std::uint32_t utf8_code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Keeps 5, 4 or 3 payload bits of the lead for lengths 2, 3, 4; C3 A4 gives (3 << 6) | 0x24 =
  // 0xE4.
  std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text, Utf8Replacement how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Front front = front_at(text, i);
    if (front.valid) {
      out.append(text.substr(i, front.length));
      i += front.length;
    } else {
      out += "\xEF\xBF\xBD";
      // For E6 97 61, each_byte writes two replacements before the 'a' and maximal_subpart one.
      i += how == Utf8Replacement::maximal_subpart ? front.length : 1;
    }
  }
  return out;
}

std::size_t utf8_complete_prefix(std::string_view text) {
  // A sequence is at most four bytes: look back at most three bytes for its lead byte.
  std::size_t end = text.size();
  // If the last three bytes are all continuation bytes, nothing is cut.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // Bytes F8..FF count as announcing four.
    const std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // For "ab" E3 80, the lead at back 2 wants 3 bytes, so end becomes 2.
    if (want > back) end = text.size() - back;
    break;
  }
  return end;
}

std::string_view trim_end_unicode_space(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t n = white_space_before(text, end)) end -= n;
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  // Trimming the end first lets all-white input become empty before the forward loop.
  text = trim_end_unicode_space(text);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = utf8_sequence_length(text, start);
    // An invalid byte stops the scan, so leading invalid bytes are kept.
    if (n == 0 || !is_white_space(utf8_code_point(text, start, n))) break;
    start += n;
  }
  return text.substr(start);
}

}  // namespace base
