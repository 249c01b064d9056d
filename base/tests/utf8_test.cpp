#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

TEST(Utf8, RejectsMalformedSequences) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},           {"plain", true},          {"h\xc3\xa4t", true},  {"\xf0\x9f\x8e\xac", true},
      {"\xff", false},      {"\xc3", false},           {"\xc0\xaf", false},    // truncated, overlong
      {"\xed\xa0\x80", false},                                                  // surrogate
      {"\xf4\x90\x80\x80", false},                                              // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(base::is_valid_utf8(c.text), c.valid) << c.text;
}

// Each well-formed case also checks that encoding the code point gives back the same bytes.
TEST(Utf8, SequenceLengthCodePointAndEncodingAtEachBoundary) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t length;     // 0: no well-formed sequence there
    std::uint32_t code_point;
  } cases[] = {
      {"a", 0, 1, 'a'},
      {"\x7f", 0, 1, 0x7F},
      {"\xc2\x80", 0, 2, 0x80},                    // smallest two-byte value
      {"\xdf\xbf", 0, 2, 0x7FF},
      {"\xe0\xa0\x80", 0, 3, 0x800},               // smallest three-byte value
      {"\xed\x9f\xbf", 0, 3, 0xD7FF},              // just below the surrogates
      {"\xee\x80\x80", 0, 3, 0xE000},              // just above them
      {"\xef\xbf\xbf", 0, 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 0, 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 0, 4, 0x10FFFF},
      {"x\xe3\x80\x80", 1, 3, 0x3000},             // not at the start
      {"\xc1\xbf", 0, 0, 0},                       // overlong two-byte
      {"\xe0\x9f\xbf", 0, 0, 0},                   // overlong three-byte
      {"\xf0\x8f\xbf\xbf", 0, 0, 0},               // overlong four-byte
      {"\xed\xbf\xbf", 0, 0, 0},                   // surrogate
      {"\xf5\x80\x80\x80", 0, 0, 0},               // past U+10FFFF
      {"\xe3\x80", 0, 0, 0},                       // truncated
      {"\xe3\x80" "a", 0, 0, 0},                   // continuation missing
      {"\x80", 0, 0, 0},                           // lone continuation byte
      {"ab", 2, 0, 0},                             // at the end
      {"ab", 7, 0, 0},                             // past the end
  };
  for (const auto& c : cases) {
    const std::size_t n = base::utf8_sequence_length(c.text, c.at);
    EXPECT_EQ(n, c.length) << testing::PrintToString(std::string(c.text)) << " at " << c.at;
    if (n == 0) continue;
    EXPECT_EQ(base::utf8_code_point(c.text, c.at, n), c.code_point);
    std::string encoded = "prefix";
    base::append_utf8(encoded, c.code_point);
    EXPECT_EQ(encoded, "prefix" + std::string(c.text.substr(c.at, n)));
  }
}

TEST(Utf8, ReplacesInvalidPartsPerByteOrPerMaximalSubpart) {
  const std::string r(kReplacement);
  struct Case {
    std::string in;
    std::string each_byte;
    std::string maximal_subpart;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"\xe6\x97\xa5\xe6\x9c\xac.mkv", "\xe6\x97\xa5\xe6\x9c\xac.mkv", "\xe6\x97\xa5\xe6\x9c\xac.mkv"},
      {"a\xff" "b", "a" + r + "b", "a" + r + "b"},
      {"a\xe6\x97", "a" + r + r, "a" + r},                 // truncated sequence
      {"\xe6\x97" "a", r + r + "a", r + "a"},              // cut short by an ASCII byte
      {"\xf0\x9f\x8e", r + r + r, r},
      {"\xc0\xaf", r + r, r + r},                          // overlong form
      {"\xed\xa0\x80", r + r + r, r + r + r},              // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r, r + r + r + r},  // past U+10FFFF
      {"\x80\x80", r + r, r + r},                          // stray continuation bytes
      {"\xe6\x97\xe6\x97\xa5", r + r + "\xe6\x97\xa5", r + "\xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    const auto each = base::replace_invalid_utf8(c.in, base::Utf8Replacement::each_byte);
    const auto maximal = base::replace_invalid_utf8(c.in, base::Utf8Replacement::maximal_subpart);
    EXPECT_EQ(each, c.each_byte) << testing::PrintToString(c.in);
    EXPECT_EQ(maximal, c.maximal_subpart) << testing::PrintToString(c.in);
    EXPECT_TRUE(base::is_valid_utf8(each));
    EXPECT_TRUE(base::is_valid_utf8(maximal));
  }
}

TEST(Utf8, CompletePrefixCutsOnlyAnUnfinishedLastSequence) {
  struct Case {
    std::string_view text;
    std::size_t prefix;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xc3", 2},                    // lead byte of two, nothing after it
      {"ab\xc3\xa4", 4},
      {"ab\xe3\x80", 2},                // three-byte sequence missing one
      {"ab\xf0\x9f\x8e", 2},            // four-byte sequence missing one
      {"\xf0\x9f\x8e\xac", 4},
      {"a\x80\x80\x80", 4},             // only continuation bytes: nothing to wait for
      {"a\xff", 1},                     // 0xFF is taken as a lead byte of four
      {"\xc3\xa4\xe3", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::utf8_complete_prefix(c.text), c.prefix) << testing::PrintToString(std::string(c.text));
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(base::trim_end_unicode_space("line \t\r\n"), "line");
  EXPECT_EQ(base::trim_end_unicode_space("a\xc2\xa0\xe3\x80\x80"), "a");  // NBSP, ideographic space
  EXPECT_EQ(base::trim_end_unicode_space(" \n"), "");
  EXPECT_EQ(base::trim_end_unicode_space("\xe3\x81\x82"), "\xe3\x81\x82");  // not white space
  EXPECT_EQ(base::trim_unicode_space("\xe2\x80\x83 Warning\t"), "Warning");  // em space
  EXPECT_EQ(base::trim_unicode_space(" \t\u3000key\u00A0\n"), "key");
  EXPECT_EQ(base::trim_unicode_space("\u2003\u2003"), "");
  EXPECT_EQ(base::trim_unicode_space("a b"), "a b");
  EXPECT_EQ(base::trim_unicode_space("\xff \xff"), "\xff \xff");             // invalid bytes stay
  EXPECT_EQ(base::trim_unicode_space("\x80\xa0x\xa0"), "\x80\xa0x\xa0");     // no lead byte: not NBSP
  EXPECT_EQ(base::trim_unicode_space("\xe2\x80\x8b"), "\xe2\x80\x8b");       // zero-width space is not white space
}

}  // namespace
