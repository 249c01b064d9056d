/*
 * Tests the logging front end through a recording sink installed around each test: debug_quote
 * escaping, level filtering, span prefixes and field formatting. It also checks that logging from
 * inside a sink's write produces no further recorded event.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace log = base::log;

namespace {

struct Recorded {
  log::Level level;
  std::string target, spans, message;
  std::vector<log::Field> fields;
};

class RecordingSink final : public log::Sink {
 public:
  // Passes only levels ordered at or below debug, so the test's trace call is expected never to
  // reach write.
  bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::debug; }
  void write(const log::Event& e) override {
    // Copies every part of the event into owned strings and a vector, so the records can be
    // inspected after the logging calls return.
    events.push_back({e.level, std::string(e.target), std::string(e.spans), std::string(e.message),
                      {e.fields.begin(), e.fields.end()}});
    // A sink that logs must not recurse.
    log::info("inner", "dropped");
  }
  std::vector<Recorded> events;
};

class LogTest : public ::testing::Test {
 protected:
  // install returns the sink it replaced; TearDown puts that one back so later tests see the
  // earlier sink.
  void SetUp() override { previous_ = log::install(sink_); }
  void TearDown() override { log::install(previous_); }
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<log::Sink> previous_;
};

}  // namespace

TEST(DebugQuote, EscapesLikeDebugText) {
  EXPECT_EQ(log::debug_quote("plain"), "\"plain\"");
  EXPECT_EQ(log::debug_quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(log::debug_quote("\x1b"), "\"\\u{1b}\"");
  EXPECT_EQ(log::debug_quote("ä"), "\"ä\"");
  EXPECT_EQ(log::debug_quote("\xff"), "\"\\xff\"");
}

TEST_F(LogTest, FiltersFormatsFieldsAndNeverRecurses) {
  log::trace("t", "filtered out");
  {
    log::Span outer("dht");
    log::Span inner("find_node", {log::plain("addr", "1.2.3.4:5")});
    log::info("torvex_dht::dht", "hello", {log::plain("n", 3), log::quoted("path", std::string("/x"))});
  }
  log::warn("t", "after spans");
  // Two events means the trace call was filtered and the info logged inside write was not
  // recorded.
  ASSERT_EQ(sink_->events.size(), 2u);
  // Outer then inner span, each name followed by its fields in braces and a colon.
  EXPECT_EQ(sink_->events[0].spans, "dht:find_node{addr=1.2.3.4:5}:");
  EXPECT_EQ(sink_->events[0].fields[0].value, "3");
  EXPECT_EQ(sink_->events[0].fields[1].value, "\"/x\"");
  // Once both spans are destroyed, later events carry no span prefix.
  EXPECT_EQ(sink_->events[1].spans, "");
}
