/*
 * Tests bearer-token requests: get_bearer_json and the list_groups and search_torrents commands.
 * The fixture registers one API key with both the fake and the settings. get() fetches the groups
 * endpoint with a fixed query. The tests cover token reuse, a single renewal after a 401, error
 * mapping, token rotation through a reply header, the API-key pre-check, the search POST body and
 * a token that would inject a header.
 */
#include <gtest/gtest.h>

#include "app/velkora/bearer.hpp"
#include "app/velkora/client.hpp"
#include "app/velkora/commands.hpp"
#include "app/velkora/redaction.hpp"
#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

namespace commands = app::velkora::commands;
using velkora_fake::FakeReply;

constexpr const char* kGroups = "/api/v1/groups";
constexpr const char* kSearch = "/api/v1/torrents/search";
constexpr const char* kToken = "/api/v1/auth/token";

// Each test starts with a known key but no stored token, so the first call must exchange the key.
class BearerTest : public ServiceTest {
 protected:
  BearerTest() {
    fake_.add_api_key(key_);
    state_.settings.api_key = key_;
  }
  // The query pairs reach the request target in the order given here, not sorted.
  base::Result<nlohmann::json> get() {
    return run(app::velkora::get_bearer_json(client_, key_, store_, kGroups,
                                             {{"page", "1"}, {"per_page", "100"}, {"sort", "torrents"}, {"order", "desc"}}));
  }
  const std::string key_ = secret("bearer-test-api-key");
  const app::velkora::SearchParams no_filter_;
};

// The first call exchanges the key and stores the token. The second reuses it, so only one token
// request is made.
TEST_F(BearerTest, ObtainsTokenThenReusesIt) {
  ASSERT_TRUE(get().has_value());
  ASSERT_TRUE(get().has_value());
  EXPECT_EQ(fake_.requests_to(kToken).size(), 1u);
  const auto sent = fake_.requests_to(kGroups);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/groups?page=1&per_page=100&sort=torrents&order=desc");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + store_.get().value());
  EXPECT_EQ(logged("-> request").back().field("query"), "\"page=1&per_page=100&sort=torrents&order=desc\"");
}

// expire_tokens invalidates the stored token, so the first groups request gets a 401. The client
// then exchanges the key once and retries with the new token. The log numbers the attempts 0 and
// 1, and the token request sits between them.
TEST_F(BearerTest, ExpiredTokenIsRenewedOnceAndRetried) {
  const std::string old = secret("expired-token-value");
  fake_.add_token(old);
  store_.set(old);
  fake_.expire_tokens();
  auto result = get();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  const auto sent = fake_.requests_to(kGroups);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + old);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + store_.get().value());
  EXPECT_EQ(fake_.requests_to(kToken).size(), 1u);
  const auto requests = logged("-> request");
  ASSERT_EQ(requests.size(), 3u);  // groups, token, groups
  EXPECT_EQ(requests[0].field("attempt"), "0");
  EXPECT_EQ(requests[2].field("attempt"), "1");
  EXPECT_EQ(logged("<- 401; re-authenticating and retrying once").size(), 1u);
}

