/*
 * Checks that a Reply answers only once. A recording callback counts calls and keeps the last
 * outcome, and each test inspects it after the Reply is answered, dropped, or overwritten.
 */
#include "shell/reply.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

struct Seen {
  int calls = 0;
  bool ok = false;
  std::string text;
};

Reply recording(Seen& seen) {
  return Reply([&seen](bool ok, std::string text) {
    ++seen.calls;
    seen.ok = ok;
    seen.text = std::move(text);
  });
}

TEST(Reply, AnswersExactlyOnce) {
  Seen seen;
  {
    Reply r = recording(seen);
    EXPECT_TRUE(r.resolve({{"a", 1}}));
    EXPECT_FALSE(r.reject("late"));
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(seen.text, R"({"a":1})");
}

TEST(Reply, ErrorsTravelAsJsonStringsAndInvalidUtf8IsReplaced) {
  Seen seen;
  recording(seen).reject("bad \"x\"\n");
  EXPECT_EQ(seen.text, R"("bad \"x\"\n")");
  // Byte 0xFF is not valid UTF-8, so it becomes the three-byte replacement character U+FFFD.
  recording(seen).resolve(std::string("a\xff"));
  EXPECT_EQ(seen.text, "\"a\xEF\xBF\xBD\"");
}

TEST(Reply, DroppedOrOverwrittenUnansweredStillAnswers) {
  Seen first, second;
  {
    Reply r = recording(first);
    // The channel of `first` now lives in `moved`. Overwriting `moved` answers `first` with the
    // error.
    Reply moved = std::move(r);  // the moved-from one no longer answers
    moved = recording(second);   // the overwritten one answers its error
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.ok);
  }
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.text, R"("command ended without an answer")");
}

}  // namespace
}  // namespace shell
