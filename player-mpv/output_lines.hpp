// Turns what mpv prints on a pipe into log lines: LF ends a line, text overwritten by a CR
// (the status-line redraw) is dropped, and no line is longer than kMaxLineBytes.
// The forwarder thread around it reads the pipe and logs under target "mpv".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace player {

class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;
  using Sink = std::function<void(std::string_view line)>;

  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

  // Feeds the next bytes of the stream; calls the sink for each finished, valid UTF-8 line.
  // A line longer than kMaxLineBytes is cut there (at a character boundary) and the rest of
  // it, up to the next LF, is dropped.
  void feed(std::string_view bytes);
  // The stream ended: text after the last LF is a line, unless a CR ended it.
  void finish();

 private:
  void emit();
  void byte(char c);

  Sink sink_;
  std::string line_;
  bool pending_cr_ = false;  // a CR was seen; an LF next makes it a CRLF line end
  bool skipping_ = false;    // the current line was cut; drop bytes up to the next LF
};

// Reads `fd` to its end through an 8 KiB buffer and logs each line at `level`, target "mpv".
// Closes `fd`. Blocks: runs on a forwarder thread of its own.
void forward_output(int fd, base::log::Level level);

}  // namespace player
