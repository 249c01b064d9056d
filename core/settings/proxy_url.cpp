/*
 * Decides whether a proxy string parses as an absolute URL and returns its lower-cased scheme, or
 * the first failure found. parse_absolute_url_scheme cleans the input, reads the scheme, skips the
 * slashes before an authority and passes the authority to check_authority. check_authority splits
 * off credentials, host and port, and sends the host to the IPv6, domain or IPv4 check. Nothing is
 * rebuilt or stored: the helpers work on views into the cleaned copy and return ok or a message.
 * redact_url_credentials only rewrites text for logs.
 */
#include "core/settings/proxy_url.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/utf8.hpp"

namespace core {
namespace {

using base::Error;
using base::Result;

// The comparison is exact, so callers pass the already lower-cased scheme.
bool is_special(std::string_view scheme) {
  for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (scheme == s) return true;
  }
  return false;
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The explicit length keeps the leading NUL inside the view; a plain literal would end the view
  // at it.
  constexpr std::string_view forbidden("\0\t\n\r #/:<>?@[\\]^|", 18);
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains are checked after percent-decoding, and they also refuse every C0 control, DEL and a
  // '%' left from an escape that did not decode.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces '%' plus two hex digits with the byte they encode and copies anything else, so '%41b'
// gives 'Ab' and '%4z' stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Empty parts are kept: 'a..b' gives three parts and 'a.' gives 'a' and an empty part. The result
// is never empty, which the callers' back() relies on.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare '0x' counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const auto r = std::from_chars(part.data(), part.data() + part.size(), value, radix);
  if (r.ptr != part.data() + part.size()) return std::nullopt;
  // An overflowing part still counts as a number, saturated to the maximum, so the caller refuses
  // it as too large.
  if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (r.ec != std::errc()) return std::nullopt;
  return value;
}

// A trailing dot is ignored. The last part then makes the host IPv4 when it is all decimal digits
// or a whole 0x number, so 'a.1' and 'x.0x1f' go to check_ipv4 and 'example.com' does not.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// After one trailing dot is dropped, there may be at most four parts; all but the last must be at
// most 255, and the last fills the remaining bytes. With two numbers the limit is 1 << 24, so
// '1.16777215' passes and '1.16777216' fails.
Result<void> check_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (part.empty() || !n) return Error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error("invalid IPv4 address");
  return base::ok();
}

Result<void> check_ipv6(std::string_view inside) {
  // Only the character set and the presence of a colon are checked.
  if (inside.empty() || inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
      inside.find(':') == std::string_view::npos) {
    return Error("invalid IPv6 address");
  }
  return base::ok();
}

Result<void> check_host(std::string_view host, bool special) {
  if (!special) {
    for (const char c : host) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Error("invalid host character");
    }
    return base::ok();
  }
  // Special schemes decode escapes first, so '%2F' is caught as '/'.
  if (host.empty()) return Error("empty host");
  const std::string domain = percent_decode(host);
  if (!base::is_valid_utf8(domain)) return Error("invalid domain character");
  for (const char c : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return Error("invalid domain character");
  }
  if (ends_in_a_number(domain)) return check_ipv4(domain);
  return base::ok();
}

Result<void> check_port(std::string_view port) {
  if (port.empty()) return base::ok();
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return Error("invalid port number");
  const auto digits = port.find_first_not_of('0');
  // Leading zeros are skipped before the digits are measured, so '000080' passes as 80 and an
  // all-zero port passes. Over five significant digits fails before stoul sees the string.
  if (digits != std::string_view::npos && (port.size() - digits > 5 || std::stoul(std::string(port.substr(digits))) > 65535)) {
    return Error("invalid port number");
  }
  return base::ok();
}

Result<void> check_authority(std::string_view authority, bool special) {
  // The last '@' ends the credentials, so 'a@b@host' keeps 'host'. A bracketed host may only be
  // followed by ':port'.
  const auto at = authority.rfind('@');
  const auto host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return Error("invalid credentials");
  std::string_view host = host_port;
  std::string_view port;
  if (!host_port.empty() && host_port[0] == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return Error("invalid IPv6 address");
    if (auto r = check_ipv6(host_port.substr(1, close - 1)); !r) return r;
    const auto after = host_port.substr(close + 1);
    if (!after.empty() && after[0] != ':') return Error("invalid IPv6 address");
    return check_port(after.empty() ? after : after.substr(1));
  }
  if (const auto colon = host_port.find(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
    if (special && host.empty()) return Error("empty host");
  }
  if (auto r = check_host(host, special); !r) return r;
  return check_port(port);
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

Result<std::string> parse_absolute_url_scheme(std::string_view raw) {
  const std::string input = clean_input(raw);
  const auto is_scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  std::size_t end = 0;
  if (!input.empty() && std::isalpha(static_cast<unsigned char>(input[0]))) {
    end = 1;
    while (end < input.size() && is_scheme_char(input[end])) ++end;
  }
  // 'localhost:8080' is taken as scheme 'localhost' with an opaque path, while '8080:x' and a bare
  // 'host' fail.
  if (end == 0 || end == input.size() || input[end] != ':') return Error("relative URL without a base");
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(input[i])));
  std::string_view rest = std::string_view(input).substr(end + 1);

  const bool special = is_special(scheme);
  // File URLs return before any authority check.
  if (scheme == "file") return scheme;
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
  } else {
    return scheme;  // an opaque path: nothing in it makes the parse fail
  }
  // Special schemes also end the authority at a backslash; npos keeps the rest.
  const auto authority_end = rest.find_first_of(special ? "/\\?#" : "/?#");
  if (auto r = check_authority(rest.substr(0, authority_end), special); !r) return std::move(r).error();
  return scheme;
}

std::string redact_url_credentials(std::string_view url) {
  // Without '://' the authority starts at 0.
  const auto scheme_end = url.find("://");
  const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : authority_end - authority_start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + "***" + std::string(url.substr(authority_start + at));
}

}  // namespace core
