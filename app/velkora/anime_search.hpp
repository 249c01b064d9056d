// The anime search: anonymous or with a token, one renewal after a 401, and the cooldown that
// a rate-limit reply engages. Reading the API key and binding the page's arguments is the
// command's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "app/velkora/client.hpp"
#include "app/velkora/token_store.hpp"
#include "base/error.hpp"

namespace app::velkora {

// Seconds to wait after a 429 reply: the digits right before the first "second" of its
// "error" text, plus one; 30 when there are none.
std::uint64_t parse_rate_limit_wait(std::string_view body);

boost::asio::awaitable<base::Result<nlohmann::json>> anime_search(const Client& client, std::string api_key,
                                                                   TokenStore& store, std::string q,
                                                                   std::uint32_t limit);

}  // namespace app::velkora
