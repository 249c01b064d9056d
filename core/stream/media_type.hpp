// The media type a stream reply names, chosen by the file name's extension.
// A fixed table of the common video, audio, subtitle, image and text types; nothing is sniffed.
#pragma once

#include <string_view>

namespace core {

// The media type for the extension of the last component of `path` (letter case ignored);
// "application/octet-stream" when there is no extension or the table does not know it.
std::string_view media_type_for(std::string_view path);

}  // namespace core
