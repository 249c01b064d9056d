/*
 * Unit tests for parse_rate_limit_wait, which turns a 429 body into a wait in seconds, and for
 * AnimeSearchCooldown, which holds a deadline and reports the whole seconds left.
 */
#include <gtest/gtest.h>

#include "app/velkora/anime_search.hpp"
#include "app/velkora/cooldown.hpp"

namespace app::velkora {
namespace {

using namespace std::chrono_literals;

// The table expects the number in front of the first "second" word plus one, so "7 seconds" gives
// 8 and "30 SECONDS" gives 31. For "12.5 seconds" only the 5 counts, giving 6. A missing unit
// word, a non-JSON body, a non-string error, a first "second" without a number, or a value too
// large for 64 bits all give the 30-second default. The maximum 64-bit value is not incremented
// past itself.
TEST(RateLimitWait, Table) {
  const struct {
    std::string body;
    std::uint64_t wait;
  } cases[] = {
      {R"({"error":"Too many requests. Retry in 7 seconds."})", 8},
      {R"({"error":"wait 1 second"})", 2},
      {R"({"error":"retry in 12.5 seconds"})", 6},
      {R"({"error":"Wait 5s"})", 30},
      {R"({"error":"30 SECONDS"})", 31},
      {R"({"error":"second try failed, wait 9 seconds"})", 30},
      {"not json", 30},
      {R"({"error":5})", 30},
      {R"({"error":"99999999999999999999 seconds"})", 30},  // beyond 64 bits
      {R"({"error":"18446744073709551615 seconds"})", UINT64_MAX},  // saturates, no wrap to 0
      {R"({"error":"7\u3000seconds"})", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rate_limit_wait(c.body), c.wait) << c.body;
}

// The remaining time is rounded up to whole seconds. With 8 s set, 7.998 s later still reports 1.
// With 0.5 ms left it reports 0 but still refuses; only at or after the deadline does it report
// nothing.
TEST(Cooldown, RemainingSecondsRoundUpFromOneMillisecond) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  AnimeSearchCooldown cooldown;
  EXPECT_FALSE(cooldown.remaining_s(t0));
  cooldown.set(t0, 8);
  const struct {
    std::chrono::steady_clock::duration after;
    std::optional<std::uint64_t> remaining;
  } cases[] = {
      {0s, 8}, {1ms, 8}, {700ms, 8}, {7s, 1}, {7s + 998ms, 1},
      {7s + 999ms + 500us, 0},  // under 1 ms left: refused, naming 0 seconds
      {8s, std::nullopt}, {9s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cooldown.remaining_s(t0 + c.after), c.remaining) << c.after.count();
  // set always overwrites, so a shorter wait after a longer one takes effect at once.
  cooldown.set(t0, 2);  // a later 429 replaces even a later deadline
  EXPECT_EQ(cooldown.remaining_s(t0), 2u);
}

// Waits far beyond what steady_clock can add must not wrap into the past, so each one still
// reports a large positive remainder.
TEST(Cooldown, HugeWaitsSaturate) {
  AnimeSearchCooldown cooldown;
  const auto now = std::chrono::steady_clock::now();
  for (std::uint64_t wait : {UINT64_MAX, UINT64_MAX / 2, std::uint64_t{1} << 40}) {
    cooldown.set(now, wait);
    const auto left = cooldown.remaining_s(now);
    ASSERT_TRUE(left) << wait;
    EXPECT_GT(*left, 1000000u) << wait;
  }
}

}  // namespace
}  // namespace app::velkora
