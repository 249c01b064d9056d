// The few async primitives Boost 1.74 lacks (no experimental channels or cancellation slots):
// a one-shot result, an async queue, a cancellation token and a reporting spawn.
// Waits complete on the waiting coroutine's executor; producers may be on any thread. A wait
// still pending when its execution context is destroyed is destroyed with it, frames and all.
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
#include <unordered_map>
#include <utility>

#include <boost/asio.hpp>

namespace base {

namespace asio = boost::asio;

namespace detail {

// One parked waiter: a type-erased, move-only completion handler taking std::optional<T>.
// Destroying it without completing it destroys the waiting coroutine's frames.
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

class ParkedWaits;

// What ParkedWaits sees of a state holding a parked waiter.
class Parking {
 public:
  virtual ~Parking() = default;
  // Destroys the waiter parked under `ticket` of `registry`, unless it has left already.
  virtual void drop_parked(ParkedWaits& registry, std::uint64_t ticket) = 0;
};

// One per execution context: the states where a coroutine of that context is parked, held
// weakly. A parked handler is no operation of the context, so nothing else destroys it when
// the context goes away, and the frame (holding the state) and the state (holding the
// handler) would keep each other alive. At shutdown this destroys those handlers, as the
// context does with its own pending operations. Lock order: a state's mutex, then this one
// (or the context's own service registry, in `of`); shutdown holds no two at once.
class ParkedWaits final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkedWaits(asio::execution_context& context);

  static ParkedWaits& of(const asio::any_io_executor& ex);

  // A ticket for a waiter parked in `state`; nullopt once the context is shutting down.
  std::optional<std::uint64_t> add(std::weak_ptr<Parking> state);
  void remove(std::uint64_t ticket);
  std::size_t size() const;

 private:
  void shutdown() override;

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Parking>> parked_;
  std::uint64_t next_ticket_ = 1;
  bool shut_down_ = false;
};

// The part of a OneShot's or AsyncQueue's state that parks one waiter at a time; the fields
// are guarded by `mutex`, which also guards the owner's own fields.
template <class T>
struct WaitSlot : Parking {
  std::mutex mutex;
  std::unique_ptr<Waiter<T>> waiter;
  std::uint64_t generation = 0;
  ParkedWaits* registry = nullptr;  // where `waiter` is listed, under `ticket`
  std::uint64_t ticket = 0;

  // Under `mutex`: parks `w` and lists it with `r`; hands `w` back when `r` is shutting down.
  std::unique_ptr<Waiter<T>> hold(std::unique_ptr<Waiter<T>> w, ParkedWaits& r,
                                  const std::shared_ptr<WaitSlot>& self) {
    auto t = r.add(self);
    if (!t) return w;
    waiter = std::move(w);
    registry = &r;
    ticket = *t;
    ++generation;
    return nullptr;
  }

  // Under `mutex`: takes the parked waiter out, if any, to complete it after unlocking.
  std::unique_ptr<Waiter<T>> take_waiter() {
    if (registry) std::exchange(registry, nullptr)->remove(ticket);
    return std::move(waiter);
  }

  void drop_parked(ParkedWaits& r, std::uint64_t t) override {
    std::unique_ptr<Waiter<T>> dropped;
    {
      std::lock_guard lock(mutex);
      if (registry != &r || ticket != t) return;
      registry = nullptr;
      dropped = std::move(waiter);
    }
    // Destroyed unlocked: the frames going with it may use this state or others.
  }
};

// Waits in `s` until `ready` (run under the state's mutex) returns a value, `s` is closed
// to waiters, or `limit` passes (nullopt).
template <class T, class State, class Ready>
asio::awaitable<std::optional<T>> park(std::shared_ptr<State> s, Ready ready,
                                       std::optional<std::chrono::steady_clock::duration> limit) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> timer;
  auto initiate = [&](auto handler) {
    using Impl = WaiterImpl<T, decltype(handler)>;
    std::unique_lock lock(s->mutex);
    if (auto v = ready(*s)) {
      lock.unlock();
      Impl(std::move(handler)).complete(std::move(v));
      return;
    }
    if (s->closed_for_waiters()) {
      lock.unlock();
      Impl(std::move(handler)).complete(std::nullopt);
      return;
    }
    auto& registry = ParkedWaits::of(ex);
    std::shared_ptr<WaitSlot<T>> slot = s;
    if (auto refused = slot->hold(std::make_unique<Impl>(std::move(handler)), registry, slot)) {
      lock.unlock();
      return;  // the context is shutting down: `refused` goes, and the frames with it
    }
    if (limit) {
      timer = std::make_shared<asio::steady_timer>(ex, *limit);
      timer->async_wait([weak = std::weak_ptr<State>(s), generation = s->generation](boost::system::error_code ec) {
        if (ec) return;
        auto st = weak.lock();
        if (!st) return;
        std::unique_lock l(st->mutex);
        if (st->generation != generation || !st->waiter) return;
        auto w = st->take_waiter();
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
    if (auto w = s_->take_waiter()) {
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
  struct State : detail::WaitSlot<T> {
    std::optional<T> value;
    bool delivered = false;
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
    if (auto w = s_->take_waiter()) {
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
    if (auto w = s_->take_waiter()) {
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
  struct State : detail::WaitSlot<T> {
    std::deque<T> items;
    std::size_t capacity = 0;
    bool closed = false;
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
