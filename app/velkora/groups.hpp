// The release-group listing: pages of 100 groups sorted by torrent count, fetched one after
// another through the bearer GET and joined, up to 50 pages. Showing them is the page's job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "app/velkora/client.hpp"
#include "app/velkora/token_store.hpp"
#include "base/error.hpp"

namespace app::velkora {

inline constexpr std::uint64_t kMaxGroupPages = 50;

boost::asio::awaitable<base::Result<std::vector<nlohmann::json>>> list_all_groups(const Client& client,
                                                                                   std::string api_key,
                                                                                   TokenStore& store);

}  // namespace app::velkora
