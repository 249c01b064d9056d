// The body pump of the stream server: a reader task and a writer sharing a ByteRing on one
// strand, each waking the other through a timer used as a signal.
#include "core/stream/stream_body.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <boost/asio.hpp>

#include "base/async.hpp"
#include "core/stream/byte_ring.hpp"

namespace core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kRingBytes = 64 * 1024;
// A closed stream ends its pending read at once; this only bounds a misbehaving one.
constexpr auto kReaderExitLimit = std::chrono::seconds(10);

// One waiter parks on the timer; cancel() wakes it. Waiters re-check their condition, and
// nothing runs between that check and the wait (one strand), so no wake-up is lost.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : timer_(ex) {}
  asio::awaitable<void> wait() {
    timer_.expires_at(asio::steady_timer::time_point::max());
    error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

struct Body {
  explicit Body(const asio::any_io_executor& ex) : data_ready(ex), room_ready(ex) {}
  ByteRing ring{kRingBytes};
  Signal data_ready;
  Signal room_ready;
  bool reading = true;
  bool read_failed = false;
  bool writer_gone = false;
  base::OneShot<bool> reader_done;
};

asio::awaitable<void> read_into(std::shared_ptr<Body> body, std::shared_ptr<FileStream> stream, std::uint64_t count) {
  while (count > 0 && !body->writer_gone) {
    if (body->ring.full()) {
      co_await body->room_ready.wait();
      continue;
    }
    const auto room = body->ring.room(static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)));
    auto got = co_await stream->read(room);
    if (!got || *got == 0 || *got > room.size()) {
      body->read_failed = true;
      break;
    }
    body->ring.commit(*got);
    count -= *got;
    body->data_ready.notify();
  }
  body->reading = false;
  body->data_ready.notify();
  body->reader_done.set(true);
}

// Writes some of the held bytes, waiting only while the socket takes none; none on failure.
asio::awaitable<std::optional<std::size_t>> write_some(tcp::socket& socket, const ByteRing& ring) {
  const auto held = ring.held();
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(held[0].data(), held[0].size()),
                                                  asio::buffer(held[1].data(), held[1].size())};
  for (;;) {
    error_code ec;
    const std::size_t n = socket.write_some(buffers, ec);
    if (!ec) co_return n;
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return std::nullopt;
    co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
  }
}

}  // namespace

asio::awaitable<bool> send_streamed(tcp::socket& socket, std::string_view head, std::shared_ptr<FileStream> stream,
                                    std::uint64_t count) {
  error_code ec;
  socket.non_blocking(true, ec);
  if (ec || head.size() > kRingBytes) co_return false;
  auto body = std::make_shared<Body>(co_await asio::this_coro::executor);
  // The head goes out at once, ahead of the first read.
  const auto room = body->ring.room(head.size());
  std::copy(head.begin(), head.end(), room.begin());
  body->ring.commit(head.size());
  if (count > 0) {
    base::spawn(co_await asio::this_coro::executor, read_into(body, stream, count), "stream body read");
  } else {
    body->reading = false;
    body->reader_done.set(true);
  }

  std::uint64_t sent = 0;
  bool socket_ok = true;
  while (socket_ok) {
    if (!body->ring.empty()) {
      const auto n = co_await write_some(socket, body->ring);
      if (!n) {
        socket_ok = false;
        break;
      }
      body->ring.consume(*n);
      sent += *n;
      body->room_ready.notify();
    } else if (body->reading) {
      co_await body->data_ready.wait();
    } else {
      break;
    }
  }
  if (!socket_ok && stream) {
    body->writer_gone = true;
    stream->close();
    body->room_ready.notify();
  }
  const bool reader_ended = (co_await body->reader_done.wait_for(kReaderExitLimit)).has_value();
  co_return socket_ok && reader_ended && !body->read_failed && sent == head.size() + count;
}

}  // namespace core
