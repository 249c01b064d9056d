// Small text helpers shared by the mpv output forwarders, the IPC client and the chapter rule:
// UTF-8 validity, ASCII trimming and lower-casing. No I/O.
#pragma once

#include <string>
#include <string_view>

namespace player {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Length of the longest prefix of `text` that does not end inside a multi-byte sequence.
std::size_t utf8_complete_prefix(std::string_view text);

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view trim_ascii(std::string_view text);

// `text` with A-Z lowered; every other byte unchanged.
std::string lower_ascii(std::string_view text);

}  // namespace player
