// The page-to-core call protocol, free of the toolkit: one message text in, a decoded call and
// a routing decision out (application command, shell operation, or a refusal with its text).
// Transport (the web view's message handler) is window.cpp's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "manifest/manifest.hpp"

namespace shell {

// A call as the page sends it: {"cmd": name, "args": {...}}; "args" may be absent.
struct CallMessage {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

// Nesting deeper than this is refused while parsing (a deep array would overflow the stack
// when copied or written later).
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text refusing nesting deeper than kMaxJsonDepth; the error names the problem.
base::Result<nlohmann::json> parse_json_bounded(std::string_view text);

base::Result<CallMessage> parse_call_message(std::string_view text);

// Shell operations travel as "plugin:group|operation".
inline constexpr std::string_view kShellOperationPrefix = "plugin:";

struct ToAppCommand {};
struct ToShellOperation {
  std::string operation;  // "group|operation"
};
struct Refused {
  std::string text;
};
using Route = std::variant<ToAppCommand, ToShellOperation, Refused>;

struct Caller {
  std::string_view window_label;
  bool embedded_page;  // the window shows our own page in its main frame
};

// The capability check before anything runs. An application command the capability does not
// grant is "not allowed" when the application knows it and "not found" otherwise; a caller
// that is not the granted window's embedded page is refused every call.
Route route_call(const CallMessage& call, const Caller& caller, const manifest::Capability& capability,
                 const std::function<bool(std::string_view)>& known_command);

std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name);

// The envelope the page script unwraps: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope(bool ok, std::string_view json_text);

}  // namespace shell

namespace shell {

// Our page's origin: every page file is served below it.
inline constexpr std::string_view kPageOrigin = "velkora://app";

// The asset path a request URI of our scheme asks for ("velkora://app/x.js?v=1" → "/x.js",
// "velkora://app/" → "/index.html"); empty for another host, a relative climb or a bad URI.
std::string asset_path_for_uri(std::string_view uri);

// Whether `uri` is a page of ours (the main frame may show nothing else).
bool is_own_page(std::string_view uri);

// The Content-Security-Policy of served pages: our own scripts, styles and fonts only; images
// also from https: and data: (posters).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self' https: data:; connect-src 'self'; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace shell
