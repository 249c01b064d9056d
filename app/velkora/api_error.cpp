/*
 * Builds the error for a service reply with a non-success status. The first non-blank text among
 * "error", "message" and "detail" in a JSON object body wins, escaped and capped at
 * kServiceTextMaxChars. Otherwise the error carries ctx, the status text and the first 200
 * characters of the body, redacted when it is JSON that holds secrets.
 */
#include "app/velkora/api_error.hpp"

#include <fmt/format.h>

#include "app/velkora/http_status.hpp"
#include "app/velkora/json_text.hpp"
#include "app/velkora/redaction.hpp"
#include "app/velkora/text.hpp"
#include "base/utf8.hpp"

namespace app::velkora {

base::Error format_api_error(std::string_view ctx, long status, std::string_view body) {
  const auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    // The order sets priority: {"error":" ","message":"Bad key"} gives "Bad key", because blank
    // text is skipped.
    for (const char* key : {"error", "message", "detail"}) {
      const auto it = parsed->find(key);
      if (it == parsed->end() || !it->is_string()) continue;
      const std::string_view text = base::trim_unicode_space(it->get_ref<const std::string&>());
      if (!text.empty()) return base::Error(escape_service_text(text, kServiceTextMaxChars));
    }
  }
  // A JSON body holding secrets is shown redacted, like every other body the client shows.
  std::string shown(body);
  if (parsed) {
    auto redacted = redact_body(*parsed);
    if (redacted != *parsed) shown = dump_compact(redacted);
  }
  return base::Error(fmt::format("{} returned {}: {}", ctx, status_text(status),
                                 escape_service_text(prefix_chars(shown, 200), SIZE_MAX)));
}

}  // namespace app::velkora
