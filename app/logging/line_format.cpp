/*
 * Turns a log event into text. rfc3339_micros splits a microsecond count into whole days and a
 * time of day, civil_from_days maps the days to a calendar date, and format_line joins the time,
 * level word, spans, target, message and fields into one line.
 */
#include "app/logging/line_format.hpp"

#include <fmt/format.h>

namespace app::logging {
namespace {

struct CivilDate {
  long long year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civil_from_days(long long z) {
  // Moves day 0 to 1 March of year 0, so each year runs from March and the leap day comes last; an
  // era is a 400-year block of 146097 days.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so their calendar year is one
  // higher.
  return {static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::string rfc3339_micros(std::chrono::sys_time<std::chrono::microseconds> time) {
  const auto us = time.time_since_epoch().count();
  constexpr long long per_day = 86'400'000'000LL;
  // Rounds toward minus infinity so the time of day is never negative: -1 microsecond gives days
  // -1 and in_day 86399999999, printed as 1969-12-31T23:59:59.999999Z.
  const long long days = us >= 0 ? us / per_day : -((-us + per_day - 1) / per_day);
  const long long in_day = us - days * per_day;
  const auto date = civil_from_days(days);
  const long long seconds = in_day / 1'000'000;
  const std::string year = date.year > 9999 ? fmt::format("+{}", date.year)
                           : date.year < 0  ? fmt::format("-{:04}", -date.year)
                                            : fmt::format("{:04}", date.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year, date.month, date.day, seconds / 3600,
                     seconds / 60 % 60, seconds % 60, in_day % 1'000'000);
}

std::string format_line(const base::log::Event& e, std::chrono::system_clock::time_point time, bool colour) {
  // Indexed by the numeric level; slot 0 stands for off and stays empty.
  static constexpr std::string_view names[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
  static constexpr std::string_view colours[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
  const auto index = static_cast<std::size_t>(e.level);
  std::string line = rfc3339_micros(std::chrono::floor<std::chrono::microseconds>(time));
  line += ' ';
  if (colour) line += colours[index];
  line += names[index];
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (!e.spans.empty()) {
    line += e.spans;
    line += ' ';
  }
  line += e.target;
  line += ": ";
  line += e.message;
  // The first field gets no leading space only when the message is empty, giving "t: msg a=1" but
  // "t: a=1".
  bool first = e.message.empty();
  for (const auto& f : e.fields) {
    if (!first) line += ' ';
    first = false;
    line += f.name;
    line += '=';
    line += f.value;
  }
  line += '\n';
  return line;
}

}  // namespace app::logging
