// Sends one streamed reply: its head, then its body from a file stream. A reader task fills a
// bounded ring with reads of at most 4 KiB; the writer sends whatever the ring holds as soon as
// the socket takes it. Reading and sending overlap, and a request never holds more than the ring.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/file_stream.hpp"

namespace core {

// Sends `head` (the serialized status line and headers) at once, then `count` bytes read
// from `stream` at its position (`stream` may be null when `count` is 0). Runs on the
// socket's strand and leaves the socket in non-blocking mode. True when every byte went
// out; false when a read failed or ended early, or the socket failed (the stream is then
// closed at once).
boost::asio::awaitable<bool> send_streamed(boost::asio::ip::tcp::socket& socket, std::string_view head,
                                           std::shared_ptr<FileStream> stream, std::uint64_t count);

}  // namespace core
