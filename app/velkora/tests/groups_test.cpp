/*
 * Tests list_groups, which pages through the groups endpoint, joins each page's "groups" array in
 * order and stops by the latest "total_pages". The fixture registers an API key. It also offers
 * helpers that list the page numbers requested and script a single page reply.
 */
#include <gtest/gtest.h>

#include "app/velkora/commands.hpp"
#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

namespace commands = app::velkora::commands;
using nlohmann::json;
using velkora_fake::FakeReply;

constexpr const char* kGroups = "/api/v1/groups";

class GroupsTest : public ServiceTest {
 protected:
  GroupsTest() {
    const std::string key = secret("groups-test-api-key");
    fake_.add_api_key(key);
    state_.settings.api_key = key;
  }
  base::Result<json> list() { return run(commands::list_groups(client_, state_, store_)); }
  // Each recorded query begins with the 5-byte "page=", so the value runs from byte 5 up to the
  // first '&'.
  std::vector<std::string> pages_requested() const {
    std::vector<std::string> pages;
    for (const auto& r : fake_.requests_to(kGroups)) pages.push_back(r.query.substr(5, r.query.find('&') - 5));
    return pages;
  }
  // A null argument leaves that field out of the reply, so tests can send pages with no groups or
  // no page count.
  void script_page(json groups, json total_pages) {
    json body = json::object();
    if (!groups.is_null()) body["groups"] = std::move(groups);
    if (!total_pages.is_null()) body["total_pages"] = std::move(total_pages);
    fake_.script(kGroups, {200, {}, body.dump()});
  }
};

// 250 groups at 100 per page give (250 + 99) / 100 = 3 pages. All three are requested and joined
// in order.
TEST_F(GroupsTest, JoinsAllPagesInOrder) {
  std::vector<json> all;
  for (int i = 1; i <= 250; ++i) all.push_back({{"id", i}, {"name", "g" + std::to_string(i)}, {"torrent_count", 1}});
  fake_.set_groups(all);
  auto result = list();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_EQ(*result, json(all));
  EXPECT_EQ(pages_requested(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(fake_.requests_to(kGroups).at(1).query, "page=2&per_page=100&sort=torrents&order=desc");
}

// Every page claims 120 pages in all, but listing stops after 50 requests and logs the cap once.
TEST_F(GroupsTest, StopsAtFiftyPagesAndSaysSo) {
  for (int page = 1; page <= 50; ++page) script_page(json::array({{{"id", page}}}), 120);
  auto result = list();
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 50u);
  EXPECT_EQ((*result)[49]["id"], 50);
  EXPECT_EQ(pages_requested().size(), 50u);
  ASSERT_EQ(logged("group listing stopped at the page cap; later pages are left out").size(), 1u);
}

// A missing, zero, one, negative, fractional, string or floating 2.0 page count never leads to a
// second request.
TEST_F(GroupsTest, PageCountTable) {
  for (const json& total : {json(), json(0), json(1), json(-2), json(2.5), json("3"), json(2.0)}) {
    fake_.clear_requests();
    script_page(json::array({{{"id", 1}}}), total);
    auto result = list();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), 1u);
    EXPECT_EQ(pages_requested().size(), 1u) << total.dump();
  }
}

// Each reply's total_pages replaces the last one. Page 2 claims 3 and adds no groups. Page 3
// claims 2, which is below the next page number, so listing stops after three requests.
TEST_F(GroupsTest, EachReplyDecidesTheRest) {
  script_page(json::array({{{"id", 1}}}), 5);
  script_page(nullptr, 3);  // no groups on page 2
  script_page(json::array({{{"id", 3}}}), 2);  // page 3 lowers the count: stop
  auto result = list();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, json::parse(R"([{"id":1},{"id":3}])"));
  EXPECT_EQ(pages_requested().size(), 3u);
}

// An error on page 2 fails the whole listing, and the groups from page 1 are not returned.
TEST_F(GroupsTest, FailureOnALaterPageDropsEverything) {
  script_page(json::array({{{"id", 1}}}), 3);
  fake_.script(kGroups, {500, {}, R"({"error":"page two broke"})"});
  auto result = list();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "page two broke");
}

// A top-level array has no "groups" field, so the result is an empty list rather than an error.
TEST_F(GroupsTest, ArrayReplyGivesAnEmptyList) {
  fake_.script(kGroups, {200, {}, "[1,2,3]"});
  auto result = list();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, json::array());
}

}  // namespace
}  // namespace velkora_test
