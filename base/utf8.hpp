// UTF-8 checks and Unicode white-space trimming over byte strings.
// Decoding into code points or any other text processing is left to callers.
#pragma once

#include <string_view>

namespace base {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// `text` without trailing (or surrounding) Unicode white space (White_Space property), for
// valid UTF-8; bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_end_unicode_space(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

}  // namespace base
