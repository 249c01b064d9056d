// Text forms of times: durations as "12.345678901s" / "1.5ms" / "17ns", and UTC date-times
// in RFC 3339 ("2025-03-01T18:04:05.123Z"), written and read. No clocks are read here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dht {

// Monotonic instants of contacts and buckets.
using Instant = std::chrono::steady_clock::time_point;
// UTC date-times of stored peers, with nanosecond precision.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Seconds with their fraction when at least one second, else milliseconds, microseconds or
// nanoseconds; the fraction with as many digits as it needs, left out when zero. Negative
// durations count as zero.
std::string format_duration(std::chrono::nanoseconds d);

// now - then, or zero when `then` lies after `now`.
inline std::chrono::nanoseconds elapsed(Instant then, Instant now) {
  return then > now ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(now - then);
}

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z".
std::string format_rfc3339(UtcTime t);
// An RFC 3339 date-time with "Z" or a numeric offset, converted to UTC; none when malformed
// or outside what UtcTime holds.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace dht
