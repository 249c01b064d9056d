/*
 * Checks parse_range, which turns an optional Range header value and a file size into the
 * inclusive byte range to serve, and media_type_for, which picks a content type from a path's
 * extension. Each table row pairs one input with its expected result, and a loop compares them
 * under a trace naming the input.
 */
#include "core/stream/byte_range.hpp"

#include <gtest/gtest.h>

#include "core/stream/media_type.hpp"

namespace {

using core::ByteRange;
using core::parse_range;

// A null header stands for a request without Range; `expected` holds first byte, last byte
// (inclusive) and the partial flag.
struct Case {
  std::optional<std::string_view> header;
  ByteRange expected;
};

// Worked example: "bytes=-100" on 500 bytes is the last 100, so 400 through 499. "bytes=400-100"
// keeps the end 100 and lowers the start to it. The flag is false only where the header is absent
// or refused (wrong unit, stray bytes), even when the range covers the whole file.
TEST(ParseRange, FileOf500Bytes) {
  const Case cases[] = {
      {std::nullopt, {0, 499, false}},
      {"bytes=0-", {0, 499, true}},
      {"bytes=100-199", {100, 199, true}},
      {"bytes=300-900", {300, 499, true}},          // end capped
      {"bytes=400-100", {100, 100, true}},          // start pulled down to the end
      {"bytes=900-", {499, 499, true}},             // never 416
      {"bytes=-100", {400, 499, true}},             // suffix
      {"bytes=-900", {0, 499, true}},
      {"bytes=-0", {499, 499, true}},
      {"bytes=-", {0, 499, true}},
      {"bytes=-abc", {0, 499, true}},
      {"bytes=abc", {0, 499, true}},                // no "-": whole file, partial
      {"bytes=0-99,200-299", {0, 99, true}},        // first range only
      {"bytes= 100-200 ", {100, 200, true}},        // blanks around the range
      {"bytes=\t100-200\t", {100, 200, true}},
      {"bytes=100 - 200", {0, 499, true}},          // blanks inside: neither is a number
      {"bytes=+100-+200", {100, 200, true}},
      {"bytes=+-100", {0, 100, true}},              // lone "+" is not a number
      {"bytes=1x-5", {0, 5, true}},
      {"bytes=18446744073709551615-", {499, 499, true}},
      {"bytes=18446744073709551616-", {0, 499, true}},  // overflow is not a number
      {"bytes=0-18446744073709551616", {0, 499, true}},
      {"bytes=-18446744073709551615", {0, 499, true}},
      {"Bytes=0-1", {0, 499, false}},               // treated as no header
      {"items=0-1", {0, 499, false}},
      {"bytes =0-1", {0, 499, false}},
      {" bytes=0-1", {0, 499, false}},
      {"bytes=0-1\x7f", {0, 499, false}},           // a byte outside tab and 0x20..0x7E
      {"bytes=0-1\xc3\xa9", {0, 499, false}},
      {"bytes=0-1\n", {0, 499, false}},
      {"", {0, 499, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? std::string(*c.header) : "<none>");
    EXPECT_EQ(parse_range(c.header, 500), c.expected);
  }
}

// With size 1 every range collapses to byte 0; with size 0 the result is unflagged even when a
// range was sent.
TEST(ParseRange, TinyAndEmptyFiles) {
  EXPECT_EQ(parse_range("bytes=5-9", 1), (ByteRange{0, 0, true}));
  EXPECT_EQ(parse_range("bytes=-1", 1), (ByteRange{0, 0, true}));
  EXPECT_EQ(parse_range(std::nullopt, 0), (ByteRange{0, 0, false}));
  EXPECT_EQ(parse_range("bytes=0-10", 0), (ByteRange{0, 0, false}));
}

// Only the file name's last extension counts, in any case; a dotfile, a trailing dot or a dot only
// in a directory gets the fallback type.
TEST(MediaType, ByExtensionIgnoringCase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Show/[Grp] Show - 01.mkv", "video/x-matroska"},
      {"EP01.MP4", "video/mp4"},
      {"subs/ep01.ass", "text/x-ssa"},
      {"ep01.srt", "application/x-subrip"},
      {"cover.JPG", "image/jpeg"},
      {"notes.txt", "text/plain"},
      {"track.flac", "audio/flac"},
      {"README", "application/octet-stream"},
      {"dir.v2/README", "application/octet-stream"},
      {".mkv", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"data.unknownext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(core::media_type_for(path), type) << path;
}

}  // namespace
