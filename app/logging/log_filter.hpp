// The level filter: level names to directives, the directive grammar, target matching, and
// the reloadable filter that the pipeline consults before formatting anything.
// Outputs and formatting are the pipeline's.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace app::logging {

// The directive of a level name: the name is trimmed of Unicode white space and its ASCII
// letters lowered; "error", "warn"/"warning", "debug" and "trace" have their own directives
// (the last two keep the library layers of targets.hpp at "info"); anything else gives "info".
std::string level_to_filter(std::string_view name);

// A parsed filter directive: comma-separated entries, each either a level word (the default
// level), "target=level", or a bare target (all its levels). Level words, in any case: off,
// error, warn, info, debug, trace. An entry for a target also covers the targets below it
// ("a" covers "a::b", not "ab"); the longest matching target wins; for a repeated target or
// default the last entry wins. Without a default level only errors pass. Entries that do not
// parse are left out and reported in `problems`.
class LogFilter {
 public:
  static LogFilter parse(std::string_view directive, std::vector<std::string>* problems = nullptr);

  bool enabled(base::log::Level level, std::string_view target) const;
  const std::string& directive() const { return directive_; }

 private:
  struct Entry {
    std::string target;
    int max_level;  // 0 = off, else the base::log::Level value
  };
  std::string directive_;
  int default_level_ = static_cast<int>(base::log::Level::error);
  int highest_ = default_level_;
  std::vector<Entry> entries_;  // longest target first
};

// The filter in force, replaceable at any time from any thread; events in flight finish under
// the filter they started with.
class ReloadableFilter {
 public:
  explicit ReloadableFilter(LogFilter initial) : current_(std::make_shared<const LogFilter>(std::move(initial))) {}

  bool enabled(base::log::Level level, std::string_view target) const {
    return current_.load(std::memory_order_acquire)->enabled(level, target);
  }
  void replace(LogFilter next) {
    current_.store(std::make_shared<const LogFilter>(std::move(next)), std::memory_order_release);
  }
  std::string directive() const { return current_.load()->directive(); }

 private:
  std::atomic<std::shared_ptr<const LogFilter>> current_;
};

}  // namespace app::logging
