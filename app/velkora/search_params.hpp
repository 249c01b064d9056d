// The torrent search filter the page sends: its ten optional fields, the strict reader of the
// page's JSON (an object, or an array of exactly ten), the writer for the service (present
// fields only, keys sorted), and the search itself. The results are the page's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "app/velkora/client.hpp"
#include "app/velkora/token_store.hpp"
#include "base/error.hpp"

namespace app::velkora {

struct SearchParams {
  std::optional<std::string> q;
  std::optional<std::string> category;
  std::optional<std::string> sub_category;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> sort;
  std::optional<std::string> order;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
  std::optional<bool> hide_adult;
  std::optional<bool> show_dead;

  friend bool operator==(const SearchParams&, const SearchParams&) = default;

  // The error's message describes the problem (the dispatcher puts it into its argument error).
  static base::Result<SearchParams> from_json(const nlohmann::json& value);
  nlohmann::json to_json() const;
};

// POST /api/v1/torrents/search with the written filter; the reply as it came.
boost::asio::awaitable<base::Result<nlohmann::json>> search_torrents(const Client& client, std::string api_key,
                                                                      TokenStore& store, SearchParams params);

}  // namespace app::velkora
