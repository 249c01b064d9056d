// The video-file rule: by the extension of a path's last component.
#pragma once

#include <string_view>

namespace core {

// True when the last path component's extension, ASCII-lowered, is one of the video
// extensions. No extension, an empty one or one that is not valid UTF-8: false.
bool is_video(std::string_view path);

}  // namespace core
