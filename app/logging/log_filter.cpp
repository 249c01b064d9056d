/*
 * Parses filter directives into a default level and a list of target entries, and answers whether
 * an event passes. Level words map to 0 (off) through 5 (trace) and are compared with the numeric
 * base::log::Level. parse normalises the entries once, so enabled can stop at the first target
 * that covers the event's target.
 */
#include "app/logging/log_filter.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/logging/targets.hpp"
#include "base/utf8.hpp"

namespace app::logging {
namespace {

// Lowers only A to Z; every other byte, UTF-8 included, is unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Trims only spaces and tabs, unlike the Unicode trimming applied to level names.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The index of the matched word is the level value, so "Warn" gives 2.
std::optional<int> level_word(std::string_view word) {
  static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  const std::string lower = ascii_lower(word);
  for (int i = 0; i < 6; ++i) {
    if (lower == names[i]) return i;
  }
  return std::nullopt;
}

template <std::size_t N>
std::string with_quiet_layers(std::string_view level, const std::array<std::string_view, N>& layers) {
  std::string directive(level);
  for (const auto layer : layers) directive += fmt::format(",{}=info", layer);
  return directive;
}

// Matches the target itself or one below it after "::": "a" covers "a::b" but not "ab".
bool covers(std::string_view entry, std::string_view target) {
  return target.starts_with(entry) && (target.size() == entry.size() || target.substr(entry.size()).starts_with("::"));
}

}  // namespace

std::string level_to_filter(std::string_view name) {
  const std::string level = ascii_lower(base::trim_unicode_space(name));
  if (level == "error") return "error";
  if (level == "warn" || level == "warning") return "warn";
  if (level == "debug") return with_quiet_layers("debug", targets::kQuietAtDebug);
  if (level == "trace") return with_quiet_layers("trace", targets::kQuietAtTrace);
  return "info";
}

LogFilter LogFilter::parse(std::string_view directive, std::vector<std::string>* problems) {
  LogFilter filter;
  filter.directive_ = std::string(directive);
  const auto problem = [&](std::string text) {
    if (problems != nullptr) problems->push_back(std::move(text));
  };
  // The loop runs while start is at most the size, so the text after the last comma is read. A
  // missing comma is clamped to the size, and start then passes the size, ending the loop. Empty
  // entries such as those from ",," are skipped.
  for (std::size_t start = 0; start <= directive.size();) {
    const auto comma = std::min(directive.find(',', start), directive.size());
    const auto entry = trim_ascii(directive.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = level_word(entry)) filter.default_level_ = *level;
      else if (entry.find_first_of(" \t[]{}") != std::string_view::npos) problem(fmt::format("invalid target `{}`", entry));
      else filter.entries_.push_back({std::string(entry), static_cast<int>(base::log::Level::trace)});
      continue;
    }
    const auto target = trim_ascii(entry.substr(0, eq));
    const auto level = level_word(trim_ascii(entry.substr(eq + 1)));
    if (target.empty() || target.find_first_of(" \t[]{}=") != std::string_view::npos) {
      problem(fmt::format("invalid target in `{}`", entry));
    } else if (!level) {
      problem(fmt::format("invalid level in `{}`", entry));
    } else {
      filter.entries_.push_back({std::string(target), *level});
    }
  }
  // Later entries for the same target win: keep the last of each, longest targets first.
  std::vector<Entry> unique;
  // Walking backwards keeps only the last entry for each target.
  for (auto it = filter.entries_.rbegin(); it != filter.entries_.rend(); ++it) {
    if (std::none_of(unique.begin(), unique.end(), [&](const Entry& e) { return e.target == it->target; })) {
      unique.push_back(*it);
    }
  }
  // Longest targets come first, so the first match in enabled is the most specific one; the stable
  // sort keeps targets of equal length in order.
  std::stable_sort(unique.begin(), unique.end(),
                   [](const Entry& a, const Entry& b) { return a.target.size() > b.target.size(); });
  filter.entries_ = std::move(unique);
  // highest_ is the finest level allowed anywhere, so enabled can reject finer levels before
  // scanning. For "info,gtk=debug": default 3, gtk 4, highest 4. Trace is rejected at once, debug
  // passes for "gtk::GLib" and fails for "api".
  filter.highest_ = filter.default_level_;
  for (const auto& e : filter.entries_) filter.highest_ = std::max(filter.highest_, e.max_level);
  return filter;
}

bool LogFilter::enabled(base::log::Level level, std::string_view target) const {
  const int wanted = static_cast<int>(level);
  if (wanted > highest_) return false;
  for (const auto& e : entries_) {
    if (covers(e.target, target)) return wanted <= e.max_level;
  }
  return wanted <= default_level_;
}

}  // namespace app::logging
