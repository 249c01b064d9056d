// Maps one HTTP request to the stream server's reply: the Host check, the route
// "/stream/{id}/{file_idx}", the range reply over a file stream, and the error replies.
// Sockets, deadlines and the sending of the body belong to the server (stream_server.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http.hpp>

#include "base/error.hpp"
#include "core/file_stream.hpp"

namespace core {

namespace http = boost::beast::http;

using StreamRequest = http::request<http::empty_body>;
using SmallReply = http::response<http::string_body>;

// A reply whose body is `count` bytes read from `stream` at its current position. `stream`
// is null only when `count` is 0.
struct StreamReply {
  http::response<http::empty_body> header;
  std::shared_ptr<FileStream> stream;
  std::uint64_t count = 0;
};

using Reply = std::variant<SmallReply, StreamReply>;

struct StreamTarget {
  std::uint64_t id = 0;
  std::uint64_t file_idx = 0;
  friend bool operator==(const StreamTarget&, const StreamTarget&) = default;
};

// The route's two path parameters, or the status of the router's own refusal: 404 for any
// other path, 400 when the two segments are not both unsigned decimal integers. A query
// string is ignored.
std::variant<StreamTarget, http::status> route_target(std::string_view target);

// The range reply for one file: 200 or 206 with Accept-Ranges, Content-Length, Content-Type
// and (206 only) Content-Range, in this order, and the file stream positioned at the start.
// `range` is the request's first Range value, if any.
base::Result<StreamReply> serve_range(StreamSource& source, std::uint64_t id, std::uint64_t file_idx,
                                      std::optional<std::string_view> range);

// serve_range's reply, or, when it fails, the ERROR event "stream error" and a 500 reply
// whose plain-text body is the error's outermost message.
Reply stream_handler(StreamSource& source, std::uint64_t id, std::uint64_t file_idx,
                     const StreamRequest& request);

// The whole answer to one request. Only a request whose Host header is exactly
// `expected_host` ("127.0.0.1:PORT" of this server) and whose method is GET reaches the
// route. The reply carries the request's HTTP version and keep-alive choice.
Reply handle_request(const StreamRequest& request, StreamSource& source, std::string_view expected_host);

// A short plain-text reply (the error and refusal replies).
SmallReply plain_reply(http::status status, std::string body, unsigned version, bool keep_alive);

}  // namespace core
