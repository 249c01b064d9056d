// The video-file rule (by the extension of a path's last component) and the lossy UTF-8
// decoding used for the names the page sees.
#pragma once

#include <string>
#include <string_view>

namespace core {

// True when the last path component's extension, ASCII-lowered, is one of the video
// extensions. No extension, an empty one or one that is not valid UTF-8: false.
bool is_video(std::string_view path);

// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace core
