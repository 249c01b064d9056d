/*
 * Runs the stream server against the fake file source through StreamServerFixture: each test
 * registers files under a torrent id, may set a Behaviour that makes the source fail, wait or
 * return short reads, calls start(), and then talks raw HTTP to port_ through HttpProbe. The
 * source's counters for opens, closes and seeks are shared by every request in a test and are
 * never reset between cases, so the expected counts add up over the whole test. Checks cover URL
 * building, range arithmetic and header order, 500 replies with one logged event, refusals made
 * before the source is touched, and the release of streams when clients leave or reads fail.
 */
#include "core/stream/stream_server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/stream/tests/stream_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using core::testing::Behaviour;
using core::testing::HttpProbe;
using core::testing::PlainFile;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class StreamServerTest : public core::testing::StreamServerFixture {};

TEST_F(StreamServerTest, BindsLoopbackAndBuildsUrls) {
  start();
  EXPECT_TRUE(base_url_.starts_with("http://127.0.0.1:")) << base_url_;
  EXPECT_NE(port_, 0);
  // The server itself must log nothing when it binds.
  EXPECT_TRUE(log_->with_message("torrent stream server bound").empty());  // the engine's line, once
  EXPECT_EQ(core::stream_url(base_url_, 3, 0), base_url_ + "/stream/3/0");
  // The largest uint64 id is written out in full, with no truncation and no sign.
  EXPECT_EQ(core::stream_url("http://127.0.0.1:1", 18446744073709551615u, 12),
            "http://127.0.0.1:1/stream/18446744073709551615/12");
}

// The player is started by this process: it must not inherit the server's sockets.
TEST_F(StreamServerTest, ServerSocketsAreClosedOnExec) {
  source_->add(1, {{"a.mkv", dir_.write("a.mkv", "0123456789")}});
  start();
  HttpProbe probe(port_);  // its own socket is close-on-exec too
  ASSERT_TRUE(probe.exchange(get("/stream/1/0")));
  int sockets = 0;
  // Every socket of this process counts: the listener, the server's accepted end and the probe. A
  // descriptor whose symlink cannot be read gives an empty target and is skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!target.starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
  }
  EXPECT_GE(sockets, 3);  // listener, accepted connection, client
}

// Covers the range rules on a 500-byte file. A suffix range of -100 means the last 100 bytes
// (400-499). A start past the end (900-) is answered with only the last byte (499-499). A unit
// other than bytes is ignored, giving the whole file with 200. Headers come in a fixed order, with
// the Content-Type taken from the .mkv extension.
TEST_F(StreamServerTest, RepliesWithHeadersInOrderAndTheRequestedBytes) {
  const std::string bytes = core::testing::random_bytes(500, 1);
  source_->add(3, {{"Show/ep01.mkv", dir_.write("ep01.mkv", bytes)}});
  start();
  struct Case {
    std::string range_line;
    int status;
    HeaderList headers;
    std::string body;
  };
  const Case cases[] = {
      {"", 200, {{"Accept-Ranges", "bytes"}, {"Content-Length", "500"}, {"Content-Type", "video/x-matroska"}}, bytes},
      {"Range: bytes=100-199\r\n", 206,
       {{"Accept-Ranges", "bytes"}, {"Content-Length", "100"}, {"Content-Type", "video/x-matroska"},
        {"Content-Range", "bytes 100-199/500"}},
       bytes.substr(100, 100)},
      {"Range: bytes=-100\r\n", 206,
       {{"Accept-Ranges", "bytes"}, {"Content-Length", "100"}, {"Content-Type", "video/x-matroska"},
        {"Content-Range", "bytes 400-499/500"}},
       bytes.substr(400)},
      {"Range: bytes=900-\r\n", 206,
       {{"Accept-Ranges", "bytes"}, {"Content-Length", "1"}, {"Content-Type", "video/x-matroska"},
        {"Content-Range", "bytes 499-499/500"}},
       bytes.substr(499)},
      {"Range: items=0-1\r\n", 200,
       {{"Accept-Ranges", "bytes"}, {"Content-Length", "500"}, {"Content-Type", "video/x-matroska"}}, bytes},
  };
  // One keep-alive connection carries every request.
  HttpProbe probe(port_);
  // Every case goes over the same connection, so this also checks that each reply ends exactly
  // where the next one begins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range_line);
    auto reply = probe.exchange(get("/stream/3/0", c.range_line));
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->headers, c.headers);
    EXPECT_TRUE(reply->body == c.body);
  }
  // A start of 0 does no seek.
  EXPECT_EQ(source_->seeks(), (std::vector<std::uint64_t>{100, 400, 499}));
  EXPECT_TRUE(log_->with_message("stream error").empty());
}

