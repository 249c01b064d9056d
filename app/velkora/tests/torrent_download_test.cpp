/*
 * Tests the .torrent download command against the fake. The file lands at an absolute destination,
 * with missing folders made; a later download replaces it and leaves no temporary behind; and
 * nothing is written when the reply is an error status, the body stalls, the connection fails or
 * the destination cannot be used. It also checks that the id travels as one percent-encoded path
 * segment and that the bytes form returns the body unchanged.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/velkora/commands.hpp"
#include "app/velkora/torrent_download.hpp"
#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

namespace commands = app::velkora::commands;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TorrentDownloadTest : public ServiceTest {
 protected:
  // The fixture's client already points at the fake. On success the result holds the written path
  // as a JSON string.
  base::Result<nlohmann::json> download(std::string id, const fs::path& dest) {
    return run(commands::download_torrent(client_, std::move(id), dest.string()));
  }
  // Counts entries directly in the fixture's temporary folder. A test uses it to show that no
  // folder or partial file was left there.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
};

TEST_F(TorrentDownloadTest, WritesIntoNewFoldersAndReplacesFiles) {
  // The explicit length of 14 keeps the NUL and the 0xFF byte, which the C-string constructor
  // would cut at the NUL. The write must be binary-exact.
  fake_.add_torrent("42", std::string("d8:announce\0\xff", 14));
  const fs::path dest = dir_ / "a" / "b" / "x.torrent";
  auto result = download("42", dest);
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_EQ(*result, dest.string());
  EXPECT_EQ(read_file(dest), std::string("d8:announce\0\xff", 14));
  // The "bytes" field of the success event carries the body length, here 14.
  EXPECT_EQ(logged("<- ok").at(0).field("bytes"), "14");

  fake_.add_torrent("42", "replacement");
  ASSERT_TRUE(download("42", dest).has_value());
  EXPECT_EQ(read_file(dest), "replacement");
  // After the replacement only x.torrent is left in its folder, so whatever the write staged
  // beside it was moved or removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1) << "no temporary left";

  // An empty body still produces a file, zero bytes long.
  fake_.add_torrent("0", "");
  ASSERT_TRUE(download("0", dir_ / "empty.torrent").has_value());
  EXPECT_EQ(fs::file_size(dir_ / "empty.torrent"), 0u);
}

TEST_F(TorrentDownloadTest, ErrorStatusesLeaveNothingBehind) {
  const struct {
    std::string id;
    velkora_fake::FakeReply reply;
    std::string message;
  } cases[] = {
      {"404", {404, {}, "gone"}, "download 404.torrent returned 404 Not Found"},
      {"401", {401, {}, "{}"}, "download 401.torrent returned 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    clear_log();
    // Scripted replies come before the fake's model, so this request gets the canned status.
    fake_.script("/torrents/" + c.id + ".torrent", c.reply);
    auto result = download(c.id, dir_ / "new" / "x.torrent");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    const auto warn = logged("<- error response").at(0);
    // An error status ends the exchange at the head, so the warning has no byte count.
    EXPECT_FALSE(warn.field("bytes")) << "the body is never read";
    EXPECT_EQ(entries(), 0u);
  }
  // Two cases, two requests: an error status is not retried, and the download never sends an
  // Authorization header, even after the 401.
  EXPECT_EQ(fake_.requests().size(), 2u) << "no retry";
  for (const auto& r : fake_.requests()) EXPECT_FALSE(r.header("authorization"));
}

TEST_F(TorrentDownloadTest, IdIsOnePathSegment) {
  const std::string id = "../api/v1/x?y=1#z %";
  fake_.add_torrent(id, "bytes");
  ASSERT_TRUE(download(id, dir_ / "t.torrent").has_value());
  // Each reserved character, % included, is percent-encoded, so the id cannot leave /torrents/ or
  // add a query or a fragment.
  EXPECT_EQ(fake_.requests().at(0).target, "/torrents/..%2Fapi%2Fv1%2Fx%3Fy%3D1%23z%20%25.torrent");
}

TEST_F(TorrentDownloadTest, DestinationMustBeAnAbsoluteFilePath) {
  fake_.add_torrent("1", "bytes");
  // A relative path, an empty path and an existing folder are all refused before any request is
  // sent.
  for (const fs::path& dest : {fs::path("relative.torrent"), fs::path(""), dir_}) {
    auto result = download("1", dest);
    EXPECT_FALSE(result.has_value()) << dest;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TorrentDownloadTest, WriteFailuresLeaveNoPartialFile) {
  fake_.add_torrent("1", "bytes");
  std::ofstream(dir_ / "file") << "x";
  // Making the folders fails because one parent is a regular file, and the error carries the OS's
  // message.
  auto under_file = download("1", dir_ / "file" / "x.torrent");  // a parent that is a file
  ASSERT_FALSE(under_file.has_value());
  EXPECT_NE(under_file.error().message().find("os error"), std::string::npos);

  // Nothing is expected to answer on port 1. The error message names only the method and the URL.
  const app::velkora::Client dead("http://127.0.0.1:1", transport_);
  auto unreachable = run(commands::download_torrent(dead, "7", (dir_ / "d" / "x.torrent").string()));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().message(), "GET http://127.0.0.1:1/torrents/7.torrent");
  // The one entry is "file", made above. The "d" folder for the unreachable case was never
  // created.
  EXPECT_EQ(entries(), 1u) << "only the file made by this test";
}

TEST_F(TorrentDownloadTest, StalledBodyFailsAndWritesNothing) {
  app::velkora::TransportLimits limits;
  // With a one-second low-speed window, the transfer is given up about a second after the fake
  // sends its head and then no body.
  limits.low_speed_time = std::chrono::seconds(1);
  const app::velkora::Client impatient(fake_.base_url(), std::make_shared<app::velkora::HttpTransport>(limits));
  velkora_fake::FakeReply hang{200, {}, std::string(1000, 't')};
  hang.hang_after_head = true;
  fake_.script("/torrents/5.torrent", hang);
  auto result = run(commands::download_torrent(impatient, "5", (dir_ / "d" / "x.torrent").string()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "read .torrent body");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(TorrentDownloadTest, BytesForTheEngine) {
  fake_.add_torrent("9", "d4:infod4:name1:xee");
  // The bytes variant returns the body in memory and writes no file.
  auto bytes = run(app::velkora::download_torrent_bytes(client_, "9"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "d4:infod4:name1:xee");
}

}  // namespace
}  // namespace velkora_test
