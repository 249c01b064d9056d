#include "core/torrent/video.hpp"

#include <array>
#include <optional>

namespace core {

namespace {

constexpr std::array<std::string_view, 18> kVideoExtensions = {
    "mkv", "mp4", "avi", "mov", "m4v", "webm", "ts", "m2ts", "mts",
    "flv", "wmv", "ogv", "mpg", "mpeg", "3gp", "rm", "rmvb", "vob"};

// The front of `s`: the length of its valid UTF-8 sequence (`valid`), or the length of the
// maximal invalid prefix that one U+FFFD replaces.
struct Front {
  bool valid;
  std::size_t length;
};

Front front_of(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {true, 1};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return {false, i};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {false, i};
  }
  return {true, len};
}

std::optional<std::string_view> extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto front = front_of(bytes);
    if (!front.valid) return false;
    bytes.remove_prefix(front.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto front = front_of(bytes);
    if (front.valid) {
      out.append(bytes.substr(0, front.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(front.length);
  }
  return out;
}

bool is_video(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return false;
  std::string lowered(*ext);
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto known : kVideoExtensions) {
    if (lowered == known) return true;
  }
  return false;
}

}  // namespace core
