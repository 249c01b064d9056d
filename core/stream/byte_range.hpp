// The byte range of one stream reply, read from a request's Range header.
// Pure: what the reply holds and how it is sent is the stream handler's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

struct ByteRange {
  std::uint64_t start = 0;  // first byte to send
  std::uint64_t end = 0;    // last byte to send, inclusive; never below start
  bool partial = false;     // answer 206 with Content-Range
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The range to send of a file of `length` bytes for the Range header value `header` (none
// when the request has no Range header). Lenient by design: only the first range counts,
// an end past the file is capped, a start past the end is pulled down to it, and a value
// it cannot read means the whole file; it never asks for a 416 reply.
// `length` 0 gives (0, 0, false): an empty file is answered whole by the caller.
ByteRange parse_range(std::optional<std::string_view> header, std::uint64_t length);

}  // namespace core
