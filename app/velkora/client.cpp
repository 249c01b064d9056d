/*
 * Builds service requests and runs the one send path the endpoints share. Client::request prefixes
 * the base URL and sets the user agent. exchange sends through the shared HttpTransport and turns
 * the response into a Reply: its status, an accepted rotated token, the body or its read error,
 * and the elapsed time. The encoding and URL helpers shape the paths and queries that endpoints
 * pass to request.
 */
#include "app/velkora/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/velkora/service_url.hpp"
#include "base/version.hpp"

namespace app::velkora {
namespace {

// ASCII-only, so the result does not depend on the locale the way std::isalnum does.
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <class Keep>
std::string percent_encode(std::string_view text, Keep keep, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) out += ch;
    else if (space_as_plus && c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

std::string user_agent() { return fmt::format("Velkora-Player/{}", base::kVersion); }

std::string form_encode(std::string_view text) {
  // Keeps '*' but not '~', so "a b~" becomes "a+b%7E".
  return percent_encode(
      text, [](unsigned char c) { return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }, true);
}

std::string encode_path_segment(std::string_view text) {
  // Keeps '~' and writes a space as %20, so "a b~" becomes "a%20b~".
  return percent_encode(
      text, [](unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }, false);
}

std::string url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto end = url.find_first_of("/?#", authority);
  return std::string(url.substr(0, end));
}

std::string home_page_url(std::string_view base_url) { return url_origin(base_url) + "/"; }

std::optional<std::string> accepted_new_token(const HttpResponse& response) {
  auto value = response.header("x-new-token");
  if (!value) return std::nullopt;
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == 0x09;
  });
  if (!visible) return std::nullopt;
  return value;
}

Client::Client(std::string base_url, std::shared_ptr<HttpTransport> transport, Now now)
    : base_url_(std::move(base_url)), transport_(std::move(transport)), now_(std::move(now)) {
  // The injected clock serves only now(); exchange times its replies with the steady clock
  // directly.
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

Client Client::for_service() {
  return Client(std::string(kServiceBaseUrl), std::make_shared<HttpTransport>());
}

HttpRequest Client::request(std::string method, std::string_view path_and_query) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = base_url_ + std::string(path_and_query);
  r.user_agent = user_agent();
  return r;
}

boost::asio::awaitable<base::Result<Reply>> Client::exchange(HttpRequest request, std::string send_context) const {
  const auto start = std::chrono::steady_clock::now();
  auto sent = co_await transport_->send(std::move(request));
  if (!sent) co_return std::move(sent.error()).context(std::move(send_context));
  HttpResponse& response = *sent;
  Reply reply;
  reply.status = response.status;
  reply.new_token = accepted_new_token(response);
  // A reply carries either the body or its read error; after a read failure the body stays empty.
  if (response.body_error) reply.body_error = std::move(response.body_error);
  else reply.body = std::move(response.body);
  reply.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  co_return reply;
}

}  // namespace app::velkora
