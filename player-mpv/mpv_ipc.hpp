// A connection to mpv's JSON IPC socket: connect with retries, then one command at a time
// and its reply. Owns the socket and the line reading; the wire format is ipc_protocol.hpp.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace player {

struct MpvIpcLimits {
  std::chrono::milliseconds connect{5000};      // how long mpv has to create its socket
  std::chrono::milliseconds retry{100};         // pause between connection attempts
  std::chrono::milliseconds reply{30000};       // bound on one request and its reply
  std::size_t max_line_bytes = 1024 * 1024;     // a longer reply line breaks the connection
};

// Use from one coroutine at a time, on a strand (or a one-thread context): the reply bound
// cancels the socket from a timer on the same executor.
class MpvIpc {
 public:
  // Connects to `path`, trying every `retry` until `limits.connect` has passed.
  // Error: "connect to mpv IPC at {path}", caused by the last "connect unix socket {path}: {why}".
  static boost::asio::awaitable<base::Result<MpvIpc>> connect(std::string path, MpvIpcLimits limits = {});

  // Sends `command` (an array: name, then arguments) and returns the reply's data.
  // Connection failures ("mpv IPC write", "mpv IPC read", "mpv IPC socket closed") leave the
  // connection unusable; reply failures ("mpv IPC json: …", "mpv error: …") do not.
  boost::asio::awaitable<base::Result<nlohmann::json>> send(nlohmann::json command);

  // False after a connection failure: every further send fails at once.
  bool usable() const { return usable_; }

 private:
  MpvIpc(boost::asio::local::stream_protocol::socket socket, MpvIpcLimits limits)
      : socket_(std::move(socket)), limits_(limits) {}

  static boost::asio::awaitable<base::Result<boost::asio::local::stream_protocol::socket>> try_open(
      const std::string& path);
  boost::asio::awaitable<base::Result<nlohmann::json>> exchange(const std::string& request);
  boost::asio::awaitable<base::Result<std::string>> read_line();
  base::Error broken(base::Error error);

  boost::asio::local::stream_protocol::socket socket_;
  MpvIpcLimits limits_;
  std::string buffer_;  // bytes received and not yet consumed as a line
  bool usable_ = true;
  bool timed_out_ = false;
};

}  // namespace player
