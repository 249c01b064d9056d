// Decoding and routing of page calls.
#include "shell/bridge.hpp"

#include <fmt/format.h>

namespace shell {

// The callback refuses any object or array that starts at depth kMaxJsonDepth or deeper. After the
// first refusal, every later event is discarded as well. too_deep is checked before is_discarded,
// so the depth message wins over "malformed JSON".
base::Result<nlohmann::json> parse_json_bounded(std::string_view text) {
  bool too_deep = false;
  auto limit = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return !too_deep;
  };
  auto value = nlohmann::json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (too_deep) return base::Error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  if (value.is_discarded()) return base::Error("malformed JSON");
  return value;
}

// A missing or null "args" leaves the default empty object; any other non-object is refused, and
// keys other than "cmd" and "args" are ignored.
base::Result<CallMessage> parse_call_message(std::string_view text) {
  auto parsed = parse_json_bounded(text);
  if (!parsed) return std::move(parsed).error().context("invalid call message");
  auto& value = *parsed;
  if (!value.is_object()) return base::Error("invalid call message: not an object");
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string())
    return base::Error("invalid call message: `cmd` must be a string");
  CallMessage call{cmd->get<std::string>()};
  auto args = value.find("args");
  if (args != value.end() && !args->is_null()) {
    if (!args->is_object()) return base::Error("invalid call message: `args` must be an object");
    call.args = std::move(*args);
  }
  return call;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

Route route_call(const CallMessage& call, const Caller& caller, const manifest::Capability& capability,
                 const std::function<bool(std::string_view)>& known_command) {
  const std::string_view name = call.cmd;
  // Both conditions are needed: the page must be our own, and it must sit in the window the
  // capability names.
  const bool granted_window = caller.embedded_page && caller.window_label == capability.window_label;
  if (name.starts_with(kShellOperationPrefix)) {
    // For example, "plugin:dialog|open" is checked as "dialog|open". A refused shell operation
    // always reads "not allowed", even when no plugin knows it.
    const auto operation = name.substr(kShellOperationPrefix.size());
    if (!granted_window || !capability.allows_shell_operation(operation))
      return Refused{not_allowed_text(name)};
    return ToShellOperation{std::string(operation)};
  }
  if (granted_window && capability.allows_command(name)) return ToAppCommand{};
  // An ungranted command the application knows reads "not allowed"; anything else reads "not
  // found", including for callers that are not granted.
  if (known_command && known_command(name)) return Refused{not_allowed_text(name)};
  return Refused{not_found_text(name)};
}

// `json_text` is pasted verbatim and must already be one JSON value: (true, "42") gives
// {"ok":true,"value":42}.
std::string reply_envelope(bool ok, std::string_view json_text) {
  return ok ? fmt::format(R"({{"ok":true,"value":{}}})", json_text)
            : fmt::format(R"({{"ok":false,"error":{}}})", json_text);
}

}  // namespace shell

namespace shell {

bool is_own_page(std::string_view uri) {
  // A '/' must follow the origin directly, so the bare origin, or the origin followed by more host
  // characters, does not count as ours.
  return uri.starts_with(kPageOrigin) && uri.size() > kPageOrigin.size() && uri[kPageOrigin.size()] == '/';
}

std::string asset_path_for_uri(std::string_view uri) {
  if (!is_own_page(uri)) return {};
  auto path = uri.substr(kPageOrigin.size());
  // The query and fragment are cut before any check: the origin followed by "/x.js?v=1#a" yields
  // "/x.js". The bare root maps to manifest::kEntryPage.
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return std::string(manifest::kEntryPage);
  // Asset names are plain: anything that could climb or needs decoding is not ours.
  if (path.find("..") != std::string_view::npos || path.find('%') != std::string_view::npos ||
      path.find("//") != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return {};
  return std::string(path);
}

}  // namespace shell
