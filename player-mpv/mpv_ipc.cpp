// The IPC connection: connect retries, the bounded request/reply exchange, line reading.

#include "player-mpv/mpv_ipc.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "player-mpv/ipc_protocol.hpp"

namespace player {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using boost::system::error_code;
using nlohmann::json;

asio::awaitable<base::Result<stream::socket>> MpvIpc::try_open(const std::string& path) {
  stream::socket socket(co_await asio::this_coro::executor);
  error_code ec;
  stream::endpoint endpoint;
  try {
    endpoint = stream::endpoint(path);
  } catch (const boost::system::system_error& e) {
    // The endpoint constructor throws for an over-long path, and that is folded into the same
    // error form as a failed connect.
    ec = e.code();  // a path too long for a Unix socket address
  }
  // The connect is skipped when the endpoint could not be built.
  if (!ec) co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return base::Error(fmt::format("connect unix socket {}: {}", path, ec.message()));
  co_return std::move(socket);
}

asio::awaitable<base::Result<MpvIpc>> MpvIpc::connect(std::string path, MpvIpcLimits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.connect;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto socket = co_await try_open(path);
    if (socket) co_return MpvIpc(std::move(*socket), limits);
    // The deadline is checked only after a failed attempt, so at least one attempt is made even
    // when `limits.connect` is zero.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::move(socket).error().context(fmt::format("connect to mpv IPC at {}", path));
    }
    pause.expires_after(limits.retry);
    error_code ignored;
    // A failed or cancelled pause just leads to the next attempt.
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<base::Result<json>> MpvIpc::send(json command) {
  if (!usable_) co_return base::Error("mpv IPC connection is closed");
  // The bound: a timer that cancels the socket's pending operation. `armed` keeps a handler
  // that was already queued when the exchange ended from touching this object afterwards.
  auto armed = std::make_shared<bool>(true);
  // One timer covers the write and every read up to the reply. When it fires it sets `timed_out_`
  // and cancels the socket, so the pending operation fails and exchange reports the timeout text
  // instead of the cancel error.
  asio::steady_timer bound(co_await asio::this_coro::executor, limits_.reply);
  timed_out_ = false;
  bound.async_wait([this, armed](error_code ec) {
    if (ec || !*armed) return;
    timed_out_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  });
  auto reply = co_await exchange(ipc::encode_request(command));
  *armed = false;
  bound.cancel();
  co_return reply;
}

asio::awaitable<base::Result<json>> MpvIpc::exchange(const std::string& request) {
  error_code ec;
  co_await asio::async_write(socket_, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    const std::string why = timed_out_ ? fmt::format("no progress within {} ms", limits_.reply.count()) : ec.message();
    // After a failed write the stream may hold half a request, so the connection is given up.
    co_return broken(base::Error(why).context("mpv IPC write"));
  }
  for (;;) {
    auto line = co_await read_line();
    if (!line) co_return std::move(line).error();
    // Replies are matched to requests by order alone, which is why only one command may be in
    // flight. Notices in between are read and dropped.
    if (auto reply = ipc::interpret_reply_line(*line)) co_return std::move(*reply);
    // A notice of mpv's own: the reply is still to come.
  }
}

asio::awaitable<base::Result<std::string>> MpvIpc::read_line() {
  error_code ec;
  // The buffer's maximum makes the read fail with not_found once `buffer_` holds max_line_bytes
  // without an LF. `n` counts up to and including the LF, and bytes after it stay for the next
  // call.
  std::size_t n = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, limits_.max_line_bytes),
                                                  '\n', asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) {
    if (buffer_.empty()) co_return broken(base::Error("mpv IPC socket closed"));
    // Trailing bytes with no LF are returned as a last line; the next call then finds `buffer_`
    // empty and reports the socket closed.
    n = buffer_.size();  // the last line, ended by the end of the stream
  } else if (ec) {
    std::string why = ec.message();
    if (timed_out_) why = fmt::format("no reply within {} ms", limits_.reply.count());
    else if (ec == asio::error::not_found) why = fmt::format("reply line longer than {} bytes", limits_.max_line_bytes);
    co_return broken(base::Error(why).context("mpv IPC read"));
  }
  std::string line = buffer_.substr(0, n);
  buffer_.erase(0, n);
  // Invalid UTF-8 is handled as a connection failure, not as a bad reply.
  if (!base::is_valid_utf8(line)) co_return broken(base::Error("stream did not contain valid UTF-8").context("mpv IPC read"));
  co_return line;
}

base::Error MpvIpc::broken(base::Error error) {
  usable_ = false;
  error_code ignored;
  socket_.close(ignored);
  // The error is returned unchanged so that callers can write `co_return broken(...)`.
  return error;
}

}  // namespace player
