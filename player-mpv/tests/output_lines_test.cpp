/*
 * Tests player::LineSplitter by feeding each input in chunks of 1, 3 and 8192 bytes and comparing
 * the lines it reports after finish(). Every rule must therefore hold wherever a chunk boundary
 * falls.
 */
#include "player-mpv/output_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using player::LineSplitter;

// finish() delivers text left unterminated at the end, as in the case with no line ends.
std::vector<std::string> split(std::string_view input, std::size_t chunk) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (std::size_t i = 0; i < input.size(); i += chunk) splitter.feed(input.substr(i, chunk));
  splitter.finish();
  return lines;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

// A line of exactly the maximum length, the longest that passes whole.
const std::string kMax(LineSplitter::kMaxLineBytes, 'x');

TEST(LineSplitter, FollowsTheLineRulesAtEveryChunkBoundary) {
  // Text before a lone carriage return is replaced by what follows, unless a newline follows at
  // once. An over-long line is cut to kMaxLineBytes, backed off to a whole UTF-8 character, and
  // the rest up to its newline is dropped.
  const std::vector<Case> cases = {
      {"lf and crlf", "a\nb\r\nc", {"a", "b", "c"}},
      {"empty lines are kept", "\n\nz\n", {"", "", "z"}},
      {"status redraws leave only the final text", "\r\x1b[KAV: 1\r\r\x1b[KAV: 2\rExiting\n", {"Exiting"}},
      {"redraw ended by crlf is one line", "AV: 1\rAV: 2\r\n", {"AV: 2"}},
      {"text ended by cr at the end is dropped", "line\nAV: 3\r", {"line"}},
      {"invalid utf-8 is skipped", "bad \xff\xfe\nok \xc3\xa9\n", {"ok \xc3\xa9"}},
      {"overlong line is cut, its rest dropped", kMax + "yyyy\nnext\n", {kMax, "next"}},
      {"exactly the maximum is one line", kMax + "\n", {kMax}},
      {"cut at a character boundary", std::string(LineSplitter::kMaxLineBytes - 1, 'x') + "\xc3\xa9zz\n",
       {std::string(LineSplitter::kMaxLineBytes - 1, 'x')}},
      {"a megabyte without line ends is one line", std::string(1 << 20, 'm'), {std::string(LineSplitter::kMaxLineBytes, 'm')}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(split(c.input, chunk), c.lines) << c.name << ", chunk " << chunk;
    }
  }
}

}  // namespace
