// Request encoding and reply interpretation for mpv's JSON IPC.

#include "player-mpv/ipc_protocol.hpp"

#include <fmt/format.h>

#include "player-mpv/text.hpp"

namespace player::ipc {

using nlohmann::json;

std::string encode_request(const json& command) {
  std::string line = json{{"command", command}}.dump(-1, ' ', false, json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

std::optional<base::Result<json>> interpret_reply_line(std::string_view line) {
  const std::string_view text = trim_ascii(line);
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return base::Result<json>(base::Error(e.what()).context(fmt::format("mpv IPC json: {}", text)));
  }
  if (!value.is_object()) return base::Result<json>(json());
  if (value.contains("event")) return std::nullopt;
  const auto error = value.find("error");
  if (error != value.end() && error->is_string()) {
    const auto& message = error->get_ref<const std::string&>();
    if (!message.empty() && message != "success") {
      return base::Result<json>(base::Error(fmt::format("mpv error: {}", message)));
    }
  }
  const auto data = value.find("data");
  return base::Result<json>(data != value.end() ? *data : json());
}

}  // namespace player::ipc
