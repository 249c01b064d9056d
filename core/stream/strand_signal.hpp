// A wake-up call for one coroutine waiting on a strand, built on a timer so that the wait
// is an operation of the I/O context (torn down with it) rather than a parked handler.
// What the waiter waits for is a flag the caller keeps; the signal only wakes it.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

// Usage, all on one strand: `while (!done) co_await signal.wait();` and, where `done` is
// set, `signal.notify()`. Nothing runs between the waiter's check and its wait, so no
// wake-up is lost; a wake-up with nobody waiting is dropped.
class StrandSignal {
 public:
  explicit StrandSignal(const boost::asio::any_io_executor& ex) : timer_(ex) {}

  // Returns on notify() or once `limit` has passed, whichever comes first.
  boost::asio::awaitable<void> wait(
      std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max()) {
    if (limit == std::chrono::steady_clock::duration::max()) {
      timer_.expires_at(boost::asio::steady_timer::time_point::max());
    } else {
      timer_.expires_after(limit);
    }
    boost::system::error_code ec;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  void notify() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace core