// The three requests are an unranged one, a range starting at 0, and a range wholly past the end.
TEST_F(StreamServerTest, EmptyFileIsAnsweredWholeWhateverTheRange) {
  source_->add(1, {{"empty.srt", dir_.write("empty.srt", "")}});
  start();
  HttpProbe probe(port_);
  for (std::string_view range : {"", "Range: bytes=0-\r\n", "Range: bytes=5-10\r\n"}) {
    auto reply = probe.exchange(get("/stream/1/0", range));
    ASSERT_TRUE(reply && reply->complete) << range;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->headers, (HeaderList{{"Accept-Ranges", "bytes"}, {"Content-Length", "0"},
                                          {"Content-Type", "application/x-subrip"}}));
    EXPECT_TRUE(reply->body.empty());
  }
  // Each request opened a stream and closed it again, even though there were no bytes to read.
  EXPECT_EQ(source_->closes(), 3);
}

// Errors found before a stream exists (unknown id, unresolved torrent, bad index) send the logged
// message as the body. Open and seek failures send a fixed phrase and log it followed by ": " and
// the source's own message.
TEST_F(StreamServerTest, EngineErrorsGive500WithTheMessageAndOneEvent) {
  source_->add(2, {{"a.mkv", dir_.write("a.mkv", "0123456789")}});
  start();
  struct Case {
    const char* what;
    Behaviour behaviour;
    std::string target, range_line;
    std::string body, logged_error, id, file_idx;
  };
  const Case cases[] = {
      {"unknown torrent", {}, "/stream/7/0", "", "unknown torrent 7", "unknown torrent 7", "7", "0"},
      {"no metadata", {.unresolved = true}, "/stream/2/0", "", "torrent is not resolved", "torrent is not resolved", "2", "0"},
      {"file index", {}, "/stream/2/5", "", "unknown file index 5", "unknown file index 5", "2", "5"},
      {"open", {.open_error = "disk gone"}, "/stream/2/0", "", "stream(0) failed", "stream(0) failed: disk gone", "2", "0"},
      {"seek", {.seek_error = "bad position"}, "/stream/2/0", "Range: bytes=4-\r\n", "seek failed",
       "seek failed: bad position", "2", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The behaviour stays in place until the next case replaces it; an empty Behaviour{} puts back
    // plain reads.
    source_->set_behaviour(c.behaviour);
    // Clearing the log first makes the event count belong to this request alone.
    log_->clear();
    HttpProbe probe(port_);
    auto reply = probe.exchange(get(c.target, c.range_line));
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
    const auto events = log_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, base::log::Level::error);
    EXPECT_EQ(events[0].target, "zu_core::torrent");
    EXPECT_EQ(events[0].message, "stream error");
    EXPECT_EQ(events[0].field("error"), c.logged_error);
    EXPECT_EQ(events[0].field("id"), c.id);
    EXPECT_EQ(events[0].field("file_idx"), c.file_idx);
  }
  // Streams opened before a failing seek are released.
  EXPECT_EQ(source_->closes(), 1);
}

