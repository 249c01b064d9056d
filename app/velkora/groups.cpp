/*
 * Requests the group pages in order through the bearer GET and appends each page's "groups" array.
 * It stops at the reported page count or at the page cap. Any failed page discards everything
 * gathered so far.
 */
#include "app/velkora/groups.hpp"

#include "app/velkora/bearer.hpp"
#include "base/log.hpp"

namespace app::velkora {
namespace {

constexpr const char* kPath = "/api/v1/groups";

// `total_pages` when it is a non-negative integer, else 1.
std::uint64_t page_count(const nlohmann::json& reply) {
  // A reply without a usable total_pages counts as one page, so the listing ends after page 1. A
  // value such as 3.0 is not unsigned and also counts as 1.
  if (!reply.is_object()) return 1;
  const auto it = reply.find("total_pages");
  if (it == reply.end() || !it->is_number_unsigned()) return 1;
  return it->get<std::uint64_t>();
}

}  // namespace

boost::asio::awaitable<base::Result<std::vector<nlohmann::json>>> list_all_groups(const Client& client,
                                                                                   std::string api_key,
                                                                                   TokenStore& store) {
  std::vector<nlohmann::json> groups;
  for (std::uint64_t page = 1;; ++page) {
    QueryPairs query = {{"page", std::to_string(page)}, {"per_page", "100"}, {"sort", "torrents"}, {"order", "desc"}};
    auto reply = co_await get_bearer_json(client, api_key, store, kPath, std::move(query));
    if (!reply) co_return std::move(reply).error();
    if (reply->is_object()) {
      const auto it = reply->find("groups");
      if (it != reply->end() && it->is_array())
        for (auto& group : *it) groups.push_back(std::move(group));
    }
    const std::uint64_t pages = page_count(*reply);
    // With total_pages 3, pages 1 to 3 are fetched, and 0 also stops after page 1. The cap is
    // checked second, so a listing of exactly 50 pages ends without the warning.
    if (page >= pages) break;
    if (page >= kMaxGroupPages) {
      base::log::warn(kLogTarget, "group listing stopped at the page cap; later pages are left out",
                      {base::log::plain("pages_fetched", page), base::log::plain("total_pages", pages)});
      break;
    }
  }
  co_return groups;
}

}  // namespace app::velkora
