// The part of URL handling the proxy setting needs: the WHATWG URL parser's verdict on an
// absolute URL (scheme, authority, host and port failures) and redaction for logs.
// Using the proxy is the engine's business.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace core {

// Parses `input` as an absolute URL (no base) by the WHATWG URL Standard and gives its scheme
// in lower case, or the parser's failure ("relative URL without a base", "empty host",
// "invalid port number", "invalid domain character", "invalid IPv4 address", ...).
// Host names outside ASCII are not mapped through IDNA; they are accepted as they are.
base::Result<std::string> parse_absolute_url_scheme(std::string_view input);

// `url` with the user name and password (everything before the authority's "@") replaced by
// "***", for logging a proxy address without its credentials.
std::string redact_url_credentials(std::string_view url);

}  // namespace core
