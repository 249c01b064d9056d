/*
 * Checks the text helpers: prefixes taken by bytes or by characters that never split a UTF-8
 * sequence, escaping of service text for the log with a cap on characters, a JSON parser that
 * refuses nesting past kMaxJsonDepth, and status codes shown with their reason phrases.
 */
#include <gtest/gtest.h>

#include "app/velkora/http_status.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/text.hpp"

namespace app::velkora {
namespace {

TEST(Text, CutsOnCharacterBoundaries) {
  const std::string text = "ab\xC3\xA9" "cd";  // "abécd": é is 2 bytes
  // Three bytes would end inside é, so prefix_bytes falls back to "ab". prefix_chars counts é as
  // one character and keeps it.
  EXPECT_EQ(prefix_bytes(text, 3), "ab");
  EXPECT_EQ(prefix_bytes(text, 4), "ab\xC3\xA9");
  EXPECT_EQ(prefix_chars(text, 3), "ab\xC3\xA9");
  EXPECT_EQ(char_count(text), 5u);
  EXPECT_EQ(char_count("\xFF\xFE"), 2u);  // invalid bytes count one each
}

TEST(Text, EscapesAndCapsServiceText) {
  EXPECT_EQ(escape_service_text("line\nINFO forged\r\x1b[31m", 100), "line\\nINFO forged\\r\\u{1b}[31m");
  EXPECT_EQ(escape_service_text("bad \xFF byte", 100), "bad \\xff byte");
  // Text longer than the cap is cut to the cap and marked with an ellipsis. Text exactly at the
  // cap is left as it is.
  EXPECT_EQ(escape_service_text("abcdef", 3), "abc…");
  EXPECT_EQ(escape_service_text("abc", 3), "abc");
}

TEST(JsonText, RefusesDeepNestingButNotDeepLookingStrings) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json(deep));
  EXPECT_NE(json_parse_error(deep), "");
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(ok));
  // Brackets inside a string value do not count toward the nesting depth.
  EXPECT_TRUE(parse_json(R"({"a":"[[[[[[[[[[[[[[[[\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
  // Text after the value and empty input are both refused.
  EXPECT_FALSE(parse_json("{} trailing"));
  EXPECT_FALSE(parse_json(""));
}

TEST(HttpStatus, ShowsReasonPhrasesAndUnknownCodes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace app::velkora
