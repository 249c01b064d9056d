// mpv reads a stream URL to its end: its pattern of range requests on new connections
// (start, then the positions it seeks to) works against the server.
#include <gtest/gtest.h>

#include "core/stream/tests/stream_test_support.hpp"

namespace {

class StreamMpvTest : public core::testing::StreamServerFixture {};

TEST_F(StreamMpvTest, MpvPlaysAStreamUrlToItsEndAfterASeek) {
  const auto media = dir_.path() / "clip.mkv";
  const auto made = core::testing::make_clip(media);
  ASSERT_EQ(made.status, 0) << made.output;
  source_->add(4, {{"Show/clip.mkv", media}});
  start();

  const auto url = core::stream_url(base_url_, 4, 0);
  const auto played = core::testing::run_command("timeout 120 mpv --no-config --vo=null --ao=null --ytdl=no --load-scripts=no "
                          "--start=3 '" + url + "'");
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_NE(played.output.find("(End of file)"), std::string::npos) << played.output;
  // It asked for a range past the start, and every stream it opened was released.
  EXPECT_FALSE(source_->seeks().empty());
  EXPECT_TRUE(source_->wait_for_closes(source_->opens(), std::chrono::seconds(60)));
  EXPECT_TRUE(log_->with_message("stream error").empty());
}

}  // namespace
