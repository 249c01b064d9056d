#include "base/utf8.hpp"

#include <gtest/gtest.h>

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

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(base::trim_end_unicode_space("line \t\r\n"), "line");
  EXPECT_EQ(base::trim_end_unicode_space("a\xc2\xa0\xe3\x80\x80"), "a");  // NBSP, ideographic space
  EXPECT_EQ(base::trim_end_unicode_space(" \n"), "");
  EXPECT_EQ(base::trim_end_unicode_space("\xe3\x81\x82"), "\xe3\x81\x82");  // not white space
  EXPECT_EQ(base::trim_unicode_space("\xe2\x80\x83 Warning\t"), "Warning");  // em space
}
