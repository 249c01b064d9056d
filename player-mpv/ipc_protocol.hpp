// mpv's JSON IPC wire format: one request line per command, one JSON text per reply line,
// notices (objects with "event") between them. Plain strings in and out; no socket here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace player::ipc {

// {"command":[...]} written compactly, with the closing line feed.
std::string encode_request(const nlohmann::json& command);

// One received line (without or with its line feed). None for a notice, which is not a
// reply; else the reply's "data" (null when absent), or the error "mpv IPC json: {line}"
// or "mpv error: {text}".
std::optional<base::Result<nlohmann::json>> interpret_reply_line(std::string_view line);

}  // namespace player::ipc
