// Fields and events shared by the service client's log (target "api"): the endpoint path,
// the status with its reason phrase, the elapsed time, the body length, and the reply events
// of the requests that adopt rotated tokens. Secrets appear only censored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/velkora/client.hpp"
#include "app/velkora/http_status.hpp"
#include "app/velkora/redaction.hpp"
#include "base/log.hpp"

namespace app::velkora::api_log {

inline base::log::Field path(std::string_view p) { return base::log::quoted("path", p); }
inline base::log::Field status(long s) { return base::log::quoted("status", status_text(s)); }
inline base::log::Field elapsed(std::uint64_t ms) { return base::log::plain("elapsed_ms", ms); }
inline base::log::Field bytes(std::size_t n) { return base::log::plain("bytes", n); }

inline bool enabled(base::log::Level level) { return base::log::enabled(level, kLogTarget); }

// WARN "<- error response" with path, status, elapsed time and body length.
inline void error_response(std::string_view p, const Reply& reply) {
  base::log::warn(kLogTarget, "<- error response",
                  {path(p), status(reply.status), elapsed(reply.elapsed_ms), bytes(reply.body.size())});
}

// INFO "<- ok" with the censored rotated token (or "<unchanged>"), then DEBUG "<- body".
inline void ok_rotated(std::string_view p, const Reply& reply) {
  if (enabled(base::log::Level::info))
    base::log::info(kLogTarget, "<- ok",
                    {path(p), status(reply.status), elapsed(reply.elapsed_ms), bytes(reply.body.size()),
                     base::log::quoted("new_token", reply.new_token ? censor(*reply.new_token) : std::string(kUnchanged))});
  if (enabled(base::log::Level::debug))
    base::log::debug(kLogTarget, "<- body", {path(p), base::log::quoted("body", summarise_response_body(reply.body))});
}

}  // namespace app::velkora::api_log
