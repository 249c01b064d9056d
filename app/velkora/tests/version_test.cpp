/*
 * Unit tests for version parsing and comparison, the nanosecond-driven choice of user agent, and
 * the feed and home page addresses built from a base URL.
 */
#include <gtest/gtest.h>

#include "app/velkora/client.hpp"
#include "app/velkora/update_check.hpp"

namespace app::velkora {
namespace {

TEST(VersionGt, Table) {
  const struct {
    std::string candidate;
    bool newer;
  } cases[] = {
      {"0.2.8", false},  {"0.2.8-beta.1", false}, {"0.2.8+build5", false}, {"0.2.9", true},
      {"0.3", true},     {"1.0.0-rc1", true},     {"0.2.10", true},        {"v0.3.0", true},
      {"v1.0.0", false}, {"0.2.8.1", false},      {"", false},             {" 0.3.0 ", true},
      {"0.2.99999999999999999999", false}, {"0.2.x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_gt(c.candidate, "0.2.8"), c.newer) << c.candidate;
  EXPECT_EQ(parse_version("v0.3.0"), (std::array<std::uint64_t, 3>{0, 3, 0}));
  // Spaces around each piece are trimmed as well as around the whole text.
  EXPECT_EQ(parse_version(" 1 . 2 .3"), (std::array<std::uint64_t, 3>{1, 2, 3}));
}

// The agent index is the nanoseconds within the second modulo 5. So 0 and 1 differ, 4 picks the
// Linux agent, 5 wraps to index 0 like the whole second, and a time before the epoch takes index
// 0.
TEST(UpdateCheck, UserAgentFollowsTheClocksNanoseconds) {
  using namespace std::chrono;
  const auto second = system_clock::time_point(seconds(1'700'000'000));
  EXPECT_NE(browser_user_agent(second + nanoseconds(0)), browser_user_agent(second + nanoseconds(1)));
  EXPECT_NE(browser_user_agent(second + nanoseconds(4)).find("Linux"), std::string_view::npos);
  EXPECT_EQ(browser_user_agent(second + nanoseconds(5)), browser_user_agent(second));
  EXPECT_EQ(browser_user_agent(system_clock::time_point(-seconds(5)) + nanoseconds(3)), browser_user_agent(second));
  EXPECT_EQ(update_feed_url("https://velkora.invalid"), "https://velkora.invalid/download/updates.json");
  // Only the origin is kept, so the "/api" path is dropped.
  EXPECT_EQ(update_feed_url("http://127.0.0.1:8080/api"), "http://127.0.0.1:8080/download/updates.json");
  EXPECT_EQ(home_page_url("https://velkora.invalid"), "https://velkora.invalid/");
}

}  // namespace
}  // namespace app::velkora
