// Extension-to-media-type table of the stream server.
// Only names are looked at; the engine's relative path is never opened here.
#include "core/stream/media_type.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace core {
namespace {

// Returned both for no extension and for an unknown one, so callers cannot tell the two cases
// apart.
constexpr std::string_view kDefault = "application/octet-stream";

// The size must equal the entry count: extra entries would not compile, and fewer would leave
// empty pairs at the end. Several extensions share a type, for example mp4 and m4v, or ts, mts and
// m2ts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 52> kTypes{{
    // video
    {"3gp", "video/3gpp"}, {"avi", "video/x-msvideo"}, {"flv", "video/x-flv"},
    {"m2ts", "video/mp2t"}, {"m4v", "video/mp4"}, {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"}, {"mp4", "video/mp4"}, {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"}, {"mts", "video/mp2t"}, {"ogv", "video/ogg"},
    {"ts", "video/mp2t"}, {"webm", "video/webm"}, {"wmv", "video/x-ms-wmv"},
    // audio
    {"aac", "audio/aac"}, {"ac3", "audio/ac3"}, {"flac", "audio/flac"},
    {"m4a", "audio/mp4"}, {"mka", "audio/x-matroska"}, {"mp3", "audio/mpeg"},
    {"oga", "audio/ogg"}, {"ogg", "audio/ogg"}, {"opus", "audio/opus"},
    {"wav", "audio/wav"}, {"weba", "audio/webm"},
    // subtitles
    {"ass", "text/x-ssa"}, {"srt", "application/x-subrip"}, {"ssa", "text/x-ssa"},
    {"sub", "text/vnd.dvb.subtitle"}, {"vtt", "text/vtt"},
    // images
    {"bmp", "image/bmp"}, {"gif", "image/gif"}, {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    // text and documents
    {"css", "text/css"}, {"htm", "text/html"}, {"html", "text/html"},
    {"json", "application/json"}, {"md", "text/markdown"}, {"nfo", "text/plain"},
    {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"xml", "text/xml"},
    // archives and torrents
    {"7z", "application/x-7z-compressed"}, {"rar", "application/vnd.rar"},
    {"torrent", "application/x-bittorrent"}, {"zip", "application/zip"},
    {"iso", "application/x-iso9660-image"},
}};

// The text after the last "." of the file name; none for "name", "name." and ".name".
std::string_view extension_of(std::string_view path) {
  // Only the text after the last '/' counts, so for "dir.d/name" the name is "name" and there is
  // no extension.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A dot at 0 is a name like ".name". A trailing dot gives an empty extension, which
  // media_type_for treats as none.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Folds ASCII letters only, so other bytes must match exactly, and ranges of different lengths
    // never match.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// For "Movie.MKV" the extension "MKV" matches "mkv" and gives video/x-matroska; "a.tar.gz" is
// looked up by "gz" only and gets the default.
std::string_view media_type_for(std::string_view path) {
  const std::string_view ext = extension_of(path);
  if (ext.empty()) return kDefault;
  for (const auto& [known, type] : kTypes) {
    if (equal_ignoring_case(ext, known)) return type;
  }
  return kDefault;
}

}  // namespace core
