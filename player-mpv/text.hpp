// Small text helpers shared by the mpv output forwarders, the IPC client and the chapter rule:
// ASCII trimming and lower-casing (UTF-8 handling is in base/utf8.hpp). No I/O.
#pragma once

#include <string>
#include <string_view>

namespace player {

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view trim_ascii(std::string_view text);

// `text` with A-Z lowered; every other byte unchanged.
std::string lower_ascii(std::string_view text);

}  // namespace player
