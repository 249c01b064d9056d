// Text helpers of the service client: UTF-8 aware cutting and counting, and the escaping of service-supplied text before it reaches the page or the log.
// Bytes that are not valid UTF-8 count as one character each; nothing here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app::velkora {

// Number of characters (an invalid byte is one character).
std::size_t char_count(std::string_view text);

// The first `n` characters of `text`.
std::string_view prefix_chars(std::string_view text, std::size_t n);

// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes);

// Service text made safe to show: at most `max_chars` characters (then "…"), control
// characters written as \n, \r, \t or \u{..}, invalid bytes as \x.., so a reply cannot
// forge console lines.
std::string escape_service_text(std::string_view text, std::size_t max_chars);

// The most characters of service text that reach the page or the log in one message.
inline constexpr std::size_t kServiceTextMaxChars = 300;

}  // namespace app::velkora
