// The Range header rule of the stream server: first range only, capped, never 416.
// Header access and the reply itself live in the stream handler.
#include "core/stream/byte_range.hpp"

#include <limits>

namespace core {
namespace {

constexpr std::string_view kUnit = "bytes=";

// Tab and the visible ASCII characters with space.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// An optional "+" then one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

ByteRange parse_range(std::optional<std::string_view> header, std::uint64_t length) {
  if (length == 0) return {0, 0, false};
  const std::uint64_t last = length - 1;
  const ByteRange whole{0, last, false};
  if (!header || !is_header_text(*header) || !header->starts_with(kUnit)) return whole;

  std::string_view text = header->substr(kUnit.size());
  text = trim(text.substr(0, text.find(',')));
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return {0, last, true};

  const std::string_view start_text = text.substr(0, dash);
  const std::string_view end_text = text.substr(dash + 1);
  const auto end_number = read_number(end_text);

  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (start_text.empty() && end_number) {
    start = *end_number >= length ? 0 : length - *end_number;
  } else {
    if (end_number) end = std::min(*end_number, last);
    start = read_number(start_text).value_or(0);
  }
  return {std::min(start, end), end, true};
}

}  // namespace core
