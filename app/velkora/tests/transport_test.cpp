/*
 * Tests HttpTransport directly against the fake. The checks cover reading back status, headers and
 * body; the user agent it sends; header values with control characters, refused before any
 * connection; proxy variables in the environment, which it ignores; connection failures; the body
 * size cap; the stall timeout; one stalled exchange running beside others; and skipping the body
 * of an error status. A failed body read shows up as body_error on a reply that still has its
 * status, not as a failed send.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/velkora/tests/support/test_support.hpp"

namespace velkora_test {
namespace {

using app::velkora::HttpRequest;
using app::velkora::HttpTransport;

class TransportTest : public ServiceTest {
 protected:
  // Builds the request through the client, so the URL is the fake's base URL followed by the path.
  HttpRequest get(std::string path) const { return client_.request("GET", path); }
};

TEST_F(TransportTest, SendsUserAgentAndReadsStatusHeadersBody) {
  // The fake sends the header name in mixed case, and the test reads it back by its lower-case
  // name.
  fake_.script("/x", {418, {{"X-New-Token", "abc"}}, "teapot"});
  auto reply = run(transport_->send(get("/x")));
  ASSERT_TRUE(reply.has_value()) << reply.error().alternate();
  EXPECT_EQ(reply->status, 418);
  EXPECT_EQ(reply->body, "teapot");
  EXPECT_EQ(reply->header("x-new-token"), "abc");
  EXPECT_EQ(fake_.requests_to("/x").at(0).header("user-agent"), "Velkora-Player/0.2.8");
}

// A CR or LF in a value from outside would add headers of its own: refused before sending.
TEST_F(TransportTest, RefusesControlCharactersInHeaderValues) {
  // CR LF, LF alone, CR alone, NUL and DEL are each refused. The explicit length of 5 keeps the
  // NUL inside the string.
  for (const std::string& value : std::vector<std::string>{"tok\r\nX-Evil: 1", "tok\nX", "tok\rX", std::string("tok\0x", 5), "tok\x7f"}) {
    auto request = get("/x");
    request.headers.emplace_back("Authorization", "Bearer " + value);
    auto reply = run(transport_->send(std::move(request)));
    ASSERT_FALSE(reply.has_value());
    // The refused value may be a token, so the error text must not contain it.
    EXPECT_EQ(reply.error().message().find("tok"), std::string::npos) << "the value is not echoed";
  }
  EXPECT_TRUE(fake_.requests().empty());
  auto tab = get("/x");
  // A tab is the control character that a header value may still hold.
  tab.headers.emplace_back("X-Tab", "a\tb");
  EXPECT_TRUE(run(transport_->send(std::move(tab))).has_value());
}

TEST_F(TransportTest, IgnoresProxiesFromTheEnvironment) {
  // Every proxy variable points at a port where nothing answers. A reply that reaches the fake
  // shows they were not used. They are unset before the assertions, so a failing ASSERT cannot
  // leave them set for later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, "http://127.0.0.1:1", 1);
  auto reply = run(transport_->send(get("/x")));
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ASSERT_TRUE(reply.has_value()) << reply.error().alternate();
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(TransportTest, ConnectionFailureIsAnError) {
  HttpRequest request;
  // A bare request holding only a URL, with no client headers.
  request.url = "http://127.0.0.1:1/x";
  EXPECT_FALSE(run(transport_->send(std::move(request))).has_value());
}

TEST_F(TransportTest, BodyBeyondTheCapIsABodyError) {
  fake_.script("/big", {200, {}, std::string(1000, 'b')});
  auto request = get("/big");
  // The fake sends 1000 bytes against a cap of 100. The send still succeeds, and the overflow is
  // reported as body_error.
  request.max_body_bytes = 100;
  auto reply = run(transport_->send(std::move(request)));
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->body_error);
  EXPECT_NE(reply->body_error->message().find("exceeds 100 bytes"), std::string::npos);
}

// A reply that stops sending is abandoned once the low-speed window passes.
TEST_F(TransportTest, StalledBodyIsAbandoned) {
  app::velkora::TransportLimits limits;
  limits.low_speed_time = std::chrono::seconds(1);
  auto impatient = std::make_shared<HttpTransport>(limits);
  {
    velkora_fake::FakeReply hang{200, {}, std::string(100, 'h')};
    hang.hang_after_head = true;
    fake_.script("/hang", hang);
  }
  auto reply = run(impatient->send(get("/hang")));
  ASSERT_TRUE(reply.has_value()) << "the head arrived";
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body_error);
}

// One stalled exchange does not hold up the others on the same transport.
TEST_F(TransportTest, HangingServiceBlocksNoOtherRequest) {
  // A separate fake, so destroying it closes only the hanging connection while the fixture's fake
  // keeps answering.
  auto stalled = std::make_unique<velkora_fake::FakeService>();
  velkora_fake::FakeReply hang{200, {}, std::string(100, 'h')};
  hang.hang_after_head = true;
  stalled->script("/hang", hang);
  // This one-thread pool runs the hanging send, while each run() below uses a pool of its own on
  // the same transport.
  boost::asio::thread_pool pool(1);
  HttpRequest hanging;
  hanging.url = stalled->base_url() + "/hang";
  std::optional<base::Result<app::velkora::HttpResponse>> outcome;
  // Takes the result by reference. outcome outlives the coroutine because hung.get() waits for it
  // to finish.
  auto keep = [](HttpTransport& t, HttpRequest r, auto& out) -> boost::asio::awaitable<void> {
    out.emplace(co_await t.send(std::move(r)));
  };
  auto hung = boost::asio::co_spawn(pool, keep(*transport_, hanging, outcome), boost::asio::use_future);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(run(transport_->send(get("/x"))).has_value());
  // The hanging send is still pending after ten other exchanges on the same transport have
  // finished.
  EXPECT_EQ(hung.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  stalled.reset();  // the connection closes mid-body
  // Returns once the closed connection ends the body read, which gives a reply with body_error
  // set.
  hung.get();
  pool.join();
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_TRUE((*outcome)->body_error);
}

TEST_F(TransportTest, ErrorStatusCanEndAtTheHead) {
  fake_.script("/gone", {404, {}, std::string(10000, 'n')});
  auto request = get("/gone");
  // With this flag, an error status ends the exchange at the head: the announced 10000 bytes are
  // not read, the body stays empty and no body_error is set.
  request.skip_body_on_error_status = true;
  auto reply = run(transport_->send(std::move(request)));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "");
  EXPECT_FALSE(reply->body_error);
}

}  // namespace
}  // namespace velkora_test
