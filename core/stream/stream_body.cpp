// The body pump of the stream server: a reader task and a writer sharing a ByteRing on one
// strand, each waking the other through a StrandSignal.
#include "core/stream/stream_body.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <boost/asio.hpp>

#include "base/async.hpp"
#include "core/stream/byte_ring.hpp"
#include "core/stream/strand_signal.hpp"

namespace core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kRingBytes = 256 * 1024;
// A closed stream ends its pending read at once; this only bounds a misbehaving one.
constexpr auto kReaderExitLimit = std::chrono::seconds(10);

struct Body {
  explicit Body(const asio::any_io_executor& ex) : data_ready(ex), room_ready(ex) {}
  ByteRing ring{kRingBytes};
  StrandSignal data_ready;
  StrandSignal room_ready;
  bool reading = true;
  bool read_failed = false;
  bool writer_gone = false;
};

// Reads one chunk of at most 4 KiB (and at most `limit`) into the ring; 0 when the read
// failed or the file ended early.
asio::awaitable<std::size_t> read_chunk(Body& body, FileStream& stream, std::uint64_t limit) {
  const auto room = body.ring.room(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kChunk)));
  auto got = co_await stream.read(room);
  if (!got || *got == 0 || *got > room.size()) {
    body.read_failed = true;
    co_return 0;
  }
  body.ring.commit(*got);
  body.data_ready.notify();
  co_return *got;
}

void reader_ended(Body& body) {
  body.reading = false;
  body.data_ready.notify();
}

asio::awaitable<void> read_into(std::shared_ptr<Body> body, std::shared_ptr<FileStream> stream, std::uint64_t count) {
  while (count > 0 && !body->writer_gone) {
    if (body->ring.full()) {
      co_await body->room_ready.wait();
      continue;
    }
    const auto got = co_await read_chunk(*body, *stream, count);
    if (got == 0) break;
    count -= got;
  }
  reader_ended(*body);
}

// Writes some of the held bytes without waiting: 0 when the socket takes none now, none on
// failure.
std::optional<std::size_t> try_write(tcp::socket& socket, const ByteRing& ring) {
  const auto held = ring.held();
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(held[0].data(), held[0].size()),
                                                  asio::buffer(held[1].data(), held[1].size())};
  error_code ec;
  const std::size_t n = socket.write_some(buffers, ec);
  if (!ec) return n;
  if (ec == asio::error::would_block || ec == asio::error::try_again) return 0;
  return std::nullopt;
}

// Writes some of the held bytes, waiting only while the socket takes none; none on failure.
asio::awaitable<std::optional<std::size_t>> write_some(tcp::socket& socket, const ByteRing& ring) {
  for (;;) {
    const auto n = try_write(socket, ring);
    if (!n || *n > 0) co_return n;
    error_code ec;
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
  const auto room = body->ring.room(head.size());
  std::copy(head.begin(), head.end(), room.begin());
  body->ring.commit(head.size());

  // The head goes out at once and the first chunk is read here, not in the reader task, so
  // that the first byte waits for no task switch.
  std::uint64_t sent = 0;
  if (count > 0) {
    const auto head_sent = try_write(socket, body->ring);
    if (!head_sent) co_return false;
    body->ring.consume(*head_sent);
    sent += *head_sent;
    const auto first = co_await read_chunk(*body, *stream, count);
    if (first > 0 && first < count) {
      base::spawn(co_await asio::this_coro::executor, read_into(body, stream, count - first), "stream body read");
    } else {
      reader_ended(*body);
    }
  } else {
    reader_ended(*body);
  }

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
  const auto give_up = std::chrono::steady_clock::now() + kReaderExitLimit;
  while (body->reading && std::chrono::steady_clock::now() < give_up) {
    co_await body->data_ready.wait(give_up - std::chrono::steady_clock::now());
  }
  const bool reader_finished = !body->reading;
  co_return socket_ok && reader_finished && !body->read_failed && sent == head.size() + count;
}

}  // namespace core
