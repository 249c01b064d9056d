/*
 * Tests the API-key exchange and login commands against the fake service in the ServiceTest
 * fixture. Each test drives a command through run(). It then checks the result, the token store,
 * the in-memory settings and the saved settings file. It also checks what the fake recorded and
 * the "-> request" and "<- ok" log lines.
 */
#include <gtest/gtest.h>

#include "app/velkora/auth.hpp"
#include "app/velkora/commands.hpp"
#include "app/velkora/redaction.hpp"
#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

namespace commands = app::velkora::commands;
using velkora_fake::FakeReply;

// Paths the fake records requests under; they are used both to script replies and to filter
// recorded requests.
constexpr const char* kTokenPath = "/api/v1/auth/token";
constexpr const char* kLoginPath = "/api/v1/auth/login";

using AuthTest = ServiceTest;

// Both padding blanks are kept in settings and on disk. The header still shows the two leading
// blanks after "ApiKey ", but HTTP drops the trailing two, and the fake compares keys with
// trailing blanks trimmed. The log shows "ApiKey " plus censor of the untrimmed 23-character key:
// its first four characters "  pa", then (23).
TEST_F(AuthTest, ValidateApiKeyStoresTokenAndSavesKeyExactlyAsGiven) {
  const std::string key = secret("  padded-api-key-7781  ");
  fake_.add_api_key(key);
  auto result = run(commands::validate_api_key(client_, state_, store_, key));
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  // A successful validation returns JSON null rather than the token.
  EXPECT_TRUE(result->is_null());
  ASSERT_TRUE(store_.get());
  EXPECT_TRUE(fake_.token_valid(*store_.get()));
  EXPECT_EQ(state_.settings_copy().api_key, key);
  EXPECT_EQ(saved_api_key(), key);
  const auto sent = fake_.requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "ApiKey   padded-api-key-7781") << "trailing blanks end the line";
  // The exchange is a POST with no body, so no content type is sent.
  EXPECT_EQ(sent[0].body, "");
  EXPECT_FALSE(sent[0].header("content-type"));
  EXPECT_EQ(logged("-> request").at(0).field("auth"), "\"ApiKey   pa…(23)\"");
}

// Every case must fail without touching the stored token, the API key in settings or the settings
// file; these are checked once after the loop.
TEST_F(AuthTest, ValidateApiKeyFailuresLeaveStoreAndSettingsAlone) {
  store_.set(secret("previous-token-value"));
  const struct {
    std::string key;
    std::optional<FakeReply> reply;
    std::string message;
    std::size_t requests;
  } cases[] = {
      {"   ", std::nullopt, "API key is empty", 0},
      {"\u3000", std::nullopt, "API key is empty", 0},
      {secret("unknown-api-key-1"), std::nullopt, "invalid api key", 1},
      {secret("scripted-key-1"), FakeReply{200, {}, R"({"token":5,"bearer_token":"x"})"}, "", 1},
      {secret("scripted-key-2"), FakeReply{200, {}, R"({"other":"x"})"}, "auth/token response missing token field", 1},
      {secret("scripted-key-3"), FakeReply{200, {}, "<html>"}, "parse token response: <html>", 1},
      {secret("scripted-key-4"), FakeReply{500, {}, R"({"detail":"down for maintenance"})"}, "down for maintenance", 1},
      // A line break would inject a header; it fails like a send failure, sending nothing.
      {secret("evil-key\r\nX-Admin: yes"), std::nullopt, "POST /api/v1/auth/token", 0},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    // A scripted reply is served before the fake's own model, so these keys need not be
    // registered.
    if (c.reply) fake_.script(kTokenPath, *c.reply);
    auto result = run(commands::validate_api_key(client_, state_, store_, c.key));
    ASSERT_FALSE(result.has_value()) << c.key;
    // An empty message marks the numeric-token case. The error carries a redacted, key-sorted
    // summary: the non-string 5 shows as "<empty>" and the one-character "x" as "<short:1>".
    if (c.message.empty()) {
      EXPECT_EQ(result.error().message(), R"j(parse token response: {"bearer_token":"<short:1>","token":"<empty>"})j");
    } else {
      EXPECT_EQ(result.error().message(), c.message) << c.key;
    }
    // Blank keys, including an ideographic space, and the key with a line break send nothing;
    // every other case sends exactly one request.
    EXPECT_EQ(fake_.requests().size(), c.requests) << c.key;
  }
  EXPECT_EQ(store_.get(), "previous-token-value");
  EXPECT_EQ(state_.settings_copy().api_key, "");
  EXPECT_FALSE(std::filesystem::exists(state_.settings_path));
  // The bearer-refresh warning belongs to the renewal path, so a direct validation must not log
  // it.
  EXPECT_TRUE(logged("could not obtain bearer token").empty()) << "not a refresh";
}

// "token" wins when it is a string. A null or missing "token" falls back to "bearer_token", and
// extra fields are ignored.
TEST_F(AuthTest, TokenReplyPrefersTokenOverBearerToken) {
  const struct {
    std::string body, token;
  } cases[] = {
      {R"({"token":"first-token-aaa","bearer_token":"second-token-bbb"})", "first-token-aaa"},
      {R"({"token":null,"bearer_token":"second-token-bbb"})", "second-token-bbb"},
      {R"({"bearer_token":"second-token-bbb","extra":[1,2]})", "second-token-bbb"},
  };
  secret("first-token-aaa");
  secret("second-token-bbb");
  for (const auto& c : cases) {
    fake_.script(kTokenPath, {200, {}, c.body});
    auto token = run(app::velkora::fetch_token(client_, secret("any-api-key-123")));
    ASSERT_TRUE(token.has_value()) << c.body;
    EXPECT_EQ(*token, c.token);
  }
}

