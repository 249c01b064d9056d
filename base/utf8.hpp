// UTF-8 over byte strings: validity, sequence lengths, encoding, lossy repair with U+FFFD, cutting at
// sequence boundaries and Unicode white-space trimming. Module-specific text rules stay with
// their modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when there is none
// (also when i is at or past the end).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The code point of the well-formed sequence of `length` bytes (as utf8_sequence_length
// returned it) at text[i].
std::uint32_t utf8_code_point(std::string_view text, std::size_t i, std::size_t length);

// Appends the UTF-8 form of `code_point`, a Unicode scalar value (at most U+10FFFF and not a
// surrogate; callers check this before).
void append_utf8(std::string& out, std::uint32_t code_point);

// How much of an ill-formed input one U+FFFD stands for.
enum class Utf8Replacement {
  each_byte,        // every byte that does not start a well-formed sequence
  maximal_subpart,  // a lead byte with the continuation bytes that could still have completed it
};

// `text` with its ill-formed parts replaced by U+FFFD; well-formed sequences are kept.
std::string replace_invalid_utf8(std::string_view text, Utf8Replacement how);

// Length of the longest prefix of `text` that does not end inside a multi-byte sequence: a
// lead byte near the end whose sequence would need more bytes than follow it is cut off,
// together with those bytes. Only the lead byte is looked at, not whether the rest is valid.
std::size_t utf8_complete_prefix(std::string_view text);

// `text` without trailing (or surrounding) Unicode white space (White_Space property), for
// valid UTF-8; bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_end_unicode_space(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

}  // namespace base
