/*
 * Tests how level names map to filter directives, how a parsed directive decides whether a level
 * is enabled for a target, which entries parsing reports as rejected, and that a filter replaced
 * while other threads read it ends on the last replacement.
 */
#include "app/logging/log_filter.hpp"

#include <gtest/gtest.h>

#include <thread>

using app::logging::LogFilter;
using app::logging::level_to_filter;
using Level = base::log::Level;

namespace {
// The directive expected for the name debug: a debug default with info overrides for the listed
// targets. The cases below depend on these exact entries, so a change to what level_to_filter
// returns for debug must be made here as well.
constexpr std::string_view kDebug =
    "debug,http=info,http2=info,tls=info,http_client=info,torvex_dht=info,gtk=info,"
    "http_client_ready=info,io_events=info,http_middleware=info";
// The directive expected for trace. It quiets fewer targets than kDebug, so http_client is at
// trace here but only at info under kDebug.
constexpr std::string_view kTrace = "trace,http=info,http2=info,tls=info,torvex_dht=info";
}  // namespace

// Names are trimmed and case-insensitive, and warning and warn both give warn. An empty name, an
// unknown name or a name with an inner space falls back to info.
TEST(LevelToFilter, NamesGiveTheirDirectives) {
  struct Case {
    std::string_view name, directive;
  } cases[] = {
      {"error", "error"},   {" Warning ", "warn"}, {"WARN", "warn"},        {"INFO", "info"},
      {"", "info"},         {"verbose", "info"},   {" DEBUG\t", kDebug},      {"\xe3\x80\x80trace\n", kTrace},
      {"Trace", kTrace},    {"de bug", "info"},
  };
  // The name is printed with a failing case so it shows which input broke.
  for (const auto& c : cases) EXPECT_EQ(level_to_filter(c.name), c.directive) << c.name;
}

// A directive target matches only the whole target or a prefix that ends at a :: boundary, so
// zu_core_x and zu are not matched. Among matching entries the longest prefix wins, so a::b=warn
// overrides a=trace for a::b::c.
TEST(LogFilter, MatchesTargetPrefixesMostSpecificFirst) {
  struct Case {
    std::string_view directive;
    Level level;
    std::string_view target;
    // The expected result of enabled(level, target) for the parsed directive.
    bool enabled;
  } cases[] = {
      {"info", Level::info, "anything", true},
      {"info", Level::debug, "anything", false},
      {"warn,zu_core=debug", Level::debug, "zu_core::torrent", true},
      {"warn,zu_core=debug", Level::debug, "zu_core", true},
      {"warn,zu_core=debug", Level::debug, "zu_core_x", false},
      {"warn,zu_core=debug", Level::debug, "zu", false},
      {"info,a=trace,a::b=warn", Level::info, "a::b::c", false},
      {"info,a=trace,a::b=warn", Level::trace, "a::x", true},
      {"a=debug,a=error", Level::debug, "a", false},         // the last entry for a target wins
      {"debug,info", Level::debug, "x", false},              // and the last default
      {"", Level::warn, "x", false},                         // no default: errors only
      {"", Level::error, "x", true},
      {"off", Level::error, "x", false},
      {"info,zu_core", Level::trace, "zu_core::settings", true},  // a bare target: every level
      {" INFO , x = DEBUG ", Level::debug, "x", true},
      {"info,x=loud", Level::debug, "x", false},             // a bad entry is left out
      {"info,x=loud", Level::info, "x", true},
      {kDebug, Level::debug, "torvex_dht::dht", false},
      {kDebug, Level::info, "torvex_dht::dht", true},
      {kDebug, Level::debug, "velkora_player_lib", true},
      {kTrace, Level::trace, "http_client", true},
      {kTrace, Level::trace, "http", false},
      {kTrace, Level::trace, "gtk::GLib-GIO", true},
      {kDebug, Level::debug, "gtk::GLib-GIO", false},
  };
  // Each case parses its directive afresh, so no state carries over between cases.
  for (const auto& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.directive).enabled(c.level, c.target), c.enabled)
        << c.directive << " / " << c.target << " / " << static_cast<int>(c.level);
  }
}

// Three of the five entries are expected to be reported. The second check confirms that the
// directive level_to_filter produces for debug parses with no complaints.
TEST(LogFilter, ReportsEntriesItLeavesOut) {
  std::vector<std::string> problems;
  LogFilter::parse("info,x=loud,=debug,a[span]=trace,ok=warn", &problems);
  EXPECT_EQ(problems.size(), 3u);
  // Cleared so the second check does not depend on whether parse appends to the vector or replaces
  // its contents.
  problems.clear();
  LogFilter::parse(std::string(kDebug), &problems);
  EXPECT_TRUE(problems.empty());
}

// Three readers poll the filter while the main thread swaps it between error and debug. passed is
// not asserted; the checks are that reads and replaces can run concurrently to the end and that
// the final state is the last replacement.
TEST(ReloadableFilter, ReplacementIsSeenByEveryThread) {
  app::logging::ReloadableFilter filter(LogFilter::parse("error"));
  std::atomic<bool> stop = false;
  std::atomic<long> passed = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) passed += filter.enabled(Level::debug, "x") ? 1 : 0;
    });
  }
  // Odd i gives debug and even i gives error, so the last round, i = 199, already leaves debug.
  for (int i = 0; i < 200; ++i) filter.replace(LogFilter::parse(i % 2 ? "debug" : "error"));
  filter.replace(LogFilter::parse("debug"));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_TRUE(filter.enabled(Level::debug, "x"));
  // directive() gives back the text that the current filter was parsed from.
  EXPECT_EQ(filter.directive(), "debug");
}
