/*
 * Checks the three renderings of an Error with no, one and two causes, and that Result carries a
 * value or an error, adds context on the error path and prints in debug form.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

using base::Error;

TEST(Error, RendersPlainAlternateAndDebug) {
  struct Case {
    Error error;
    std::string plain, alternate, debug;
  };
  const Case cases[] = {
      {Error("only"), "only", "only", "only"},
      {Error("inner").context("outer"), "outer", "outer: inner", "outer\n\nCaused by:\n    inner"},
      {Error("c").context("b").context("a"), "a", "a: b: c", "a\n\nCaused by:\n    0: b\n    1: c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.plain);
    EXPECT_EQ(c.error.alternate(), c.alternate);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Result, CarriesValueOrErrorAndAddsContext) {
  base::Result<int> ok = 5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);

  // The rvalue context makes "saving" the outer message, so alternate() reads it first.
  base::Result<int> bad = std::move(base::Result<int>(Error("disk full"))).context("saving");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().alternate(), "saving: disk full");

  EXPECT_EQ(base::debug_result(base::ok()), "Ok(())");
  EXPECT_EQ(base::debug_result(base::Result<void>(Error("x"))), "Err(x)");
}
