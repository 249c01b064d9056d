// The mobile update check: reads the service's update feed with a browser user agent and
// tells whether it offers a version newer than this build. It downloads nothing; the
// desktop updater is the shell's business.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "app/velkora/http_transport.hpp"
#include "base/error.hpp"

namespace app::velkora {

// (major, minor, patch): white space trimmed, any "-" or "+" suffix dropped, the first three
// "."-separated pieces read as decimal numbers; a piece that is not one counts 0.
std::array<std::uint64_t, 3> parse_version(std::string_view text);

// Whether `candidate` is newer than `reference`.
bool version_gt(std::string_view candidate, std::string_view reference);

// One of five browser user agents, chosen by the nanoseconds within the current second.
std::string_view browser_user_agent(std::chrono::system_clock::time_point now);

// The feed address: the origin of `base_url` followed by "/download/updates.json".
std::string update_feed_url(std::string_view base_url);

// The feed's version text when it is newer than this build, else nullopt.
boost::asio::awaitable<base::Result<std::optional<std::string>>> check_update_android(
    HttpTransport& transport, std::string feed_url, std::chrono::system_clock::time_point now);

}  // namespace app::velkora
