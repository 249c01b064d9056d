#include "base/async.hpp"

#include <map>

#include "base/log.hpp"

namespace base {

struct CancellationToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : s_(std::make_shared<State>()) {}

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
  s_->callbacks.emplace(s_->next_id++, [weak] {
    if (auto s = weak.lock()) CancellationToken(s).cancel();
  });
  return child;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  if (auto s = s_.lock()) {
    std::lock_guard lock(s->mutex);
    s->callbacks.erase(id_);
  }
  s_.reset();
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d, const CancellationToken& token) {
  OneShot<bool> done;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  timer.async_wait([done](boost::system::error_code ec) { done.set(!ec); });
  auto reg = token.on_cancel([done] { done.set(false); });
  const bool slept = co_await done.wait();
  timer.cancel();
  co_return slept && !token.cancelled();
}

void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task, std::string what) {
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
