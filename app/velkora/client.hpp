// The service client core: the base URL, the user agent, the one send path every endpoint
// shares (send, read the body, time it) and the rule that accepts a rotated token. The
// endpoints' own steps and their log events live beside each endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "app/velkora/cooldown.hpp"
#include "app/velkora/http_transport.hpp"
#include "base/error.hpp"

namespace app::velkora {

inline constexpr std::string_view kLogTarget = "api";

// The failure text of a token exchange that the user can act on.
inline constexpr std::string_view kAuthFailureMessage =
    "Authenticating to access the Velkora API was unsuccessful. Please verify your API key in "
    "Settings, or try again later.";

// "Velkora-Player/<version>".
std::string user_agent();

// "application/x-www-form-urlencoded" encoding of one query key or value.
std::string form_encode(std::string_view text);
// Percent-encoding of one path segment (everything but unreserved characters).
std::string encode_path_segment(std::string_view text);

// "scheme://authority" of a URL (its path, query and fragment dropped).
std::string url_origin(std::string_view url);
// The service's home page: the origin of the base URL and "/".
std::string home_page_url(std::string_view base_url);

// The value of "x-new-token" when every byte is visible ASCII, space or tab.
std::optional<std::string> accepted_new_token(const HttpResponse& response);

// One finished exchange as the endpoints read it.
struct Reply {
  long status = 0;
  std::string body;  // empty when the body could not be read
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> new_token;
  std::optional<base::Error> body_error;
};

class Client {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `base_url`: scheme and host, no trailing slash. `now` is the clock of the anime-search
  // cooldown (the steady clock unless a test injects one).
  Client(std::string base_url, std::shared_ptr<HttpTransport> transport, Now now = {});

  // The program's client: the base URL set at build time, a transport of its own.
  static Client for_service();

  const std::string& base_url() const { return base_url_; }
  std::chrono::steady_clock::time_point now() const { return now_(); }
  HttpTransport& transport() const { return *transport_; }
  // The process-wide anime-search cooldown (one client per process).
  AnimeSearchCooldown& anime_search_cooldown() const { return *cooldown_; }

  // A request to the base URL followed by `path_and_query`, with the user agent.
  HttpRequest request(std::string method, std::string_view path_and_query) const;

  // Sends, reads the whole body and times it. A send failure is an error whose message is
  // `send_context` (the transport's error is its cause).
  boost::asio::awaitable<base::Result<Reply>> exchange(HttpRequest request, std::string send_context) const;

 private:
  std::string base_url_;
  std::shared_ptr<HttpTransport> transport_;
  Now now_;
  std::shared_ptr<AnimeSearchCooldown> cooldown_ = std::make_shared<AnimeSearchCooldown>();
};

}  // namespace app::velkora
