// The few async primitives Boost 1.74 lacks (no experimental channels or cancellation slots):
// a one-shot result, an async queue, a cancellation token and a reporting spawn.
// Waits complete on the waiting coroutine's executor; producers may be on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio.hpp>

namespace base {

namespace asio = boost::asio;

namespace detail {

// One parked waiter: a type-erased, move-only completion handler taking std::optional<T>.
template <class T>
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void complete(std::optional<T> value) = 0;
};

template <class T, class Handler>
class WaiterImpl final : public Waiter<T> {
 public:
  explicit WaiterImpl(Handler h) : handler_(std::move(h)) {}
  void complete(std::optional<T> value) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), v = std::move(value)]() mutable {
      std::move(h)(std::move(v));
    });
  }

 private:
  Handler handler_;
};

// Parks one waiter at a time; a timer may end the wait with nullopt. `ready` runs under the
// owner's mutex and returns a value when one can be handed out at once.
template <class T>
struct WaitSlot {
  std::unique_ptr<Waiter<T>> waiter;
  std::uint64_t generation = 0;
};

template <class T, class State, class Ready>
asio::awaitable<std::optional<T>> park(std::shared_ptr<State> s, Ready ready,
                                       std::optional<std::chrono::steady_clock::duration> limit) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> timer;
  std::uint64_t generation = 0;
  auto initiate = [&](auto handler) {
    std::unique_lock lock(s->mutex);
    if (auto v = ready(*s)) {
      lock.unlock();
      WaiterImpl<T, decltype(handler)>(std::move(handler)).complete(std::move(v));
      return;
    }
    if (s->closed_for_waiters()) {
      lock.unlock();
      WaiterImpl<T, decltype(handler)>(std::move(handler)).complete(std::nullopt);
      return;
    }
    generation = ++s->slot.generation;
    s->slot.waiter = std::make_unique<WaiterImpl<T, decltype(handler)>>(std::move(handler));
    if (limit) {
      timer = std::make_shared<asio::steady_timer>(ex, *limit);
      timer->async_wait([weak = std::weak_ptr<State>(s), generation](boost::system::error_code ec) {
        if (ec) return;
        auto st = weak.lock();
        if (!st) return;
        std::unique_lock l(st->mutex);
        if (st->slot.generation != generation || !st->slot.waiter) return;
        auto w = std::move(st->slot.waiter);
        l.unlock();
        w->complete(std::nullopt);
      });
    }
  };
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
      initiate, asio::use_awaitable);
  if (timer) timer->cancel();
  co_return result;
}

}  // namespace detail

// A value delivered once, from any thread, to one waiting coroutine. Copies share one state.
template <class T>
class OneShot {
 public:
  OneShot() : s_(std::make_shared<State>()) {}

  // Delivers the value; returns false (and drops it) when one was delivered before.
  bool set(T value) const {
    std::unique_lock lock(s_->mutex);
    if (s_->delivered) return false;
    s_->delivered = true;
    if (s_->slot.waiter) {
      auto w = std::move(s_->slot.waiter);
      lock.unlock();
      w->complete(std::move(value));
    } else {
      s_->value = std::move(value);
    }
    return true;
  }

  bool is_set() const {
    std::lock_guard lock(s_->mutex);
    return s_->delivered;
  }

  // Takes the value, waiting for it when needed; nullopt when `limit` passes first.
  asio::awaitable<std::optional<T>> wait_for(std::chrono::steady_clock::duration limit) const {
    return detail::park<T>(s_, take, limit);
  }
  // Takes the value, waiting without a bound: only where the producer always answers.
  asio::awaitable<T> wait() const {
    auto v = co_await detail::park<T>(s_, take, std::nullopt);
    co_return std::move(*v);
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool delivered = false;
    detail::WaitSlot<T> slot;
    bool closed_for_waiters() const { return false; }
  };
  static std::optional<T> take(State& s) {
    std::optional<T> v = std::move(s.value);
    s.value.reset();
    return v;
  }
  std::shared_ptr<State> s_;
};

// A multi-producer, single-consumer queue. Bounded when `capacity` is non-zero: push then
// refuses items beyond it. Copies share one queue.
template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(std::size_t capacity = 0) : s_(std::make_shared<State>()) {
    s_->capacity = capacity;
  }

  // False when the queue is closed or full.
  bool push(T item) const {
    std::unique_lock lock(s_->mutex);
    if (s_->closed || (s_->capacity != 0 && s_->items.size() >= s_->capacity)) return false;
    if (s_->slot.waiter) {
      auto w = std::move(s_->slot.waiter);
      lock.unlock();
      w->complete(std::move(item));
    } else {
      s_->items.push_back(std::move(item));
    }
    return true;
  }

  // After close, pop drains what is queued and then answers nullopt.
  void close() const {
    std::unique_lock lock(s_->mutex);
    s_->closed = true;
    if (s_->slot.waiter) {
      auto w = std::move(s_->slot.waiter);
      lock.unlock();
      w->complete(std::nullopt);
    }
  }

  std::size_t size() const {
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

  // The next item; nullopt when the queue is closed and empty.
  asio::awaitable<std::optional<T>> pop() const { return detail::park<T>(s_, front, std::nullopt); }
  // The next item; nullopt also when `limit` passes first.
  asio::awaitable<std::optional<T>> pop_for(std::chrono::steady_clock::duration limit) const {
    return detail::park<T>(s_, front, limit);
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity = 0;
    bool closed = false;
    detail::WaitSlot<T> slot;
    bool closed_for_waiters() const { return closed; }
  };
  static std::optional<T> front(State& s) {
    if (s.items.empty()) return std::nullopt;
    std::optional<T> v = std::move(s.items.front());
    s.items.pop_front();
    return v;
  }
  std::shared_ptr<State> s_;
};

// A cancellation flag shared by its copies. Children are cancelled with their parent.
// Callbacks run on the thread that cancels; they should only post work or close handles.
class CancellationToken {
 public:
  class Registration;

  CancellationToken();

  void cancel() const;
  bool cancelled() const;
  CancellationToken child() const;

  // Runs `callback` when the token is cancelled (at once when it already is). The callback
  // is forgotten when the returned registration is destroyed.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

class CancellationToken::Registration {
 public:
  Registration() = default;
  Registration(Registration&&) noexcept = default;
  Registration& operator=(Registration&&) noexcept;
  ~Registration();

 private:
  friend class CancellationToken;
  Registration(std::weak_ptr<State> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
  void reset();
  std::weak_ptr<State> s_;
  std::uint64_t id_ = 0;
};

// Sleeps for `d`; false when the token was cancelled first (or is already).
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d, const CancellationToken& token);

// Starts a detached coroutine that nobody awaits; an exception that escapes it is logged at
// ERROR with `what` as the task's name instead of vanishing.
void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task, std::string what);

}  // namespace base