TEST_F(StreamServerTest, RouterAndHostRefusalsNeverReachTheEngineNorLog) {
  source_->add(1, {{"a.mkv", dir_.write("a.mkv", "0123456789")}});
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {get("/stream/abc/0"), 400},
      {get("/stream/1/x1"), 400},
      {get("/stream/-1/0"), 400},
      {get("/stream/+1/0"), 400},
      {get("/stream/18446744073709551616/0"), 400},
      {get("/other"), 404},
      {get("/stream/1"), 404},
      {get("/stream/1/0/extra"), 404},
      {get("/stream//0"), 404},
      {"POST /stream/1/0 HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"HEAD /stream/1/0 HTTP/1.1\r\n" + host + "\r\n", 405},
      // Any Host but our own address and port: a page elsewhere must not read torrents.
      {"GET /stream/1/0 HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) + "\r\n\r\n", 403},
      {"GET /stream/1/0 HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 403},
      {"GET /stream/1/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"GET /stream/1/0 HTTP/1.1\r\n" + host + host + "\r\n", 403},
      {"GET /stream/1/0 HTTP/1.0\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    HttpProbe probe(port_);
    ASSERT_TRUE(probe.send(c.request));
    auto reply = probe.read_head();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
  }
  // No case reached the source, and no case wrote any log event.
  EXPECT_EQ(source_->opens(), 0);
  EXPECT_TRUE(log_->events().empty());
}

// With gated reads the body waits for the gate. The 206 head still arrives, because it is sent
// before the first read.
TEST_F(StreamServerTest, ClientLeavingWhileTheBodyWaitsClosesTheStreamAtOnce) {
  source_->add(1, {{"a.mkv", dir_.write("a.mkv", core::testing::random_bytes(100000, 2))}});
  source_->set_behaviour({.gated = true});
  start();
  {
    HttpProbe probe(port_);
    ASSERT_TRUE(probe.send(get("/stream/1/0", "Range: bytes=5000-\r\n")));
    auto head = probe.read_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    // The stream is still open while its read waits at the gate.
    EXPECT_EQ(source_->closes(), 0);
  }  // the player drops the connection to seek elsewhere
  EXPECT_TRUE(source_->wait_for_closes(1, 60s));

  // The server goes on serving.
  source_->open_gates();
  HttpProbe probe(port_);
  auto reply = probe.exchange(get("/stream/1/0", "Range: bytes=0-9\r\n"));
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 206);
}

// With fail_at at 9000, reads are clipped so they stop at byte 9000, and the read starting there
// fails. The client sees at most the first 9000 bytes, and then the connection ends.
TEST_F(StreamServerTest, ReadFailureMidBodyDropsTheConnectionQuietly) {
  const std::string bytes = core::testing::random_bytes(20000, 3);
  source_->add(1, {{"a.mkv", dir_.write("a.mkv", bytes)}});
  source_->set_behaviour({.fail_at = 9000});  // the torrent is removed while it streams
  start();
  HttpProbe probe(port_);
  ASSERT_TRUE(probe.send(get("/stream/1/0")));
  auto reply = probe.read_head();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  probe.read_body(*reply);
  EXPECT_FALSE(reply->complete);
  // Whatever arrived must be an exact prefix of the file.
  EXPECT_TRUE(reply->body == bytes.substr(0, reply->body.size()));
  EXPECT_LE(reply->body.size(), 9000u);
  EXPECT_TRUE(source_->wait_for_closes(1, 60s));
  EXPECT_TRUE(log_->with_message("stream error").empty());
}

// With max_read at 1000, a body of up to 200000 bytes is put together from up to 200 short reads.
TEST_F(StreamServerTest, RandomRangesAreByteExactAlsoWhenPipelined) {
  const std::string bytes = core::testing::random_bytes(1 << 20, 4);
  source_->add(9, {{"big.mp4", dir_.write("big.mp4", bytes)}});
  source_->set_behaviour({.max_read = 1000});  // the engine hands out short reads
  start();
  std::mt19937_64 rng(5);
  HttpProbe probe(port_);
  for (int round = 0; round < 12; ++round) {
    // Two requests written at once: the second waits behind the first body.
    std::uint64_t first[2], last[2];
    std::string requests;
    for (int i = 0; i < 2; ++i) {
      first[i] = rng() % bytes.size();
      // The end of the range is clamped to the file's last byte. For example, a start of 1048000
      // plus 150000 gives an end of 1048575.
      last[i] = std::min<std::uint64_t>(first[i] + rng() % 200000, bytes.size() - 1);
      requests += get("/stream/9/0", "Range: bytes=" + std::to_string(first[i]) + "-" + std::to_string(last[i]) + "\r\n");
    }
    ASSERT_TRUE(probe.send(requests));
    // The replies are read in the order the requests were sent, and each reply's range is checked
    // against its own request.
    for (int i = 0; i < 2; ++i) {
      auto reply = probe.read_reply();
      ASSERT_TRUE(reply && reply->complete) << round << "/" << i;
      EXPECT_EQ(reply->header("Content-Range"),
                "bytes " + std::to_string(first[i]) + "-" + std::to_string(last[i]) + "/" + std::to_string(bytes.size()));
      EXPECT_TRUE(reply->body == bytes.substr(first[i], last[i] - first[i] + 1)) << round << "/" << i;
    }
  }
}

// Eight connections each make three open-ended ranged requests, from a random start to the end of
// the file. That is 24 bodies, and each must match exactly.
TEST_F(StreamServerTest, ConcurrentReadersOfOneFileEachGetTheirOwnBytes) {
  const std::string bytes = core::testing::random_bytes(3 << 20, 6);
  source_->add(2, {{"ep.mkv", dir_.write("ep.mkv", bytes)}});
  source_->set_behaviour({.max_read = 3000});
  start();
  std::atomic<int> exact{0};
  std::vector<std::thread> readers;
  for (unsigned r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937_64 rng(100 + r);
      HttpProbe probe(port_);
      for (int i = 0; i < 3; ++i) {
        const std::uint64_t first = rng() % bytes.size();
        auto reply = probe.exchange(get("/stream/2/0", "Range: bytes=" + std::to_string(first) + "-\r\n"));
        if (reply && reply->complete && reply->body == bytes.substr(first)) ++exact;
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(exact.load(), 24);
}

TEST_F(StreamServerTest, ARequestHeadThatNeverCompletesIsCutOff) {
  // With a 200 ms request timeout, both connections are closed: one never sends anything, and one
  // sends a head that is never finished.
  start({.request_timeout = 200ms});
  HttpProbe silent(port_);
  HttpProbe partial(port_);
  ASSERT_TRUE(partial.send("GET /stream/1/0 HTTP/1.1\r\nHost: 127"));
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_TRUE(partial.closed_by_peer());
}

TEST_F(StreamServerTest, MalformedRequestGets400AndTheConnectionEnds) {
  start();
  // A request head carrying one 20000-byte header line must also be answered with 400.
  const std::string oversized = "GET /stream/1/0 HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n";
  for (const std::string& request : {std::string("NOT HTTP AT ALL\r\n\r\n"), oversized}) {
    HttpProbe probe(port_);
    probe.send(request);
    auto reply = probe.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_TRUE(probe.closed_by_peer());
  }
}

// Too many open files must not end the server: it backs off and accepts again.
TEST_F(StreamServerTest, AcceptGoesOnAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime checks pointers through descriptors of its own and misreports
  // when there are none.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  source_->add(1, {{"a.txt", dir_.write("a.txt", "hello")}});
  start();
  // The client's socket exists before the descriptors run out, so no descriptor has to be
  // freed for it (another thread of this process could take it first).
  auto probe = std::make_unique<HttpProbe>(port_, HttpProbe::Deferred{});
  // The old limit is kept so it can be put back once the descriptors have been filled.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> fillers;
  {
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    rlimit low = old;
    // The soft limit becomes 64 above the newest descriptor. For example, if null_fd is 10 the
    // limit is 74, and the duplicates below take every free slot up to 73.
    low.rlim_cur = static_cast<rlim_t>(null_fd) + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    fillers.push_back(null_fd);
    // Duplicates are made until the process hits EMFILE, so the server's next accept has no
    // descriptor left.
    for (int fd; (fd = ::fcntl(null_fd, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
  }
  ASSERT_TRUE(probe->connect());
  ASSERT_TRUE(probe->send(get("/stream/1/0")));
  const bool warned = log_->wait_for("stream server accept failed, retrying", 60s);
  // The descriptors are freed and the limit restored before the ASSERT below, so a failed check
  // does not leave the process out of descriptors.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(warned);
  // Once descriptors are free again, the retried accept serves the queued request.
  auto reply = probe->read_reply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->body, "hello");
  EXPECT_TRUE(log_->with_message("stream server crashed").empty());
}

}  // namespace
