// ASCII helpers; nothing here allocates except lower_ascii.

#include "player-mpv/text.hpp"

namespace player {

namespace {

// The six characters isspace accepts in the default C locale, tested directly so the result never
// depends on the locale.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Returns a view into the caller's text without copying; all-space input gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only A to Z change; other bytes, including UTF-8 ones, pass through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace player
