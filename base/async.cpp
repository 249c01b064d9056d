/*
 * Implements the out-of-line parts of the async primitives. ParkedWaits issues tickets to parked
 * waiters and destroys them at context shutdown. CancellationToken keeps its callbacks in a shared
 * state and runs each of them once when cancelled. sleep_for races a timer against a token through
 * a OneShot, and spawn logs exceptions that escape detached coroutines.
 */
#include "base/async.hpp"

#include <map>

#include "base/log.hpp"

namespace base {

namespace detail {

ParkedWaits::ParkedWaits(asio::execution_context& context) : asio::execution_context::service(context) {}

ParkedWaits& ParkedWaits::of(const asio::any_io_executor& ex) {
  // use_service creates the registry on first use, so each execution context has exactly one.
  return asio::use_service<ParkedWaits>(asio::query(ex, asio::execution::context));
}

std::optional<std::uint64_t> ParkedWaits::add(std::weak_ptr<Parking> state) {
  std::lock_guard lock(mutex_);
  // After shutdown no ticket is issued, so WaitSlot::hold hands the waiter back to be destroyed.
  if (shut_down_) return std::nullopt;
  // Tickets are never reused, so a late drop_parked for a slot that has since re-parked finds a
  // different ticket and does nothing.
  const auto ticket = next_ticket_++;
  parked_.emplace(ticket, std::move(state));
  return ticket;
}

void ParkedWaits::remove(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  parked_.erase(ticket);
}

std::size_t ParkedWaits::size() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

// Runs once, from the context's destructor (or its explicit shutdown), when its threads have
// stopped; producers on other threads may still complete or take waiters meanwhile, which the
// states settle under their own mutexes. No lock of ours is held while a state is locked.
void ParkedWaits::shutdown() {
  std::unordered_map<std::uint64_t, std::weak_ptr<Parking>> parked;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    parked.swap(parked_);
  }
  for (auto& [ticket, weak] : parked) {
    // If a state is already gone, its waiter went with it and there is nothing to drop.
    if (auto state = weak.lock()) state->drop_parked(*this, ticket);
  }
}

}  // namespace detail

struct CancellationToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : s_(std::make_shared<State>()) {}

// Callbacks are swapped out and run after unlocking, so a callback may use this token without
// deadlocking. A second cancel returns at once, so each callback runs once, in registration order
// through the map's ids.
void CancellationToken::cancel() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(s_->mutex);
    if (s_->cancelled) return;
    s_->cancelled = true;
    callbacks.swap(s_->callbacks);
  }
  for (auto& [id, cb] : callbacks) cb();
}

bool CancellationToken::cancelled() const {
  std::lock_guard lock(s_->mutex);
  return s_->cancelled;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  std::unique_lock lock(s_->mutex);
  // An already-cancelled token runs the callback at once, unlocked, and returns an empty
  // registration whose reset does nothing.
  if (s_->cancelled) {
    lock.unlock();
    callback();
    return {};
  }
  const auto id = s_->next_id++;
  s_->callbacks.emplace(id, std::move(callback));
  return Registration(s_, id);
}

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  // The child's state outlives this registration only through the callback's weak reference,
  // so a forgotten child costs one map entry until the parent is cancelled or destroyed.
  std::weak_ptr<State> weak = child.s_;
  std::unique_lock lock(s_->mutex);
  if (s_->cancelled) {
    lock.unlock();
    child.cancel();
    return child;
  }
  // No registration keeps this id, so the entry stays until the parent is cancelled or destroyed.
  s_->callbacks.emplace(s_->next_id++, [weak] {
    if (auto s = weak.lock()) CancellationToken(s).cancel();
  });
  return child;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Our own callback is dropped before taking over the other one; the moved-from registration
    // keeps id 0 and an empty state.
    reset();
    s_ = std::move(o.s_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  // If the token's state is gone, there is no callback left to erase.
  if (auto s = s_.lock()) {
    std::lock_guard lock(s->mutex);
    s->callbacks.erase(id_);
  }
  s_.reset();
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d, const CancellationToken& token) {
  OneShot<bool> done;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // Both callbacks share one OneShot, so only the first of the timer or the cancellation delivers.
  // The later set returns false, including the one from the timer's cancelled wait.
  timer.async_wait([done](boost::system::error_code ec) { done.set(!ec); });
  auto reg = token.on_cancel([done] { done.set(false); });
  const bool slept = co_await done.wait();
  timer.cancel();
  // The token is checked again because cancel may land after the timer has already delivered true.
  co_return slept && !token.cancelled();
}

void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task, std::string what) {
  // The name is moved into the completion handler, which only logs when the coroutine ended with
  // an exception.
  asio::co_spawn(ex, std::move(task), [what = std::move(what)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::error("base::async", "task failed", {log::plain("task", what), log::plain("error", ex.what())});
    } catch (...) {
      log::error("base::async", "task failed", {log::plain("task", what), log::plain("error", "unknown exception")});
    }
  });
}

}  // namespace base