// A store_after of nullopt means the token was cleared. In the first case the retry's token
// exchange is answered by the fake's model, and a second 401 still ends in the auth failure. In
// the second case the exchange itself is refused, and its message is appended as the underlying
// cause. An x-new-token header on an error reply is ignored. A 1000-byte non-JSON body is cut to
// 300 bytes in the message.
TEST_F(BearerTest, FailureTable) {
  const std::string stored = secret("stored-token-value");
  const std::string auth_failure(app::velkora::kAuthFailureMessage);
  const struct {
    std::vector<FakeReply> groups;
    std::optional<FakeReply> token;
    std::string message;
    std::optional<std::string> store_after;  // "=" keeps the stored token
    std::size_t group_requests;
  } cases[] = {
      {{{401, {}, "{}"}, {401, {}, "{}"}}, std::nullopt, auth_failure, std::nullopt, 2},
      {{{401, {}, "{}"}}, FakeReply{403, {}, R"({"error":"key revoked"})"}, auth_failure + " (Underlying: key revoked)",
       std::nullopt, 1},
      {{{500, {{"x-new-token", "ignored-token-500"}}, R"({"error":"boom"})"}}, std::nullopt, "boom", "=", 1},
      {{{502, {}, "<html>bad gateway</html>"}}, std::nullopt,
       "/api/v1/groups returned 502 Bad Gateway: <html>bad gateway</html>", "=", 1},
      {{{200, {}, "oops"}}, std::nullopt, "parse JSON from /api/v1/groups: oops", "=", 1},
      {{{200, {}, std::string(1000, 'x')}}, std::nullopt, "parse JSON from /api/v1/groups: " + std::string(300, 'x'), "=", 1},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    // Some cases clear the store, so each case starts again from the same stored token.
    store_.set(stored);
    for (const auto& reply : c.groups) fake_.script(kGroups, reply);
    if (c.token) fake_.script(kToken, *c.token);
    auto result = get();
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(store_.get(), c.store_after == "=" ? std::optional(stored) : c.store_after) << c.message;
    EXPECT_EQ(fake_.requests_to(kGroups).size(), c.group_requests) << c.message;
  }
}

// rotate_on_next_ok makes the fake add an x-new-token header to the next successful reply. The
// client stores that token, logs it censored, and uses it on the following request.
TEST_F(BearerTest, RotatedTokenServesTheNextRequest) {
  ASSERT_TRUE(get().has_value());
  const std::string first = store_.get().value();
  fake_.rotate_on_next_ok();
  ASSERT_TRUE(get().has_value());
  const std::string rotated = store_.get().value();
  EXPECT_NE(rotated, first);
  EXPECT_EQ(logged("<- ok").back().field("new_token"), "\"" + app::velkora::censor(rotated) + "\"");
  ASSERT_TRUE(get().has_value());
  EXPECT_EQ(fake_.requests_to(kGroups).back().header("authorization"), "Bearer " + rotated);
}

// A stored token without an API key is refused before any request or log line, for both commands.
TEST_F(BearerTest, ApiKeyPreCheck) {
  store_.set(secret("token-but-no-key"));
  state_.settings.api_key = "";
  for (bool groups : {true, false}) {
    clear_log();
    auto result = groups ? run(commands::list_groups(client_, state_, store_))
                         : run(commands::search_torrents(client_, state_, store_, no_filter_));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "no API key configured");
    EXPECT_TRUE(logged().empty());
  }
  EXPECT_TRUE(fake_.requests().empty());

  // A key of only blanks passes the pre-check but fails at the token exchange. It is reported as
  // the auth failure with the empty-key cause, and still nothing is sent.
  store_.set(std::nullopt);
  state_.settings.api_key = "   ";
  auto blank = run(commands::list_groups(client_, state_, store_));
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), std::string(app::velkora::kAuthFailureMessage) + " (Underlying: API key is empty)");
  EXPECT_TRUE(fake_.requests().empty());
}

// The null sub_category and the unknown "password" field are dropped. The written filter is posted
// as compact JSON with sorted keys, without an Expect header. The log quotes the body as an
// escaped JSON string.
TEST_F(BearerTest, SearchPostsTheWrittenFilter) {
  auto params = app::velkora::SearchParams::from_json(
      nlohmann::json::parse(R"({"q":"x","page":2,"sub_category":null,"password":"not-a-field"})"));
  ASSERT_TRUE(params.has_value());
  auto result = run(commands::search_torrents(client_, state_, store_, *params));
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_EQ((*result)["total"], 1);
  const auto sent = fake_.requests_to(kSearch).at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"page":2,"q":"x"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_FALSE(sent.header("expect"));
  EXPECT_EQ(logged("-> request").back().field("body"), "\"{\\\"page\\\":2,\\\"q\\\":\\\"x\\\"}\"");
}

// A stored token with a line break is never sent. The command fails with the same method-and-path
// message as a send failure.
TEST_F(BearerTest, InjectedTokenFailsLikeASendFailure) {
  store_.set(secret("token\r\nX-Injected: yes"));
  auto result = run(commands::search_torrents(client_, state_, store_, no_filter_));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "POST /api/v1/torrents/search");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace velkora_test
