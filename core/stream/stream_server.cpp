// Listener and connections of the stream server: accepts on 127.0.0.1, reads requests under a
// deadline, writes replies and streams bodies while watching for the client to go away.
// Which reply a request gets is decided in stream_handler.cpp.
#include "core/stream/stream_server.hpp"

#include <fcntl.h>

#include <algorithm>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "base/async.hpp"
#include "base/log.hpp"
#include "core/stream/stream_body.hpp"
#include "core/stream/stream_handler.hpp"
#include "core/stream/strand_signal.hpp"

namespace core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zu_core::torrent";
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Request bytes a connection may hold: one head plus what a client pipelines behind it.
constexpr std::size_t kReadBufferLimit = 16 * 1024;
constexpr auto kMinBackoff = 50ms;
constexpr auto kMaxBackoff = 1s;
// A cancelled read ends at once; this only bounds the wait for the client watcher.
constexpr auto kWatcherExitLimit = 10s;

auto on_error(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Accept errors that say nothing about the listener itself (descriptor or memory exhaustion,
// a connection reset before it was taken): the server backs off and accepts again.
bool is_transient_accept_error(const error_code& ec) {
  return ec != asio::error::bad_descriptor && ec != asio::error::invalid_argument &&
         ec != asio::error::not_socket && ec != asio::error::operation_not_supported &&
         ec != asio::error::operation_aborted;
}

// Keeps a socket out of the programs this process starts (the player among them).
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Closes a file stream when the body that owns it ends, however it ends.
struct CloseOnExit {
  std::shared_ptr<FileStream> stream;
  ~CloseOnExit() {
    if (stream) stream->close();
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<StreamSource> source,
             std::shared_ptr<const std::string> host, StreamServerOptions options)
      : socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        watcher_exit_(socket_.get_executor()),
        buffer_(kReadBufferLimit),
        source_(std::move(source)),
        host_(std::move(host)),
        options_(options) {}

  void start() {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    deadline_.expires_at(asio::steady_timer::time_point::max());
    base::spawn(socket_.get_executor(), watchdog(shared_from_this()), "stream connection deadline");
    base::spawn(socket_.get_executor(), run(shared_from_this()), "stream connection");
  }

 private:
  // Each coroutine holds the connection alive through its `self` parameter.
  asio::awaitable<void> run(std::shared_ptr<Connection> self) {
    struct FinishOnExit {
      Connection* connection;
      ~FinishOnExit() { connection->finish(); }
    } finish_on_exit{self.get()};
    for (bool more = true; more;) {
      auto request = co_await read_request();
      if (!request) break;
      Reply reply = handle_request(*request, *source_, *host_);
      more = co_await send(reply);
    }
  }

  // The next request head; none when the client left, took too long or sent garbage (which
  // is answered with 400 first).
  asio::awaitable<std::optional<StreamRequest>> read_request() {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    error_code ec;
    arm(options_.request_timeout);
    co_await http::async_read(socket_, buffer_, parser, on_error(ec));
    disarm();
    if (!ec) co_return parser.release();
    const bool malformed = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                           ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (malformed && socket_.is_open()) {
      auto reply = plain_reply(http::status::bad_request, "Bad Request", 11, false);
      co_await http::async_write(socket_, reply, on_error(ec));
    }
    co_return std::nullopt;
  }

  // Sends one reply; true when the connection may carry another request.
  asio::awaitable<bool> send(Reply& reply) {
    if (auto* small = std::get_if<SmallReply>(&reply)) {
      error_code ec;
      co_await http::async_write(socket_, *small, on_error(ec));
      co_return !ec && small->keep_alive();
    }
    auto& streamed = std::get<StreamReply>(reply);
    const bool complete = co_await send_stream_reply(streamed);
    co_return complete && streamed.header.keep_alive();
  }

  asio::awaitable<bool> send_stream_reply(StreamReply& reply) {
    CloseOnExit guard{reply.stream};
    std::ostringstream head;
    head << reply.header;
    if (reply.count == 0) co_return co_await send_streamed(socket_, head.str(), nullptr, 0);

    // The body may wait long for pieces: a client that goes away meanwhile (the player
    // closes its connection at every seek) must end the wait and release the pieces.
    watching_ = true;
    watcher_running_ = true;
    base::spawn(socket_.get_executor(), watch_client(shared_from_this(), reply.stream), "stream client watch");
    const bool complete = co_await send_streamed(socket_, head.str(), reply.stream, reply.count);
    reply.stream->close();
    watching_ = false;
    error_code ec;
    socket_.cancel(ec);
    // The watcher shares the read buffer: never read the next request while it may run.
    const auto give_up = std::chrono::steady_clock::now() + kWatcherExitLimit;
    while (watcher_running_ && std::chrono::steady_clock::now() < give_up) {
      co_await watcher_exit_.wait(give_up - std::chrono::steady_clock::now());
    }
    co_return complete && !watcher_running_ && socket_.is_open();
  }

  // Reads from the socket while a body is sent. Bytes that arrive are a pipelined request
  // and stay in the buffer; end of stream or an error means the client is gone, which
  // closes the file stream at once. Stops when the buffer is full (the body then notices a
  // vanished client only when a write fails).
  asio::awaitable<void> watch_client([[maybe_unused]] std::shared_ptr<Connection> self,
                                     std::shared_ptr<FileStream> stream) {
    while (watching_ && buffer_.size() < buffer_.max_size()) {
      error_code ec;
      const auto room = std::min<std::size_t>(buffer_.max_size() - buffer_.size(), 1024);
      const auto n = co_await socket_.async_read_some(buffer_.prepare(room), on_error(ec));
      buffer_.commit(n);
      if (ec) {
        if (watching_) {
          stream->close();
          socket_.close(ec);
        }
        break;
      }
    }
    watcher_running_ = false;
    watcher_exit_.notify();
  }

  // Closes the socket when the armed deadline passes; `arm` and `disarm` move it.
  asio::awaitable<void> watchdog([[maybe_unused]] std::shared_ptr<Connection> self) {
    while (!finished_) {
      error_code ec;
      co_await deadline_.async_wait(on_error(ec));
      if (!finished_ && deadline_.expiry() <= asio::steady_timer::clock_type::now()) {
        socket_.close(ec);
        deadline_.expires_at(asio::steady_timer::time_point::max());
      }
    }
  }

  void arm(asio::steady_timer::duration limit) { deadline_.expires_after(limit); }
  void disarm() { deadline_.expires_at(asio::steady_timer::time_point::max()); }

  void finish() {
    finished_ = true;
    deadline_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  StrandSignal watcher_exit_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<StreamSource> source_;
  std::shared_ptr<const std::string> host_;
  StreamServerOptions options_;
  bool watching_ = false;
  bool watcher_running_ = false;
  bool finished_ = false;
};

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<StreamSource> source,
                                  std::shared_ptr<const std::string> host, StreamServerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  auto backoff = std::chrono::duration_cast<asio::steady_timer::duration>(kMinBackoff);
  for (;;) {
    tcp::socket socket(asio::make_strand(ex));
    error_code ec;
    co_await acceptor->async_accept(socket, on_error(ec));
    if (!ec) {
      backoff = kMinBackoff;
      close_on_exec(socket.native_handle());
      std::make_shared<Connection>(std::move(socket), source, host, options)->start();
      continue;
    }
    if (!is_transient_accept_error(ec)) {
      base::log::error(kTarget, "stream server crashed", {base::log::plain("error", ec.message())});
      co_return;
    }
    base::log::warn(kTarget, "stream server accept failed, retrying",
                    {base::log::plain("error", ec.message()),
                     base::log::plain("retry_ms", std::chrono::duration_cast<std::chrono::milliseconds>(backoff).count())});
    pause.expires_after(backoff);
    co_await pause.async_wait(on_error(ec));
    backoff = std::min<asio::steady_timer::duration>(backoff * 2, kMaxBackoff);
  }
}

base::Result<std::shared_ptr<tcp::acceptor>> bind_listener(const asio::any_io_executor& ex) {
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) close_on_exec(acceptor->native_handle());
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Error(ec.message()).context("bind stream server");
  return acceptor;
}

}  // namespace

