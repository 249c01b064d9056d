// mpv plays a stream URL of a torrent that is still coming from a rate-limited loopback
// seeder, through the engine's own server, to its end.
#include <gtest/gtest.h>

#include "core/stream/tests/engine_stream_fixture.hpp"

namespace core {
namespace {

using namespace core::testing;

class StreamEngineMpvTest : public EngineStreamFixture {};

TEST_F(StreamEngineMpvTest, MpvPlaysATorrentStreamToItsEnd) {
  std::filesystem::create_directories(src());
  const auto made = make_clip(src() / "clip.mkv");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto torrent = make_torrent(src(), "clip.mkv", 16384);
  Seeder seeder(256 << 10);
  seeder.seed(torrent, src());
  start_engine(with_peers({seeder.endpoint()}));
  const auto id = add(torrent);

  const auto played = run_command("timeout 120 mpv --no-config --vo=null --ao=null --ytdl=no --load-scripts=no --start=2 '" +
                          engine_->stream_url(id, 0) + "'");
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_NE(played.output.find("(End of file)"), std::string::npos) << played.output;
  // Every reader mpv opened (one per seek) let go of its pieces.
  EXPECT_TRUE(eventually([&] { return engine_->held_deadlines(id) == 0; }));
  EXPECT_TRUE(log_->with_message("stream error").empty());
}

}  // namespace
}  // namespace core
