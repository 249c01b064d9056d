/*
 * Decides by a path's extension whether it names a video file, comparing it without regard to
 * ASCII case against a fixed list.
 */
#include "core/torrent/video.hpp"

#include <array>
#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace core {

namespace {

constexpr std::array<std::string_view, 18> kVideoExtensions = {
    "mkv", "mp4", "avi", "mov", "m4v", "webm", "ts", "m2ts", "mts",
    "flv", "wmv", "ogv", "mpg", "mpeg", "3gp", "rm", "rmvb", "vob"};

std::optional<std::string_view> extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A name whose only dot is its first character, like ".mkv", has no extension. A trailing dot
  // yields an empty one, which is_video() refuses.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_video(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || ext->empty() || !base::is_valid_utf8(*ext)) return false;
  std::string lowered(*ext);
  for (auto& c : lowered) {
    // Only ASCII letters are lowered, so "MKV" matches "mkv".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto known : kVideoExtensions) {
    if (lowered == known) return true;
  }
  return false;
}

}  // namespace core
