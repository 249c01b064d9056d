/*
 * Drives commands::anime_search against the fake service and checks the query sent, the
 * Authorization header, the log lines and what ends up in store_. The cases cover anonymous
 * searches, both without a key and after a failed key exchange. Others cover a single renewal and
 * retry after a 401, the 429 cooldown on an injected clock, a non-JSON success, and the
 * x-new-token rotation rule. The helpers set the API key in state_ and run the coroutine to
 * completion, optionally on a client other than client_.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "app/velkora/commands.hpp"
#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

namespace commands = app::velkora::commands;
using velkora_fake::FakeReply;
using namespace std::chrono_literals;

constexpr const char* kPath = "/api/v1/anime/search";

class AnimeSearchTest : public ServiceTest {
 protected:
  void set_key(std::string key) { state_.settings.api_key = std::move(key); }
  // This overload exists for a client built with make_client, such as one whose clock the test
  // controls.
  base::Result<nlohmann::json> search(const app::velkora::Client& client, std::string q = "frieren",
                                      std::optional<std::uint32_t> limit = 1) {
    return run(commands::anime_search(client, state_, store_, std::move(q), limit));
  }
  base::Result<nlohmann::json> search(std::string q = "frieren", std::optional<std::uint32_t> limit = 1) {
    return search(client_, std::move(q), limit);
  }
};

TEST_F(AnimeSearchTest, AnonymousWithoutKeyAndNoRetryOn401) {
  // With a nullopt limit the sent query carries limit=10. The query "a b&c" goes out form-encoded
  // as a+b%26c but is logged unencoded.
  auto ok = search("a b&c", std::nullopt);
  ASSERT_TRUE(ok.has_value()) << ok.error().alternate();
  EXPECT_EQ((*ok)["data"][0]["title"], "a b&c");
  const auto sent = fake_.requests_to(kPath).at(0);
  EXPECT_EQ(sent.query, "q=a+b%26c&limit=10");
  EXPECT_FALSE(sent.header("authorization"));
  const auto request = logged("-> request").at(0);
  // Logged string fields are JSON-quoted, hence the escaped quotes. With no key the token shows
  // the anonymous placeholder, and attempt counts from 0.
  EXPECT_EQ(request.field("token"), "\"<anonymous>\"");
  EXPECT_EQ(request.field("query"), "\"q=a b&c&limit=10\"");
  EXPECT_EQ(request.field("attempt"), "0");

  fake_.clear_requests();
  // An anonymous request has no token to renew, so this 401 ends the search after one request,
  // with the reply's "error" text as the message. The empty q is still sent, as "q=".
  fake_.script(kPath, {401, {}, R"({"error":"login required"})"});
  auto denied = search("");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(), "login required");
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests().at(0).query, "q=&limit=1");
}

TEST_F(AnimeSearchTest, FailedExchangeStillSearchesAnonymously) {
  // The fake does not know this key, so the exchange fails. The search logs that once and goes out
  // without a token, and nothing is stored.
  set_key(secret("unknown-key-for-anime"));
  auto result = search();
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_EQ(logged("could not obtain bearer token").size(), 1u);
  EXPECT_FALSE(fake_.requests_to(kPath).at(0).header("authorization"));
  EXPECT_FALSE(store_.get());
}

TEST_F(AnimeSearchTest, ExchangesKeyThenRenewsOnceAfter401) {
  const std::string key = secret("anime-key-with-token");
  fake_.add_api_key(key);
  set_key(key);
  ASSERT_TRUE(search().has_value());
  const std::string first = store_.get().value();
  // Tokens issued so far stop working, so the second search makes two requests: the old token gets
  // a 401, then it retries with a renewed one. Three requests in all.
  fake_.expire_tokens();
  auto renewed = search();
  ASSERT_TRUE(renewed.has_value()) << renewed.error().alternate();
  const auto sent = fake_.requests_to(kPath);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + first);
  EXPECT_EQ(sent[2].header("authorization"), "Bearer " + store_.get().value());
  EXPECT_NE(store_.get(), first);
  EXPECT_EQ(logged("<- 401; re-authenticating and retrying once").size(), 1u);
}

TEST_F(AnimeSearchTest, SecondAttemptWithoutTokenAfterFailedRenewal) {
  store_.set(secret("stale-anime-token"));
  set_key(secret("key-that-no-longer-works"));
  // The two scripted 401s are served in order. The stale token gets the first, renewal with the
  // dead key fails, the store is cleared and the retry goes out anonymously. The second 401 ends
  // the search.
  fake_.script(kPath, {401, {}, R"({"error":"token expired"})"});
  fake_.script(kPath, {401, {}, R"({"error":"still unauthorized"})"});
  auto result = search();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "still unauthorized");
  const auto requests = logged("-> request");
  const auto searches = fake_.requests_to(kPath);
  ASSERT_EQ(searches.size(), 2u) << "never a third request";
  EXPECT_EQ(searches[0].header("authorization"), "Bearer stale-anime-token");
  EXPECT_FALSE(searches[1].header("authorization"));
  EXPECT_FALSE(store_.get());
  const auto last = requests.back();
  EXPECT_EQ(last.field("attempt"), "1");
  EXPECT_EQ(last.field("token"), "\"<anonymous>\"");
}

TEST_F(AnimeSearchTest, RateLimitEngagesCooldownOnTheInjectedClock) {
  std::atomic<std::int64_t> offset_ms{0};
  const auto origin = std::chrono::steady_clock::now();
  // The clock reads offset_ms, so the test moves time forward by assignment instead of sleeping.
  const auto client = make_client([&] { return origin + std::chrono::milliseconds(offset_ms.load()); });
  fake_.rate_limit_anime(7);
  auto limited = search(client);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message(), "Too many requests. Retry in 7 seconds.");
  EXPECT_EQ(logged("<- 429; engaged cooldown").at(0).field("cooldown_s"), "8");

  offset_ms = 300;  // 7.7 s left count as 8
  auto refused = search(client);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "anime/search is rate-limited; cooling down for 8s more");
  EXPECT_EQ(logged("-> skipped (rate-limit cooldown active)").at(0).field("remaining_s"), "8");
  // The refused search never reached the fake, so the count is still the first request only.
  EXPECT_EQ(fake_.requests_to(kPath).size(), 1u);

  // At 8000 ms the 8 s cooldown measured from the first search has run out, so the request goes
  // out again.
  offset_ms = 8000;
  EXPECT_TRUE(search(client).has_value());
  EXPECT_EQ(fake_.requests_to(kPath).size(), 2u);
}

TEST_F(AnimeSearchTest, NonJsonSuccessIsAParseError) {
  // A 200 with a body that is not JSON becomes an error rather than a raw reply.
  fake_.script(kPath, {200, {}, "<html>"});
  auto result = search();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "parse anime/search response");
}

// x-new-token: adopted only on a success and only when every byte is visible ASCII, space or tab.
TEST_F(AnimeSearchTest, TokenRotationRule) {
  const std::string rotated = secret("rotated-token-value-1");
  // Each case gives the reply, the token expected in store_ afterwards, and the logged new_token
  // field.
  const struct {
    FakeReply reply;
    std::optional<std::string> stored;
    std::string shown;  // the new_token field ("" when no "<- ok")
  } cases[] = {
      {{200, {{"x-new-token", rotated}}, "{}"}, rotated, "\"rota…(21)\""},
      {{200, {{"x-new-token", "bad\xC3\xA9token-xyz"}}, "{}"}, std::nullopt, "\"<unchanged>\""},
      {{404, {{"x-new-token", rotated}}, "{}"}, std::nullopt, ""},
      {{200, {{"x-new-token", ""}}, "{}"}, "", "\"<empty>\""},
      {{200, {}, "{}"}, std::nullopt, "\"<unchanged>\""},
  };
  for (const auto& c : cases) {
    // The store and log are reset so each case sees only its own search. A nullopt store is what
    // makes "<unchanged>" and the 404 case show that nothing was adopted.
    store_.set(std::nullopt);
    clear_log();
    fake_.script(kPath, c.reply);
    (void)search();
    EXPECT_EQ(store_.get(), c.stored);
    const auto ok = logged("<- ok");
    if (c.shown.empty()) EXPECT_TRUE(ok.empty());
    else EXPECT_EQ(ok.at(0).field("new_token"), c.shown);
  }
}

}  // namespace
}  // namespace velkora_test
