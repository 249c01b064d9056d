/*
 * Checks PageEvents through a harness that counts schedule requests and records every delivered
 * batch. The tests call drain() by hand in place of the GTK loop. They cover batching with one
 * schedule per pending drain, the capacity bound and payload validation, emission from several
 * threads, and the script built for a batch.
 */
#include "shell/page_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace shell {
namespace {

struct Harness {
  int schedules = 0;
  std::vector<std::vector<PageEvent>> batches;
  PageEvents events{[this] { ++schedules; }, [this](const std::vector<PageEvent>& b) { batches.push_back(b); }};
};

TEST(PageEvents, ABurstIsDeliveredInFewBatchesWithOneScheduleEach) {
  Harness h;
  // 2 × 500 + 7 = 1007 events, which should arrive as batches of 500, 500 and 7.
  const std::size_t n = PageEvents::kBatchSize * 2 + 7;
  for (std::size_t i = 0; i < n; ++i) h.events.emit_event("log", "\"line " + std::to_string(i) + "\"");
  EXPECT_EQ(h.schedules, 1);  // one drain asked for, however many events wait
  // Every drain that leaves events behind must ask for exactly one more drain. Three drains end
  // with schedules at 3.
  while (h.batches.size() < 3) {
    const int before = h.schedules;
    h.events.drain();
    if (h.batches.size() < 3) {
      ASSERT_EQ(h.schedules, before + 1);
    }
  }
  EXPECT_EQ(h.batches[0].size(), PageEvents::kBatchSize);
  EXPECT_EQ(h.batches[2].size(), 7u);
  EXPECT_EQ(h.batches[0].front().payload_json, "\"line 0\"");
  EXPECT_EQ(h.batches[2].back().payload_json, "\"line " + std::to_string(n - 1) + "\"");
  // Drained empty: the next event asks for a new drain.
  h.events.emit_event("menu", "\"settings\"");
  // The fourth schedule comes from the new event, because the last drain left the queue empty.
  EXPECT_EQ(h.schedules, 4);
}

TEST(PageEvents, BoundedQueueDropsOldestAndRefusesMalformedPayloads) {
  Harness h;
  // 10,003 valid events push out the three oldest (0, 1, 2), and the two invalid payloads are
  // dropped too. That makes 5 drops, and the first delivered payload is "3".
  for (std::size_t i = 0; i < PageEvents::kCapacity + 3; ++i) h.events.emit_event("log", std::to_string(i));
  h.events.emit_event("log", "not json");
  h.events.emit_event("log", "1]); alert(1); ([");
  EXPECT_EQ(h.events.dropped(), 5u);
  h.events.drain();
  EXPECT_EQ(h.batches.at(0).front().payload_json, "3");
}

TEST(PageEvents, EmitFromManyThreadsLosesNothing) {
  std::atomic<int> schedules = 0;
  std::size_t delivered = 0;
  PageEvents events([&] { ++schedules; }, [&](const std::vector<PageEvent>& b) { delivered += b.size(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) events.emit_event("log", "\"x\"");
    });
  for (auto& t : threads) t.join();
  // Drains until all 4000 events have arrived; the loop stops at once if no drain was ever
  // scheduled.
  while (delivered < 4000 && schedules > 0) {
    events.drain();
    if (delivered >= 4000) break;
  }
  EXPECT_EQ(delivered, 4000u);
}

TEST(PageEvents, BatchScriptCallsThePageInterfaceWithEscapedNames) {
  // Each event becomes a [name, payload] array. The name is escaped as a JSON string and the
  // payload is inserted as its JSON value.
  const std::string script = batch_script({{"log", "\"a\""}, {"we\"ird", "null"}});
  EXPECT_EQ(script, R"(window.__VELKORA__&&window.__VELKORA__.deliver([["log","a"],["we\"ird",null]]);)");
}

}  // namespace
}  // namespace shell
