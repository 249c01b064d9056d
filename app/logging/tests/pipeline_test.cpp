/*
 * Tests the log pipeline end to end: each record passes a reloadable filter, is formatted once,
 * and is written to a standard-error callback (coloured or not), a file and an in-memory capture
 * that passes each stored line on to an event sink. PipelineTest installs a pipeline with a fixed
 * clock, so every expected line can be spelled out in full. Its TearDown uninstalls the pipeline
 * so the next test can install one. Further tests cover the timestamp formatter, the capture's
 * bounded history, the reloader, forwarded foreign records and creation of the console file.
 */
#include "app/logging/pipeline.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "base/test_support.hpp"

namespace blog = base::log;
namespace fs = std::filesystem;
using namespace app::logging;

namespace {

// 2026-12-17T11:41:22.123456Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::microseconds(1797507682123456LL));

// Records each event under its mutex so the test can read the list once the pipeline's calls are
// done.
class RecordingEvents final : public shell::EventSink {
 public:
  void emit_event(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), std::move(payload_json));
    blog::error("shell", "a sink that logs must not loop");  // dropped: already inside the pipeline
    if (auto c = capture.lock()) c->write("written back by the sink\n");  // stored, not sent again
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  // Weak, because the capture holds this sink through set_event_sink; a shared pointer here would
  // make the two keep each other alive.
  std::weak_ptr<LogCapture> capture;
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::testing::fresh_dir("velkora-logging");
    // Each test gets its own console file in a directory of its own.
    file_ = FileLogger::create(dir_ / "console.log");
    ASSERT_TRUE(file_);
  }
  // Uninstalls the global pipeline. Without this step the next install_pipeline in the same
  // process is refused, as the reloader test shows.
  void TearDown() override { blog::install(nullptr); }

  // Builds a pipeline whose standard-error output appends to stderr_ and which shares capture_,
  // file_ and the fixed clock. The pipeline is returned so a test can reach its filter.
  std::shared_ptr<LogPipeline> install(std::string_view directive, bool colour) {
    auto pipeline = std::make_shared<LogPipeline>(
        std::make_shared<ReloadableFilter>(LogFilter::parse(directive)),
        Outputs{[this](std::string_view line) { stderr_ += line; }, colour, capture_, file_, [] { return kNow; }});
    // The result holds an error when a pipeline is already installed.
    EXPECT_TRUE(install_pipeline(pipeline).has_value());
    return pipeline;
  }

  fs::path dir_;
  std::shared_ptr<FileLogger> file_;
  std::shared_ptr<LogCapture> capture_ = LogCapture::create();
  std::string stderr_;
};

}  // namespace

