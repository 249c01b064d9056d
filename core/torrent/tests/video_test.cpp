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

}  // namespace
}  // namespace core
