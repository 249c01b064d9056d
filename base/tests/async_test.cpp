#include "base/async.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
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

// Coroutines that wait on a primitive only their own frame holds, so frame and primitive can
// only be freed by the context they wait on. `probe` lives in the frame: it expires with it.
asio::awaitable<void> wait_on_one_shot(std::shared_ptr<int> /*probe*/) {
  base::OneShot<int> never;
  co_await never.wait();
}
asio::awaitable<void> wait_on_one_shot_for(std::shared_ptr<int> /*probe*/) {
  base::OneShot<int> never;
  co_await never.wait_for(24h);
}
asio::awaitable<void> pop_queue(std::shared_ptr<int> /*probe*/) {
  base::AsyncQueue<int> empty;
  co_await empty.pop();
}
asio::awaitable<void> pop_queue_for(std::shared_ptr<int> /*probe*/) {
  base::AsyncQueue<int> empty;
  co_await empty.pop_for(24h);
}
asio::awaitable<void> sleep_a_day(std::shared_ptr<int> /*probe*/) {
  base::CancellationToken never;
  co_await base::sleep_for(24h, never);
}
using Waiting = asio::awaitable<void> (*)(std::shared_ptr<int>);

const std::pair<const char*, Waiting> kWaits[] = {
    {"OneShot::wait", wait_on_one_shot},   {"OneShot::wait_for", wait_on_one_shot_for},
    {"AsyncQueue::pop", pop_queue},        {"AsyncQueue::pop_for", pop_queue_for},
    {"sleep_for", sleep_a_day},
};

// Starts `waiting` on `ex`, returns once it waits (run by `settle`), then tears the context
// down by leaving the caller's scope. The returned probe expires with the coroutine's frame.
using Teardown = std::function<std::weak_ptr<int>(Waiting)>;

std::weak_ptr<int> wait_on_io_context(Waiting waiting, bool on_strand) {
  asio::io_context io;
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> seen = probe;
  auto ex = on_strand ? asio::any_io_executor(asio::make_strand(io)) : asio::any_io_executor(io.get_executor());
  asio::co_spawn(ex, waiting(std::move(probe)), asio::detached);
  io.poll();  // runs the coroutine up to its wait; nothing else is ready after that
  EXPECT_FALSE(seen.expired()) << "the coroutine should still be waiting";
  return seen;
}

std::weak_ptr<int> wait_on_thread_pool(Waiting waiting) {
  asio::thread_pool pool(2);
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> seen = probe;
  std::promise<void> started;
  auto announce = [](std::promise<void>& started, Waiting waiting,
                     std::shared_ptr<int> probe) -> asio::awaitable<void> {
    started.set_value();
    co_await waiting(std::move(probe));  // same handler: the pool's join waits for the wait
  };
  asio::co_spawn(pool, announce(started, waiting, std::move(probe)), asio::detached);
  started.get_future().get();
  return seen;  // ~thread_pool stops, joins and shuts down with the coroutine waiting
}

}  // namespace

// A context destroyed while a coroutine waits on a primitive frees the coroutine's frame,
// as it does for its own pending operations, though frame and primitive hold each other.
TEST(AsyncTeardown, FreesTheFramesOfCoroutinesStillWaiting) {
  const std::pair<const char*, Teardown> contexts[] = {
      {"io_context", [](Waiting w) { return wait_on_io_context(w, false); }},
      {"strand", [](Waiting w) { return wait_on_io_context(w, true); }},
      {"thread_pool", [](Waiting w) { return wait_on_thread_pool(w); }},
  };
  for (const auto& [context, teardown] : contexts) {
    for (const auto& [wait, waiting] : kWaits) {
      EXPECT_TRUE(teardown(waiting).expired()) << wait << " on " << context;
    }
  }
}

// A primitive outlives the context of a waiter it lost and serves the next waiter.
TEST(AsyncTeardown, PrimitivesOutliveTheContextOfADroppedWaiter) {
  base::OneShot<int> value;
  base::AsyncQueue<int> queue;
  {
    asio::io_context io;
    auto wait = [](base::OneShot<int> v) -> asio::awaitable<void> { co_await v.wait(); };
    auto pop = [](base::AsyncQueue<int> q) -> asio::awaitable<void> { co_await q.pop(); };
    asio::co_spawn(io, wait(value), asio::detached);
    asio::co_spawn(io, pop(queue), asio::detached);
    io.poll();
  }
  EXPECT_TRUE(value.set(5));
  EXPECT_TRUE(queue.push(6));
  run_on_pool([value, queue]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await value.wait_for(5s), 5);
    EXPECT_EQ(co_await queue.pop_for(5s), 6);
  });
}

// Waits that end by a value, a limit or a close leave nothing listed for the teardown.
TEST(AsyncTeardown, ForgetsWaitsThatEnded) {
  asio::io_context io;
  auto& listed = asio::use_service<base::detail::ParkedWaits>(io);
  base::OneShot<int> value, never;
  base::AsyncQueue<int> queue;
  auto waits = [](base::OneShot<int> value, base::OneShot<int> never,
                  base::AsyncQueue<int> queue) -> asio::awaitable<void> {
    co_await value.wait();
    co_await queue.pop();
    co_await never.wait_for(1ms);
  };
  asio::co_spawn(io, waits(value, never, queue), asio::detached);
  io.poll();
  EXPECT_EQ(listed.size(), 1u);
  value.set(1);
  io.poll();
  EXPECT_EQ(listed.size(), 1u);
  queue.close();
  io.run();
  EXPECT_EQ(listed.size(), 0u);
}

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
