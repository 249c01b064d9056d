#include "core/torrent/video.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(IsVideo, ByTheExtensionOfTheLastComponent) {
  struct Case {
    std::string path;
    bool video;
  };
  const Case cases[] = {
      {"Show/ep1.MKV", true},
      {"Show/ep1.mkv.part", false},
      {"Show/.mkv", false},
      {"Show/clip.", false},
      {"Show/sample.Mp4", true},
      {"a.mkv/readme", false},
      {"plain", false},
      {"x.webm", true},
      {"x.rmvb", true},
      {"x.3GP", true},
      {"x. mkv", false},
      {"x.mkvv", false},
      {"Show/..mkv", true},
      {std::string("bad\xff.mkv"), true},
      {std::string("clip.mk\xff"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_video(c.path), c.video) << c.path;
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xe6\x97\xa5\xe6\x9c\xac.mkv", "\xe6\x97\xa5\xe6\x9c\xac.mkv"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"a\xe6\x97", "a\xef\xbf\xbd"},          // truncated sequence: one replacement
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

}  // namespace
}  // namespace core
