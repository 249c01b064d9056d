// One log event as one line of text, the same in every output: RFC 3339 UTC time with
// microseconds, the level five wide (optionally coloured), spans, "target: ", message, fields.
// Where the line goes is the pipeline's.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/log.hpp"

namespace app::logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "2026-12-17T11:41:22.123456Z"; a year past 9999 gets a leading "+".
std::string rfc3339_micros(std::chrono::sys_time<std::chrono::microseconds> time);

// The whole line with its final line feed. With `colour`, the level word is wrapped in ANSI
// colours: TRACE purple, DEBUG blue, INFO green, WARN yellow, ERROR red.
std::string format_line(const base::log::Event& event, std::chrono::system_clock::time_point time, bool colour);

}  // namespace app::logging
