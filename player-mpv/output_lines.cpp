// The mpv output line rules and the forwarder loop.

#include "player-mpv/output_lines.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"

namespace player {

void LineSplitter::feed(std::string_view bytes) {
  for (char c : bytes) byte(c);
}

void LineSplitter::byte(char c) {
  if (skipping_) {
    if (c == '\n') skipping_ = false;
    return;
  }
  if (pending_cr_) {
    pending_cr_ = false;
    if (c == '\n') {
      emit();
      return;
    }
    line_.clear();  // text ended by a bare CR was redrawn over: not a line
  }
  if (c == '\r') {
    pending_cr_ = true;
  } else if (c == '\n') {
    emit();
  } else if (line_.size() < kMaxLineBytes) {
    line_.push_back(c);
  } else {
    line_.resize(base::utf8_complete_prefix(line_));
    emit();
    skipping_ = true;
  }
}

void LineSplitter::finish() {
  if (!skipping_ && !pending_cr_ && !line_.empty()) emit();
  line_.clear();
  pending_cr_ = false;
  skipping_ = false;
}

void LineSplitter::emit() {
  if (base::is_valid_utf8(line_)) sink_(line_);
  line_.clear();
}

void forward_output(int fd, base::log::Level level) {
  LineSplitter lines([level](std::string_view line) { base::log::emit(level, "mpv", line); });
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of stream, or a read failure: either way nothing more comes
    }
  }
  lines.finish();
  ::close(fd);
}

}  // namespace player
