/*
 * These tests cover chapter skipping at three levels: the title keyword rule and the parsing of
 * mpv's chapter values, then the skip loop against a scripted IPC server, then real mpv on a
 * generated file. The scripted server answers "chapter" requests from a queue and closes the
 * connection once the queue is empty. That close ends the loop, so each case can compare the full
 * request sequence the loop sent. Log captures check what gets logged about skips and about how
 * the loop ended.
 */
#include "player-mpv/chapter_skip.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "player-mpv/mpv_process.hpp"
#include "player-mpv/tests/fake_ipc_server.hpp"
#include "player-mpv/tests/test_support.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::FakeIpcServer;
using test_support::LogCapture;
using test_support::Recorded;
using test_support::run_task;
using test_support::TempDir;

TEST(ChapterIsSkippable, KeywordRule) {
  for (const char* title : {"OP", " ed ", "Opening", "Opening Theme", "Ending", "Preview", "Credits", "Recap",
                            "Next Episode", "Next Ep", "[OP] Song", "Introduction", "Happy Ending", "ED",
                            "Part A op", "the op song", "Outro\t"}) {
    EXPECT_TRUE(player::chapter_is_skippable(title)) << title;
  }
  for (const char* title : {"OP1", "Shopping", "Director's Cut", "Cold Open", "Prologue", "Part A", "", "   ",
                            "Edge", "Episode", "\u00d6P"}) {
    EXPECT_FALSE(player::chapter_is_skippable(title)) << title;
  }
}

TEST(ChapterValues, NumbersAndListsAsMpvSendsThem) {
  EXPECT_EQ(player::read_chapter_number(json(3)), 3);
  EXPECT_EQ(player::read_chapter_number(json(-1)), -1);
  // Only integers count as a chapter number. 1.0, "1", 2^63, null and an array all give none.
  for (const json& none : {json(), json(1.0), json("1"), json(std::uint64_t{1} << 63), json::array()}) {
    EXPECT_EQ(player::read_chapter_number(none), std::nullopt) << none.dump();
  }
  auto list = player::read_chapter_list(json::parse(R"([{"title":"A","time":0},{"time":5},{"title":null}])"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].title, "A");
  EXPECT_EQ((*list)[1].title, std::nullopt);
  // A non-string title, a non-object entry or a non-array value makes the whole list unreadable,
  // whereas a missing or null title only leaves that title empty.
  for (const char* bad : {R"([{"title":5}])", R"([1])", R"({"title":"A"})"}) {
    EXPECT_EQ(player::read_chapter_list(json::parse(bad)), std::nullopt) << bad;
  }
}

// A stand-in mpv that answers "chapter" from a script (then closes the connection), answers
// "chapter-list" with a fixed list and accepts every other command.
FakeIpcServer::Responder fake_mpv(std::vector<std::string> chapter_replies, std::string list_reply) {
  // The queue is shared by every copy of the responder, so each "chapter" request takes the next
  // scripted reply. Returning nullopt makes the server close the connection.
  auto replies = std::make_shared<std::deque<std::string>>(chapter_replies.begin(), chapter_replies.end());
  return [replies, list_reply](const std::string& request) -> std::optional<FakeIpcServer::Reply> {
    const auto command = json::parse(request).at("command");
    if (command == json::array({"get_property", "chapter"})) {
      if (replies->empty()) return std::nullopt;
      auto next = replies->front();
      replies->pop_front();
      return next + "\n";
    }
    if (command == json::array({"get_property", "chapter-list"})) return list_reply + "\n";
    // Any other command, such as set_property or seek, gets a bare success reply.
    return "{\"error\":\"success\"}\n";
  };
}

