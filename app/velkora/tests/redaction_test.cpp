/*
 * Unit tests for the text helpers that keep secrets and long service output out of errors and
 * logs. They cover censor, redact_body, summarise_json, summarise_response_body and
 * format_api_error.
 */
#include <gtest/gtest.h>

#include "app/velkora/api_error.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/redaction.hpp"

namespace app::velkora {
namespace {

using nlohmann::json;

// Values of six characters or fewer become "<short:N>", and the empty string becomes "<empty>".
// Longer values keep their first four characters, then "…" and a count in parentheses. The count
// is of bytes, as the multibyte cases show.
TEST(Censor, Table) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "<empty>"},
      {"abcdef", "<short:6>"},
      {"abcdefg", "abcd…(7)"},
      {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "<short:9>"},                  // 3 chars, 9 bytes
      {"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xAE", "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB…(10)"},  // 5 chars, 10 bytes
      {std::string(40, 'x'), "xxxx…(40)"},
  };
  for (const auto& c : cases) EXPECT_EQ(censor(c.in), c.out) << c.in;
}

// Secret keys match without regard to case, at any depth and inside arrays. Only whole key names
// count, so "x_token" and "totp_code" are kept. Non-string secret values, such as 5, null or an
// object, become "<empty>".
TEST(RedactBody, ReplacesExactSecretKeysAtEveryDepth) {
  const json body = {
      {"Token", 5},
      {"Authorization", std::string(20, 'a')},
      {"users", json::array({{{"password", "hunter2hunter2"}, {"login", "me"}}, {{"PASSWORD", nullptr}}})},
      {"x_token", "keep-me-as-is"},
      {"totp_code", "123456"},
      {"access_token", "abcdefghij"},
      {"refresh_token", {{"nested", 1}}},
  };
  const json redacted = redact_body(body);
  EXPECT_EQ(redacted["Token"], "<empty>");
  EXPECT_EQ(redacted["Authorization"], "aaaa…(20)");
  EXPECT_EQ(redacted["users"][0]["password"], "hunt…(14)");
  EXPECT_EQ(redacted["users"][0]["login"], "me");
  EXPECT_EQ(redacted["users"][1]["PASSWORD"], "<empty>");
  EXPECT_EQ(redacted["x_token"], "keep-me-as-is");
  EXPECT_EQ(redacted["totp_code"], "123456");
  EXPECT_EQ(redacted["access_token"], "abcd…(10)");
  EXPECT_EQ(redacted["refresh_token"], "<empty>");
}

// The limit is 400 bytes. A 392-byte string plus the frame is exactly 400 bytes and passes
// unchanged. At 401 bytes the first 400 are kept, followed by the total length.
TEST(Summaries, CutAtTheirByteLimitsOnCharacterBoundaries) {
  // {"k":"…"} is 8 bytes of frame around the string.
  const json at_limit = {{"k", std::string(392, 'a')}};
  ASSERT_EQ(dump_compact(at_limit).size(), 400u);
  EXPECT_EQ(summarise_json(at_limit), dump_compact(at_limit));
  const json over = {{"k", std::string(393, 'a')}};
  EXPECT_EQ(summarise_json(over), dump_compact(over).substr(0, 400) + "… (401 chars)");
  // The two-byte character would straddle the 400-byte cut, so only 399 bytes are kept, from a
  // total of 393 + 2 + 8 = 403.
  const json split = {{"k", std::string(393, 'a') + "\xC3\xA9"}};  // é is bytes 400 and 401
  EXPECT_EQ(summarise_json(split), dump_compact(split).substr(0, 399) + "… (403 chars)");
  EXPECT_EQ(summarise_json({{"token", "abcdefghijk"}}), R"j({"token":"abcd…(11)"})j");

  // Plain response bodies are cut at 4000 bytes. JSON bodies are re-serialised compactly and
  // redacted before measuring.
  const std::string plain(5000, 'z');
  EXPECT_EQ(summarise_response_body(plain), std::string(4000, 'z') + "… (5000 chars total)");
  EXPECT_EQ(summarise_response_body("{ \"a\" :  1 }"), R"({"a":1})");  // re-serialised bytes count
  EXPECT_EQ(summarise_response_body(R"({"api_key":"abcdefghij"})"), R"j({"api_key":"abcd…(10)"})j");
}

// The message comes from "message", "error" or "detail", trimmed. A blank "error" falls through to
// "message", and "message" wins over "detail". Without a usable string field, the message is
// "<ctx> returned <status> <reason>: <excerpt>", with the raw body cut to 200 bytes. An unknown
// status shows "<unknown status code>". Control characters appear escaped. JSON excerpts are
// redacted and key-sorted.
TEST(FormatApiError, Table) {
  const struct {
    std::string ctx;
    long status;
    std::string body, message;
  } cases[] = {
      {"auth/token", 401, R"({"message":"invalid api key"})", "invalid api key"},
      {"x", 400, R"({"error":"   ","message":"Bad key"})", "Bad key"},
      {"x", 400, R"({"error":"  padded  "})", "padded"},
      {"x", 400, R"({"detail":"d","message":"m"})", "m"},
      {"auth/token", 400, R"({"error":5})", R"(auth/token returned 400 Bad Request: {"error":5})"},
      {"anime/search", 503, "", "anime/search returned 503 Service Unavailable: "},
      {"x", 599, "oops", "x returned 599 <unknown status code>: oops"},
      {"x", 500, std::string(250, 'b'), "x returned 500 Internal Server Error: " + std::string(200, 'b')},
      // Service text cannot forge log lines, and secrets in JSON excerpts are redacted.
      {"x", 400, "{\"error\":\"a\\nERROR forged\"}", "a\\nERROR forged"},
      {"x", 500, "line\r\nnext", "x returned 500 Internal Server Error: line\\r\\nnext"},
      {"x", 500, R"({"token":"abcdefghijkl","ok":false})", R"j(x returned 500 Internal Server Error: {"ok":false,"token":"abcd…(12)"})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_api_error(c.ctx, c.status, c.body).message(), c.message) << c.body;
  // A long extracted field is cut to 300 bytes and marked with a trailing ellipsis.
  EXPECT_EQ(format_api_error("x", 400, json{{"error", std::string(1000, 'e')}}.dump()).message(),
            std::string(300, 'e') + "…");
}

}  // namespace
}  // namespace app::velkora
