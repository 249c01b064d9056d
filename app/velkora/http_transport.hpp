// The HTTP layer under every service request: one thread of its own drives libcurl's multi
// interface and hands each finished exchange back to the waiting coroutine, so a hanging
// service never blocks the shared async runtime. What to send and how to read replies is the
// callers' business; this layer only moves bytes, bounded in time and size.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "base/error.hpp"

namespace app::velkora {

namespace asio = boost::asio;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is (POST); no Content-Type unless a header says so
  std::string user_agent;
  bool follow_redirects = true;
  // A reply whose status is not 2xx ends at its head: its body is never read.
  bool skip_body_on_error_status = false;
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  // From the start of the send to the end of the final reply head.
  std::chrono::steady_clock::duration head_elapsed{};
  // Set when the head arrived but the body could not be read whole (then `body` is partial).
  std::optional<base::Error> body_error;

  // The first value of a header (name compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

// Bounds of every exchange: the connect time limit, TCP keepalive, and the abort when fewer
// than `low_speed_bytes` per second arrive for `low_speed_time`.
struct TransportLimits {
  std::chrono::seconds connect_timeout{20};
  std::chrono::seconds keepalive_idle{60};
  std::chrono::seconds keepalive_interval{30};
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{120};
};

// Whether a header name or value can go on the wire as it is (no CR, LF, NUL or other
// control character but tab); the error names the header, never its value.
base::Result<void> check_header(std::string_view name, std::string_view value);

class HttpTransport {
 public:
  explicit HttpTransport(TransportLimits limits = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends one request on a fresh connection. An error means no final reply head arrived
  // (bad header value, connection, TLS, protocol, redirect failure, shutdown).
  asio::awaitable<base::Result<HttpResponse>> send(HttpRequest request);

  struct Job;

 private:
  void run();
  void wake();

  TransportLimits limits_;
  void* multi_ = nullptr;  // CURLM*
  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace app::velkora