TEST(ChapterSkipLoop, JudgesEachChapterOnceAndSkipsRunsToTheirEnd) {
  const std::string five = R"({"data":[{"title":"Intro"},{"title":"Part A"},{"title":"Part B"},)"
                           R"({"title":"Ending"},{"title":"Preview"}],"error":"success"})";
  const std::string get_chapter = R"({"command":["get_property","chapter"]})";
  const std::string get_list = R"({"command":["get_property","chapter-list"]})";
  // `at` wraps a data text in a success reply, so at("null") gives data null.
  auto at = [](const char* data) { return std::string(R"({"error":"success","data":)") + data + "}"; };
  struct Case {
    const char* name;
    std::vector<std::string> chapter_replies;
    std::string list_reply;
    std::vector<std::string> requests;  // after the chapter reads run out, one more read meets the close
  } cases[] = {
      {"intro, stay, middle, ending run to the end",
       {at("0"), at("0"), at("1"), at("3")},
       five,
       {get_chapter, get_list, R"({"command":["set_property","chapter",1]})",
        get_chapter,
        get_chapter, get_list,
        get_chapter, get_list, R"({"command":["seek",100,"absolute-percent+exact"]})",
        get_chapter}},
      {"errors, nulls and floats are no chapter",
       {at("2"), R"({"error":"property unavailable"})", at("null"), at("1.0"), "{\"data\":", at("4")},
       five,
       {get_chapter, get_list, get_chapter, get_chapter, get_chapter, get_chapter,
        get_chapter, get_list, R"({"command":["seek",100,"absolute-percent+exact"]})", get_chapter}},
      {"an unreadable list skips nothing and is not asked for again",
       {at("0"), at("0"), at("-1")},
       R"({"data":[{"title":7}],"error":"success"})",
       {get_chapter, get_list, get_chapter, get_chapter, get_chapter}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LogCapture log;
    const std::string path = (dir / "mpv.sock").string();
    FakeIpcServer server(path, fake_mpv(c.chapter_replies, c.list_reply));
    player::ChapterSkipTiming fast;
    fast.poll = 1ms;
    const base::Error end = run_task(player::chapter_skip_loop(path, fast));
    // The close shows up either on the read of the next reply or on the write of the next request,
    // depending on timing.
    EXPECT_TRUE(end.message() == "mpv IPC socket closed" || end.message() == "mpv IPC write") << end.debug();
    EXPECT_EQ(server.requests(), c.requests) << c.name;
  }
}

TEST(ChapterSkipLoop, LogsTheSkipAndEndsWhenNobodyListens) {
  TempDir dir;
  LogCapture log;
  const std::string path = (dir / "mpv.sock").string();
  {
    // Chapter 3 "Ending" is the last of four, so it is skipped from 3 to 4, one past the last
    // index. The untitled entries in between are never judged.
    FakeIpcServer server(path, fake_mpv({R"({"data":3})"}, R"({"data":[{"title":"A"},{},{},{"title":"Ending"}]})"));
    player::ChapterSkipTiming fast;
    fast.poll = 1ms;
    (void)run_task(player::chapter_skip_loop(path, fast));
  }
  const auto skips = log->with_message("skipping chapter");
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0].target, "velkora_player_lib::commands");
  EXPECT_EQ(skips[0].field("from"), "3");
  EXPECT_EQ(skips[0].field("to"), "4");
  EXPECT_EQ(skips[0].field("chapter"), "Ending");

  // The task form logs how the loop ended.
  asio::io_context io;
  player::ChapterSkipTiming quick;
  quick.ipc.connect = 200ms;
  // No server listens at nobody.sock, so the connect gives up after 200 ms. The logged error is
  // only the outer context text.
  player::start_chapter_skip(io.get_executor(), (dir / "nobody.sock").string(), quick);
  // run returns once the task has ended, since no other work keeps the context busy.
  io.run();
  const auto ended = log->with_message("chapter skip loop ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].level, base::log::Level::warn);
  EXPECT_EQ(ended[0].field("error"), "connect to mpv IPC at " + (dir / "nobody.sock").string());
}

// The real mpv, headless, on a file whose opening and ending are each two minutes long: reaching
// the episode and the end of the file within the waits below means both were skipped.
TEST(ChapterSkipWithMpv, SkipsTheOpeningAndTheEndingToTheEnd) {
  TempDir dir;
  LogCapture log;
  // The chapters are 0–120 s "Opening", 120–123 s "Episode" and 123–243 s "Ending". Only skipping
  // them lets playback reach those points within the waits.
  test_support::write_file(dir / "chapters.txt",
                           ";FFMETADATA1\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=120000\ntitle=Opening\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=120000\nEND=123000\ntitle=Episode\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=123000\nEND=243000\ntitle=Ending\n");
  const std::string media = (dir / "episode.mkv").string();
  // This needs ffmpeg with libx264 in PATH. The video is 32x32 at 5 fps to keep encoding quick.
  const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=5 -i '" +
                           (dir / "chapters.txt").string() + "' -map 0 -map_chapters 1 -t 243 -c:v libx264 "
                           "-preset ultrafast '" + media + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The executable script named mpv is handed in as the configured path, so the search uses it and
  // it runs mpv headless with no user config.
  test_support::write_file(dir / "mpv", "#!/bin/sh\nexec mpv --vo=null --ao=null --no-config \"$@\"\n", true);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  // The runtime thread drives the skip loop while the main thread blocks on the log waits.
  std::thread runtime([&] { io.run(); });

  test_support::Signal exited;
  player::MpvProcessPlayer player;
  auto session = player.start(media, "episode.mkv", {(dir / "mpv").string(), 0},
                              [&](std::uint64_t) { exited.notify(); });
  ASSERT_TRUE(session.has_value()) << session.error().debug();
  player::start_chapter_skip(io.get_executor(), session->ipc_path);

  auto skip = [](const char* from, const char* to) {
    return [=](const Recorded& e) {
      return e.message == "skipping chapter" && e.field("from") == from && e.field("to") == to;
    };
  };
  // 0 to 1 is the opening skipped to "Episode", and 2 to 3 is the ending skipped to the end.
  EXPECT_TRUE(log->wait_for(skip("0", "1"), 1, 60s)) << "the opening was not skipped";
  EXPECT_TRUE(log->wait_for(skip("2", "3"), 1, 60s)) << "the ending was not skipped";

  // With --keep-open mpv stays at the end of the file; ask it over a connection of our own.
  auto at_end = run_task([&]() -> asio::awaitable<bool> {
    auto ipc = co_await player::MpvIpc::connect(session->ipc_path);
    if (!ipc) co_return false;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // eof-reached is polled up to 300 times 100 ms apart, about 30 s in all.
    for (int i = 0; i < 300; ++i) {
      json ask = json::array({"get_property", "eof-reached"});
      auto eof = co_await ipc->send(std::move(ask));
      if (eof && *eof == json(true)) co_return true;
      pause.expires_after(100ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    co_return false;
  }());
  EXPECT_TRUE(at_end);

  // Killing mpv fires the exit callback and closes its socket, which ends the skip loop and
  // produces its "ended" log.
  session->control->kill();
  EXPECT_TRUE(exited.wait());
  EXPECT_TRUE(log->wait_for_message("chapter skip loop ended", 1, 30s));
  // Releasing the work guard lets run return so the join can complete.
  work.reset();
  runtime.join();
}

}  // namespace
