#include "base/async.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Runs `task` on a two-thread pool and returns when it finishes.
template <class F>
void run_on_pool(F task) {
  asio::thread_pool pool(2);
  auto done = asio::co_spawn(pool, task(), asio::use_future);
  done.get();
  pool.join();
}

}  // namespace

TEST(OneShot, DeliversOnceFromAnotherThreadBeforeOrAfterTheWait) {
  run_on_pool([]() -> asio::awaitable<void> {
    base::OneShot<std::unique_ptr<int>> early, late;
    EXPECT_TRUE(early.set(std::make_unique<int>(1)));
    EXPECT_FALSE(early.set(std::make_unique<int>(2)));
    EXPECT_EQ(**co_await early.wait_for(1s), 1);

    std::thread producer([late] {
      std::this_thread::sleep_for(10ms);
      late.set(std::make_unique<int>(7));
    });
    auto v = co_await late.wait_for(5s);
    producer.join();
    EXPECT_TRUE(v && **v == 7);
  });
}

TEST(OneShot, WaitEndsAtItsLimit) {
  run_on_pool([]() -> asio::awaitable<void> {
    base::OneShot<int> never;
    EXPECT_FALSE(co_await never.wait_for(20ms));
    // A value set after a timed-out wait is still there for the next one.
    never.set(3);
    EXPECT_EQ(co_await never.wait_for(1s), 3);
  });
}

TEST(AsyncQueue, KeepsOrderBoundsAndDrainsAfterClose) {
  run_on_pool([]() -> asio::awaitable<void> {
    base::AsyncQueue<int> q(2);
    EXPECT_TRUE(q.push(1));
    EXPECT_TRUE(q.push(2));
    EXPECT_FALSE(q.push(3));
    EXPECT_EQ(co_await q.pop(), 1);
    std::thread producer([q] {
      std::this_thread::sleep_for(10ms);
      q.close();
    });
    EXPECT_EQ(co_await q.pop(), 2);
    EXPECT_EQ(co_await q.pop(), std::nullopt);
    producer.join();
    EXPECT_FALSE(q.push(4));
    EXPECT_EQ(co_await q.pop_for(10ms), std::nullopt);
  });
}

TEST(CancellationToken, CancelsChildrenCallbacksAndSleeps) {
  base::CancellationToken parent;
  auto child = parent.child();
  int calls = 0;
  auto reg = child.on_cancel([&] { ++calls; });
  {
    auto dropped = child.on_cancel([&] { calls += 100; });
  }
  parent.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_EQ(calls, 1);

  run_on_pool([parent]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await base::sleep_for(10s, parent));
    base::CancellationToken fresh;
    EXPECT_TRUE(co_await base::sleep_for(1ms, fresh));
    base::CancellationToken later;
    std::thread canceller([later] {
      std::this_thread::sleep_for(10ms);
      later.cancel();
    });
    EXPECT_FALSE(co_await base::sleep_for(10s, later));
    canceller.join();
  });
}