TEST_F(AuthTest, SendFailureNamesTheEndpoint) {
  // The client points at loopback port 1, and the test expects the connection attempt to fail. The
  // error message names only the method and path, and the transport error stays further down the
  // chain.
  const app::velkora::Client dead("http://127.0.0.1:1", transport_);
  auto result = run(commands::validate_api_key(dead, state_, store_, secret("some-api-key-42")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "POST /api/v1/auth/token");
  EXPECT_GE(result.error().chain().size(), 2u) << "the transport error is kept as the cause";
}

TEST_F(AuthTest, SaveFailureIsReportedAfterTheTokenIsStored) {
  const std::string key = secret("good-api-key-for-save");
  fake_.add_api_key(key);
  // A directory at the settings path makes the file write fail. The token and the in-memory key
  // are set before the save, so both survive the reported failure.
  std::filesystem::create_directories(state_.settings_path);  // a folder where the file goes
  auto result = run(commands::validate_api_key(client_, state_, store_, key));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(store_.get());
  EXPECT_EQ(state_.settings_copy().api_key, key);
}

// The login body's keys come out in alphabetical order, and the one-time code " 654321\t" is
// trimmed to "654321". No authorization header is sent. The log shows the 19-character login
// censored as "some…(19)" and records the code only as present.
TEST_F(AuthTest, LoginSendsSortedBodyAndSavesTheNewKey) {
  fake_.add_account("someone@example.org", secret("correct horse battery"), secret("654321"));
  auto key = run(commands::login_velkora(client_, state_, store_, "someone@example.org", "correct horse battery",
                                         " 654321\t"));
  ASSERT_TRUE(key.has_value()) << key.error().alternate();
  ASSERT_TRUE(key->is_string());
  EXPECT_EQ(state_.settings_copy().api_key, key->get<std::string>());
  EXPECT_EQ(saved_api_key(), key->get<std::string>());
  EXPECT_TRUE(fake_.token_valid(store_.get().value_or("")));
  const auto sent = fake_.requests_to(kLoginPath).at(0);
  EXPECT_EQ(sent.body,
            R"({"login":"someone@example.org","new_api_key":true,"password":"correct horse battery","totp_code":"654321"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_FALSE(sent.header("authorization"));
  const auto request = logged("-> request").at(0);
  EXPECT_EQ(request.field("login"), "\"some…(19)\"");
  EXPECT_EQ(request.field("totp"), "true");
  EXPECT_EQ(logged("<- ok").at(0).field("api_key"), "\"" + app::velkora::censor(key->get<std::string>()) + "\"");

  // The one-time code works once.
  auto again = run(commands::login_velkora(client_, state_, store_, "someone@example.org", "correct horse battery",
                                           "654321"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "one-time code required or invalid");
}

// Blank logins and empty passwords are refused locally with no request. A password of only blanks
// counts as given and is sent. An empty or blank code, including an em space, is left out of the
// body, and the unknown account then draws "invalid credentials".
TEST_F(AuthTest, LoginChecksAndOptionalCode) {
  const struct {
    std::string login, password;
    std::optional<std::string> totp;
    std::string message;  // "" for: sent without totp_code
  } cases[] = {
      {" ", "", std::nullopt, "username or email is required"},
      {"user", "", std::nullopt, "password is required"},
      {"user", "   ", std::nullopt, ""},
      {"user", "pw", "", ""},
      {"user", "pw", " \u2003", ""},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    auto result = run(commands::login_velkora(client_, state_, store_, c.login, c.password, c.totp));
    ASSERT_FALSE(result.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message);
      EXPECT_TRUE(fake_.requests().empty());
    } else {
      EXPECT_EQ(result.error().message(), "invalid credentials");
      EXPECT_EQ(fake_.requests_to(kLoginPath).at(0).body.find("totp_code"), std::string::npos) << c.password;
    }
  }
}

TEST_F(AuthTest, LoginWithoutApiKeyInReplyChangesNothing) {
  store_.set(secret("kept-token-value"));
  fake_.script(kLoginPath, {200, {}, R"({"token":"tok-without-key-123"})"});
  secret("tok-without-key-123");
  auto result = run(commands::login_velkora(client_, state_, store_, "user", secret("pass-word-1"), std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Login succeeded but the server did not return an API key.");
  EXPECT_EQ(store_.get(), "kept-token-value");
  EXPECT_EQ(state_.settings_copy().api_key, "");
  EXPECT_EQ(logged("<- ok").at(0).field("api_key"), "\"<none>\"");
}

// These cases call login directly with new_api_key set. The non-string api_key case shows a
// redacted, sorted summary: 7 becomes "<empty>" and the 9-character token becomes "t-12…(9)". A
// plain-text 403 is named with its reason phrase.
TEST_F(AuthTest, LoginReplyErrors) {
  const struct {
    FakeReply reply;
    std::string message;
  } cases[] = {
      {{200, {}, R"({"api_key":"k-1234567"})"}, "auth/login response missing token field"},
      {{200, {}, R"({"token":"t-1234567","api_key":7})"}, R"j(parse login response: {"api_key":"<empty>","token":"t-12…(9)"})j"},
      {{403, {}, "Forbidden"}, "auth/login returned 403 Forbidden: Forbidden"},
  };
  for (const auto& c : cases) {
    fake_.script(kLoginPath, c.reply);
    auto result = run(app::velkora::login(client_, "user", secret("pass-word-2"), std::nullopt, true));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

}  // namespace
}  // namespace velkora_test