base::Result<std::string> start_stream_server(asio::any_io_executor ex, std::shared_ptr<StreamSource> source) {
  return start_stream_server(std::move(ex), std::move(source), StreamServerOptions{});
}

base::Result<std::string> start_stream_server(asio::any_io_executor ex, std::shared_ptr<StreamSource> source,
                                              StreamServerOptions options) {
  auto acceptor = bind_listener(ex);
  if (!acceptor) return std::move(acceptor).error();
  error_code ec;
  const auto local = (*acceptor)->local_endpoint(ec);
  if (ec) return base::Error(ec.message());
  auto addr = std::make_shared<const std::string>(fmt::format("{}:{}", local.address().to_string(), local.port()));

  asio::co_spawn(ex, accept_loop(*acceptor, std::move(source), addr, options), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& failure) {
      base::log::error(kTarget, "stream server crashed", {base::log::plain("error", failure.what())});
    } catch (...) {
      base::log::error(kTarget, "stream server crashed", {base::log::plain("error", "unknown exception")});
    }
  });
  return fmt::format("http://{}", *addr);  // the engine logs where it is bound
}

std::string stream_url(std::string_view base, std::uint64_t id, std::uint64_t file_idx) {
  return fmt::format("{}/stream/{}/{}", base, id, file_idx);
}

}  // namespace core