// Boundary cases: the epoch; one microsecond before it, which borrows back into the previous
// second, day and year; a leap day; and a year past four digits, which gets a leading plus sign.
TEST(Rfc3339, MicrosecondsAndWideYears) {
  using std::chrono::microseconds;
  using tp = std::chrono::sys_time<microseconds>;
  EXPECT_EQ(rfc3339_micros(tp(microseconds(0))), "1970-01-01T00:00:00.000000Z");
  // Floored to microseconds because the formatter takes microsecond time points and system_clock
  // may be finer.
  EXPECT_EQ(rfc3339_micros(std::chrono::floor<microseconds>(kNow)), "2026-12-17T11:41:22.123456Z");
  EXPECT_EQ(rfc3339_micros(tp(microseconds(951782400000001LL))), "2000-02-29T00:00:00.000001Z");
  EXPECT_EQ(rfc3339_micros(tp(microseconds(-1))), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(rfc3339_micros(tp(microseconds(253402300800000000LL))), "+10000-01-01T00:00:00.000000Z");
}

// The line layout is: timestamp, level padded to five characters, the span chain as outer:inner
// with each span's fields in braces, target, message, then fields. Plain fields print as they are;
// quoted fields are wrapped in quotes with inner quotes escaped. The capture stores each line
// without its trailing line feed.
TEST_F(PipelineTest, GoldenLinesInAllThreeOutputs) {
  install("info", false);
  {
    // Both spans close at the end of the block, so the later records carry no span prefix.
    blog::Span outer("dht");
    blog::Span inner("lookup", {blog::plain("n", 3)});
    blog::info("velkora_player_lib", "logging to file",
              {blog::plain("path", fs::path("/run/console.log")), blog::quoted("dir", fs::path("/a \"b\""))});
  }
  blog::debug("velkora_player_lib", "filtered out");
  // An empty message adds no text of its own, so the fields follow the target and its colon
  // directly.
  blog::error("zu_core::torrent", "", {blog::plain("code", 7)});
  const std::string expected =
      "2026-12-17T11:41:22.123456Z  INFO dht:lookup{n=3}: velkora_player_lib: logging to file "
      "path=/run/console.log dir=\"/a \\\"b\\\"\"\n"
      "2026-12-17T11:41:22.123456Z ERROR zu_core::torrent: code=7\n";
  EXPECT_EQ(stderr_, expected);
  EXPECT_EQ(base::testing::read_file(dir_ / "console.log"), expected);
  EXPECT_EQ(capture_->snapshot(), (std::vector<std::string>{
                                      expected.substr(0, expected.find('\n')),
                                      "2026-12-17T11:41:22.123456Z ERROR zu_core::torrent: code=7"}));
}

// The padding of INFO and WARN falls inside the coloured part. Colour goes only to the
// standard-error output.
TEST_F(PipelineTest, ColoursOnlyTheLevelWordOnStandardError) {
  install("trace", true);
  const blog::Level levels[] = {blog::Level::trace, blog::Level::debug, blog::Level::info, blog::Level::warn,
                               blog::Level::error};
  for (auto level : levels) blog::emit(level, "t", "m");
  EXPECT_EQ(stderr_,
            "2026-12-17T11:41:22.123456Z \x1b[35mTRACE\x1b[0m t: m\n"
            "2026-12-17T11:41:22.123456Z \x1b[34mDEBUG\x1b[0m t: m\n"
            "2026-12-17T11:41:22.123456Z \x1b[32m INFO\x1b[0m t: m\n"
            "2026-12-17T11:41:22.123456Z \x1b[33m WARN\x1b[0m t: m\n"
            "2026-12-17T11:41:22.123456Z \x1b[31mERROR\x1b[0m t: m\n");
  // Neither the file nor the captured lines may contain an escape character.
  EXPECT_EQ(base::testing::read_file(dir_ / "console.log").find('\x1b'), std::string::npos);
  for (const auto& line : capture_->snapshot()) EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

// The file keeps a message whole. The capture splits it at line breaks, drops pieces that are
// empty or only whitespace, trims trailing whitespace, and sends each kept piece once.
TEST_F(PipelineTest, CaptureSplitsLinesAndSendsEachOnce) {
  auto events = std::make_shared<RecordingEvents>();
  events->capture = capture_;
  install("info", false);
  blog::info("t", "before the page is there");
  // Lines stored before the sink is set are not replayed to it. A second sink is refused while one
  // is already set.
  ASSERT_TRUE(capture_->set_event_sink(events));
  EXPECT_FALSE(capture_->set_event_sink(std::make_shared<RecordingEvents>()));

  blog::info("t", "first\n\n  \nsecond \r\nthird\xe2\x80\x83");
  EXPECT_NE(base::testing::read_file(dir_ / "console.log").find("t: first\n\n  \nsecond \r\nthird"), std::string::npos);
  const auto lines = capture_->snapshot();
  // There are seven entries: index 0 is the line logged before the sink, indexes 1, 3 and 5 are
  // the kept pieces, and 2, 4 and 6 are the sink's write-back after each event. The two blank
  // pieces leave no entry.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "2026-12-17T11:41:22.123456Z  INFO t: first");
  EXPECT_EQ(lines[3], "second");
  EXPECT_EQ(lines[5], "third");
  EXPECT_EQ(lines[2], "written back by the sink");
  ASSERT_EQ(events->events.size(), 3u);  // not the line from before, nor the ones the sink wrote
  EXPECT_EQ(events->events[0].first, "log");
  // The event payload is the captured line encoded as a JSON string.
  EXPECT_EQ(nlohmann::json::parse(events->events[0].second), lines[1]);
  EXPECT_EQ(events->events[2].second, "\"third\"");

  blog::info("t", "bad \xff byte");  // not UTF-8: dropped by the capture, kept in the file
  // The whole record is dropped, not just the bad piece, so the count stays at seven.
  EXPECT_EQ(capture_->snapshot().size(), 7u);
  EXPECT_NE(base::testing::read_file(dir_ / "console.log").find("bad \xff byte"), std::string::npos);
}

TEST(LogCapture, KeepsTheLast2000LinesAndClearsOnRequest) {
  auto capture = LogCapture::create();
  // get_log_history returns the snapshot as a JSON array, which is empty for a new capture.
  EXPECT_EQ(get_log_history(*capture), nlohmann::json::array());
  for (int i = 0; i < 2001; ++i) capture->write("line " + std::to_string(i) + "\n");
  const auto history = get_log_history(*capture);
  ASSERT_EQ(history.size(), 2000u);
  EXPECT_EQ(history.front(), "line 1");
  EXPECT_EQ(history.back(), "line 2000");
  EXPECT_EQ(clear_log_history(*capture), nullptr);
  EXPECT_EQ(get_log_history(*capture), nlohmann::json::array());
  capture->write("again");  // a last piece without a line feed counts
  EXPECT_EQ(capture->snapshot(), std::vector<std::string>{"again"});
}

// Calling the reloader with a level name re-levels the filter with level_to_filter of that name.
// It logs the change at info with the raw name and the directive that results.
TEST_F(PipelineTest, ReloaderRelevelsAndFailsOnceThePipelineIsGone) {
  auto pipeline = install("info", false);
  LogReloader reload(pipeline->filter());
  reload(" Debug ");
  blog::debug("velkora_player_lib", "now visible");
  // Under the debug directive this target keeps its info override.
  blog::debug("torvex_dht::dht", "still quiet");
  EXPECT_NE(stderr_.find("INFO velkora_player_lib: log level changed level=\" Debug \" directive=debug,http=info,"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("now visible"), std::string::npos);
  EXPECT_EQ(stderr_.find("still quiet"), std::string::npos);

  // A second pipeline cannot be installed over the first.
  auto second = std::make_shared<LogPipeline>(std::make_shared<ReloadableFilter>(LogFilter::parse("info")), Outputs{});
  auto refused = install_pipeline(second);
  ASSERT_FALSE(refused.has_value());
  // alternate() gives the message followed by its cause; message() alone gives only the first
  // part, as the startup tests show.
  EXPECT_EQ(refused.error().alternate(), "failed to set global default subscriber: a log pipeline is already installed");

  // Uninstalled first, so the install below has a free slot.
  blog::install(nullptr);
  pipeline.reset();  // the reloader's filter goes with it
  install("warn", false);
  stderr_.clear();
  // With its filter gone, the reload warning goes through whichever pipeline is installed now.
  // Here that is the warn pipeline, so the message passes its filter.
  reload("debug");
  EXPECT_EQ(stderr_, "2026-12-17T11:41:22.123456Z  WARN velkora_player_lib: failed to reload log filter "
                     "error=the log pipeline no longer exists\n");
}

// Records from other libraries pass through the same filter. The gtk target is at info under the
// debug directive, so its debug record is dropped. libtorrent has no entry, so the debug default
// lets its record through.
TEST_F(PipelineTest, ForwardedRecordsAreFilteredLikeOurOwn) {
  install(level_to_filter("debug"), false);
  forward(blog::Level::debug, "gtk::GLib-GIO", "quiet layer");
  forward(blog::Level::info, "gtk::GLib-GIO", "shown");
  forward(blog::Level::debug, "libtorrent", "alert");
  EXPECT_EQ(stderr_,
            "2026-12-17T11:41:22.123456Z  INFO gtk::GLib-GIO: shown\n"
            "2026-12-17T11:41:22.123456Z DEBUG libtorrent: alert\n");
}

// An existing file is truncated and its mode is set to 0600 even though it was 0644. When the path
// is taken by a directory, create returns null and prints one line, with the system's error text,
// to the process's real standard error.
TEST(FileLogger, EmptiesAnOldFileAndKeepsItPrivate) {
  const auto dir = base::testing::fresh_dir("velkora-logging");
  const auto path = dir / "console.log";
  std::ofstream(path) << "last run";
  ::chmod(path.c_str(), 0644);
  auto file = FileLogger::create(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(base::testing::read_file(path), "");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::create_directories(dir / "taken.log");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(FileLogger::create(dir / "taken.log"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[log] could not create " + (dir / "taken.log").string() + ": Is a directory\n");
}
