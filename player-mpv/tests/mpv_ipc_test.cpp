/*
 * Tests player::MpvIpc against FakeIpcServer. On one connection, a scripted series of reply lines
 * is sent back, and each send's success, error text and usability are compared with the expected
 * outcome. Connection failures are then checked with 300 ms bounds: a socket path nobody listens
 * on, a silent peer and a reply that is not UTF-8. For each, the test checks the error message and
 * its two-entry cause chain. Each test drives its coroutines to the end with run_task on a fresh
 * io_context, while the server answers on its own thread.
 */
#include "player-mpv/mpv_ipc.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "player-mpv/tests/fake_ipc_server.hpp"
#include "player-mpv/tests/test_support.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::FakeIpcServer;
using test_support::run_task;
using test_support::TempDir;

// Answers the n-th request with the n-th script entry; none closes the connection.
using Reply = FakeIpcServer::Reply;

// The queue is held by a shared pointer so every copy of the std::function shares one position;
// once the script runs out, the next request closes the connection.
FakeIpcServer::Responder scripted(std::vector<std::optional<Reply>> script) {
  auto queue = std::make_shared<std::deque<std::optional<Reply>>>(script.begin(), script.end());
  return [queue](const std::string&) -> std::optional<Reply> {
    if (queue->empty()) return std::nullopt;
    auto next = queue->front();
    queue->pop_front();
    return next;
  };
}

struct Outcome {
  bool ok;
  std::string text;  // the data as JSON, or the error message
  bool usable;
};

TEST(MpvIpc, RepliesNoticesAndErrorsOnOneConnection) {
  TempDir dir;
  const std::string path = (dir / "mpv.sock").string();
  struct Case {
    const char* name;
    std::string reply;
    Outcome expected;
  };
  // The expected outcomes show how replies are read. Lines with an "event" key are skipped. Only a
  // non-empty string error counts as an mpv error. A reply that is not an object yields null. A
  // bad line fails that send without making the connection unusable.
  const std::vector<Case> cases = {
      {"notice before the reply", "{\"event\":\"pause\"}\n{\"data\":5,\"error\":\"success\"}\n", {true, "5", true}},
      {"success without data", "{\"error\":\"success\",\"request_id\":0}\n", {true, "null", true}},
      {"mpv error", "{\"error\":\"property unavailable\"}\n", {false, "mpv error: property unavailable", true}},
      {"empty error text", "{\"error\":\"\",\"data\":[1]}\n", {true, "[1]", true}},
      {"error that is a number", "{\"error\":7,\"data\":true}\n", {true, "true", true}},
      {"error that is null", "{\"error\":null,\"data\":\"x\"}\n", {true, "\"x\"", true}},
      {"blanks and carriage returns around", " \r{\"data\":2.5} \r\r\n", {true, "2.5", true}},
      {"not an object", "[1,2]\n", {true, "null", true}},
      {"empty line", "\n", {false, "mpv IPC json: ", true}},
      {"not JSON", "nonsense\n", {false, "mpv IPC json: nonsense", true}},
  };
  std::vector<std::optional<Reply>> script;
  for (const auto& c : cases) script.push_back(Reply(c.reply));
  // Sent without a trailing newline and then closed, so the client must take the end of the stream
  // as the end of this last line.
  script.push_back(Reply("{\"data\":9}", true));  // a last line ended by the peer closing
  FakeIpcServer server(path, scripted(script));

  auto outcomes = run_task([&]() -> asio::awaitable<std::vector<Outcome>> {
    std::vector<Outcome> out;
    auto ipc = co_await player::MpvIpc::connect(path);
    if (!ipc) co_return out;
    // Three sends beyond the cases: the one answered by the closing reply, the one that meets the
    // closed socket, and one that must fail without being sent.
    for (std::size_t i = 0; i < cases.size() + 3; ++i) {
      json command = json::array({"get_property", "chapter"});
      auto reply = co_await ipc->send(std::move(command));
      out.push_back({reply.has_value(), reply ? reply->dump() : reply.error().message(), ipc->usable()});
    }
    co_return out;
  }());
  ASSERT_EQ(outcomes.size(), cases.size() + 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcomes[i].ok, cases[i].expected.ok) << cases[i].name;
    EXPECT_EQ(outcomes[i].text, cases[i].expected.text) << cases[i].name;
    EXPECT_EQ(outcomes[i].usable, cases[i].expected.usable) << cases[i].name;
  }
  EXPECT_EQ(outcomes[cases.size()].text, "9");
  // The peer closed: a connection failure (at the write or the read, whichever meets the
  // closed socket first), after which nothing more is sent.
  EXPECT_TRUE(outcomes[cases.size() + 1].text == "mpv IPC write" ||
              outcomes[cases.size() + 1].text == "mpv IPC socket closed")
      << outcomes[cases.size() + 1].text;
  EXPECT_FALSE(outcomes[cases.size() + 1].usable);
  EXPECT_FALSE(outcomes[cases.size() + 2].ok);
  const auto requests = server.requests();
  // Ten cases plus the closing reply give eleven requests; the thirteenth send fails before it
  // reaches the socket.
  ASSERT_EQ(requests.size(), cases.size() + 1);  // the one after the close never arrived
  // The command array goes out wrapped in an object under a "command" key, on one line.
  EXPECT_EQ(requests.front(), "{\"command\":[\"get_property\",\"chapter\"]}");
}

TEST(MpvIpc, ConnectionFailures) {
  TempDir dir;
  const std::string nowhere = (dir / "nobody.sock").string();
  player::MpvIpcLimits quick;
  quick.connect = 300ms;
  quick.reply = 300ms;

  // Nothing listens at this path, so connect fails; the chain holds the outer message and then the
  // socket-level cause.
  auto refused = run_task(player::MpvIpc::connect(nowhere, quick));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "connect to mpv IPC at " + nowhere);
  ASSERT_EQ(refused.error().chain().size(), 2u);
  EXPECT_EQ(refused.error().chain()[1].rfind("connect unix socket " + nowhere + ": ", 0), 0u);

  struct Case {
    const char* name;
    std::string reply;
    std::string message, cause;
  } cases[] = {
      {"silence past the bound", "", "mpv IPC read", "no reply within 300 ms"},
      {"a reply that is not UTF-8", "{\"data\":\"\xff\"}\n", "mpv IPC read", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The first six characters of each case name keep the socket paths distinct within one folder.
    const std::string path = (dir / (std::string(c.name).substr(0, 6) + ".sock")).string();
    // Empty reply text means the server records the request but writes nothing, so the read runs
    // into the 300 ms bound.
    FakeIpcServer server(path, [&](const std::string&) { return std::optional<Reply>(c.reply); });
    auto [error, usable] = run_task([&]() -> asio::awaitable<std::pair<base::Error, bool>> {
      auto ipc = co_await player::MpvIpc::connect(path, quick);
      // A connect failure reports usable as true so the expectation below fails visibly.
      if (!ipc) co_return std::pair{ipc.error(), true};
      json command = json::array({"get_property", "chapter"});
      auto reply = co_await ipc->send(std::move(command));
      co_return std::pair{reply ? base::Error("no error") : reply.error(), ipc->usable()};
    }());
    EXPECT_EQ(error.message(), c.message) << c.name;
    ASSERT_EQ(error.chain().size(), 2u) << c.name;
    EXPECT_EQ(error.chain()[1], c.cause) << c.name;
    EXPECT_FALSE(usable) << c.name;
  }
}

}  // namespace
