// The loopback HTTP server that hands torrent files to the player: listener, connections,
// deadlines and the streamed body. What a request is answered with is stream_handler's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "core/file_stream.hpp"

namespace core {

struct StreamServerOptions {
  // Time a connection has to send one complete request head, also while it idles between
  // requests. Bodies have no time limit: they last as long as the client stays connected.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
};

// Binds 127.0.0.1 on a port the system chooses, starts serving `source` as a task on `ex`
// and returns the base URL "http://127.0.0.1:PORT". Fails with the context
// "bind stream server" when the listener cannot be set up. The server runs until the
// process ends; a failure of the listener itself is logged as "stream server crashed".
base::Result<std::string> start_stream_server(boost::asio::any_io_executor ex,
                                              std::shared_ptr<StreamSource> source);
base::Result<std::string> start_stream_server(boost::asio::any_io_executor ex,
                                              std::shared_ptr<StreamSource> source,
                                              StreamServerOptions options);

// "{base}/stream/{id}/{file_idx}".
std::string stream_url(std::string_view base, std::uint64_t id, std::uint64_t file_idx);

}  // namespace core
