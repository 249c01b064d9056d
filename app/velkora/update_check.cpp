/*
 * Compares dotted versions and runs the mobile update check. check_update_android sends a feed
 * request with rotating browser headers, maps transport, status and decode failures to error
 * texts, reads the "version" string from a JSON object, and returns it only when parse_version
 * puts it above base::kVersion.
 */
#include "app/velkora/update_check.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/velkora/client.hpp"
#include "app/velkora/http_status.hpp"
#include "app/velkora/json_text.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"

namespace app::velkora {
namespace {

// The candidate agents, indexed 0 to 4 by browser_user_agent.
constexpr std::array<std::string_view, 5> kBrowserAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36 Edg/124.0.0.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:126.0) Gecko/20100101 Firefox/126.0",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 Safari/537.36",
};

// Reads one piece as a decimal number. Empty text, non-digit characters or a value too large for
// uint64 all give 0, for example "x" gives 0 and "v1" gives 0.
std::uint64_t parse_piece(std::string_view piece) {
  piece = base::trim_unicode_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

std::array<std::uint64_t, 3> parse_version(std::string_view text) {
  text = base::trim_unicode_space(text);
  // The text is cut at the first '-' or '+', so "1.0.0-rc1" becomes "1.0.0" and "0.2.8+build5"
  // becomes "0.2.8".
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{};
  // At most three pieces are read. Missing pieces stay 0, so "0.3" gives (0,3,0), and anything
  // after the third dot is ignored.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dot = text.find('.');
    parts[i] = parse_piece(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool version_gt(std::string_view candidate, std::string_view reference) {
  // std::array compares lexicographically: major first, then minor, then patch.
  return parse_version(candidate) > parse_version(reference);
}

std::string_view browser_user_agent(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // A time before the epoch takes the first agent, since the remainder below would be negative.
  if (since_epoch.count() < 0) return kBrowserAgents[0];
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  return kBrowserAgents[static_cast<std::size_t>(nanos % 5)];
}

std::string update_feed_url(std::string_view base_url) {
  return url_origin(base_url) + "/download/updates.json";
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> check_update_android(
    HttpTransport& transport, std::string feed_url, std::chrono::system_clock::time_point now) {
  HttpRequest request;
  request.url = feed_url;
  request.user_agent = std::string(browser_user_agent(now));
  // The request is built from scratch rather than through the client, so it carries no bearer
  // token.
  request.headers = {{"Accept", "application/json, text/plain, */*"}, {"Accept-Language", "en-US,en;q=0.9"}};
  auto sent = co_await transport.send(std::move(request));
  if (!sent) co_return std::move(sent).error().context(fmt::format("error sending request for url ({})", feed_url));
  const HttpResponse& response = *sent;
  // Only 4xx and 5xx fail here, labelled "client" below 500 and "server" otherwise. Other non-2xx
  // statuses go on to the body decode.
  if (response.status >= 400 && response.status <= 599)
    co_return base::Error(fmt::format("HTTP status {} error ({}) for url ({})", response.status < 500 ? "client" : "server",
                                      status_text(response.status), feed_url));
  if (response.body_error) co_return base::Error(*response.body_error).context("error decoding response body");
  const auto feed = parse_json(response.body);
  if (!feed) co_return base::Error("error decoding response body");
  std::string latest;
  // If the feed is not an object or its version is not a string, latest stays empty. Empty text
  // parses as 0.0.0, which is never greater, so the result is nullopt.
  if (feed->is_object()) {
    const auto it = feed->find("version");
    if (it != feed->end() && it->is_string()) latest = it->get<std::string>();
  }
  if (!version_gt(latest, base::kVersion)) co_return std::nullopt;
  // The feed's text is returned untrimmed, for example " 0.3 ".
  co_return latest;
}

}  // namespace app::velkora
