/*
 * Checks the Android update check against a fake service. A table of feed bodies gives the reply
 * each one should produce, and the test checks the headers of the request that was sent. A queue
 * of scripted failures checks the exact error text for a 4xx reply, a 5xx reply and a body that is
 * not JSON.
 */
#include <gtest/gtest.h>

#include "app/velkora/commands.hpp"
#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

namespace commands = app::velkora::commands;
using nlohmann::json;

using UpdateCheckTest = ServiceTest;

TEST_F(UpdateCheckTest, FeedTable) {
  // Each case sets the fake's feed body and gives the expected JSON reply, where null means no
  // update. Since "0.2.8" and its pre-release answer null while "0.2.9" answers, these cases
  // assume a build at 0.2.8. "v1.0.0" reads as 0.0.0. A number version, a missing key or an array
  // feed count as no update, not as an error.
  const struct {
    std::string feed;
    json reply;
  } cases[] = {
      {R"({"version":"0.2.8"})", nullptr},
      {R"({"version":"0.2.8-beta.1"})", nullptr},
      {R"({"version":"0.2.9"})", {{"version", "0.2.9"}}},
      {R"({"version":"1.0.0-rc1"})", {{"version", "1.0.0-rc1"}}},
      {R"({"version":" 0.3 "})", {{"version", " 0.3 "}}},
      {R"({"version":"v1.0.0"})", nullptr},
      {R"({"version":3})", nullptr},
      {R"({"notes":"x"})", nullptr},
      {R"(["0.9.9"])", nullptr},
  };
  for (const auto& c : cases) {
    fake_.set_update_feed(c.feed);
    auto result = run(commands::check_update_android(client_));
    ASSERT_TRUE(result.has_value()) << c.feed << ": " << result.error().alternate();
    EXPECT_EQ(*result, c.reply) << c.feed;
  }
  // Only the first request is inspected. Every user agent in the rotation starts with "Mozilla/5.0
  // (", and no authorization header may be sent.
  const auto sent = fake_.requests_to("/download/updates.json").at(0);
  EXPECT_EQ(sent.header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(sent.header("accept-language"), "en-US,en;q=0.9");
  EXPECT_EQ(sent.header("user-agent")->rfind("Mozilla/5.0 (", 0), 0u);
  EXPECT_FALSE(sent.header("authorization"));
  EXPECT_TRUE(logged().empty()) << "the check logs nothing";
}

// The three scripted replies are served in the order they were queued, one for each run in the
// loop below.
TEST_F(UpdateCheckTest, Failures) {
  const std::string url = fake_.base_url() + "/download/updates.json";
  fake_.script("/download/updates.json", {404, {}, "missing"});
  fake_.script("/download/updates.json", {503, {}, "busy"});
  fake_.script("/download/updates.json", {200, {}, "<html>hi</html>", "text/html"});
  const std::string expected[] = {
      "HTTP status client error (404 Not Found) for url (" + url + ")",
      "HTTP status server error (503 Service Unavailable) for url (" + url + ")",
      "error decoding response body",
  };
  for (const auto& message : expected) {
    auto result = run(commands::check_update_android(client_));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), message);
  }
}

}  // namespace
}  // namespace velkora_test
