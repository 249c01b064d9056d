// A blocking HTTP/1.1 client over a loopback socket that shows the reply as it came on the
// wire (header order included); for the stream server's tests and benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::testing {

struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  bool complete = false;  // the whole Content-Length arrived

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

class HttpProbe {
 public:
  struct Deferred {};

  // Connects to 127.0.0.1:port; every receive gives up after `timeout_s` seconds.
  explicit HttpProbe(std::uint16_t port, int timeout_s = 60) : HttpProbe(port, Deferred{}, timeout_s) {
    connect();
  }
  // Opens the socket only; connect() later (a test that has no descriptor left to open one
  // then can still connect).
  HttpProbe(std::uint16_t port, Deferred, int timeout_s = 60) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  bool connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    return connected_;
  }
  ~HttpProbe() { close(); }
  HttpProbe(const HttpProbe&) = delete;
  HttpProbe& operator=(const HttpProbe&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view text) {
    while (!text.empty()) {
      const auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // "GET {target} HTTP/1.1" with Host 127.0.0.1:{port} and the extra header lines given.
  static std::string get(std::uint16_t port, std::string_view target, std::string_view extra = {}) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           std::string(extra) + "\r\n";
  }

  // Reads the status line and headers; nullopt when the connection ends first.
  std::optional<RawReply> read_head() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    RawReply reply;
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    reply.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      const auto start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers.emplace_back(line.substr(0, colon), value);
    }
    return reply;
  }

  // Reads the body of `reply` by its Content-Length (kept when `keep_body`), or up to the
  // end of the connection when that comes first.
  void read_body(RawReply& reply, bool keep_body = true) {
    const auto length = reply.header("Content-Length");
    std::uint64_t remaining = length ? std::stoull(*length) : 0;
    for (;;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, pending_.size()));
      if (keep_body) reply.body.append(pending_, 0, take);
      pending_.erase(0, take);
      remaining -= take;
      if (remaining == 0) break;
      if (!fill()) break;
    }
    reply.complete = remaining == 0;
  }

  std::optional<RawReply> read_reply() {
    auto reply = read_head();
    if (reply) read_body(*reply);
    return reply;
  }

  // Sends one request and reads its reply.
  std::optional<RawReply> exchange(std::string_view request) {
    if (!send(request)) return std::nullopt;
    return read_reply();
  }

  // True when the server ends the connection (end of stream or reset) before more data comes.
  bool closed_by_peer() {
    if (!pending_.empty()) return false;
    char c;
    const auto n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool fill() {
    char buf[64 * 1024];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace core::testing
