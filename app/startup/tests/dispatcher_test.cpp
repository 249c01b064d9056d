/*
 * Tests the command table, the argument binder and the dispatcher. The cases cover the table's
 * size and kinds, how bind_args reads integers, strings, booleans, optional members and records,
 * the exact error texts it gives, how handle_invoke answers or leaves unknown names unanswered,
 * and bodies that throw. The last two tests build the program's own dispatcher: once to check that
 * each command has a body of its declared kind, and once against a fake service to see bodies
 * reach managed state and the one shared client. Calls run through a fake application and an
 * answer object that yields the reply's ok flag and JSON text.
 */
#include "app/startup/dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/app_state.hpp"
#include "app/velkora/client.hpp"
#include "app/velkora/http_transport.hpp"
#include "app/velkora/tests/support/fake_service.hpp"
#include "app/velkora/token_store.hpp"
#include "fake_app.hpp"
#include "manifest/manifest.hpp"

namespace app {
namespace {

// Looks a shape up by name and records a test failure when the table lacks it.
const CommandShape& shape(std::string_view name) {
  const auto* s = find_shape(name);
  EXPECT_NE(s, nullptr) << name;
  return *s;
}

// Binds with no record readers and gives either "<bound>" or the binder's error text, so each case
// compares a single string.
std::string bind_error(std::string_view command, const char* args) {
  auto bound = bind_args(shape(command), nlohmann::json::parse(args), {});
  return bound ? "<bound>" : bound.error().message();
}

// The table must hold 27 distinct names, 11 of them synchronous. Every command the manifest grants
// must be among them, though the table may also hold names that are not granted.
TEST(CommandTable, HoldsTheTwentySevenCommandsEveryGrantedOneAmongThem) {
  const auto shapes = command_shapes();
  EXPECT_EQ(shapes.size(), 27u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& s : shapes) {
    names.insert(s.name);
    sync += s.kind == Kind::sync;
  }
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(sync, 11);
  for (const auto& p : manifest::capability().app_permissions) EXPECT_TRUE(names.contains(p.command)) << p.command;
}

// Only JSON written as an integer binds to u64. 0 and 2^64-1 bind; a string, a negative number,
// any fraction or exponent (5.0 and 1e2 included), null, a missing key and a key differing only in
// case are all refused. 2^64 overflows the integer parse and arrives as a floating point number.
TEST(BindArgs, ReadsIntegersOnlyAsWrittenWithoutFractionOrExponent) {
  const struct {
    const char* args;
    std::string error;  // empty: binds
  } cases[] = {
      {R"({"id":0})", ""},
      {R"({"id":18446744073709551615})", ""},
      {R"({"id":"5"})", "invalid args `id` for command `torrent_stats`: invalid type: string \"5\", expected u64"},
      {R"({"id":-1})", "invalid args `id` for command `torrent_stats`: invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5})", "invalid args `id` for command `torrent_stats`: invalid type: floating point `1.5`, expected u64"},
      {R"({"id":5.0})", "invalid args `id` for command `torrent_stats`: invalid type: floating point `5`, expected u64"},
      {R"({"id":1e2})", "invalid args `id` for command `torrent_stats`: invalid type: floating point `100`, expected u64"},
      {R"({"id":18446744073709551616})",
       "invalid args `id` for command `torrent_stats`: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"id":null})", "invalid args `id` for command `torrent_stats`: invalid type: null, expected u64"},
      {R"({})", "invalid args `id` for command `torrent_stats`: missing field `id`"},
      {R"({"Id":3})", "invalid args `id` for command `torrent_stats`: missing field `id`"},
  };
  for (const auto& c : cases) {
    const auto got = bind_error("torrent_stats", c.args);
    EXPECT_EQ(got, c.error.empty() ? "<bound>" : c.error) << c.args;
  }
  // The largest u64 comes back from binding unchanged.
  auto big = bind_args(shape("torrent_stats"), nlohmann::json::parse(R"({"id":18446744073709551615})"), {});
  EXPECT_EQ(big->u64(0), UINT64_MAX);
}

// Keys must match the camelCase spelling exactly: sending file_index leaves fileIndex missing, and
// the error names the expected key.
TEST(BindArgs, NamesTheMisspelledMemberAndTheCommand) {
  EXPECT_EQ(bind_error("start_playback", R"({"id":1,"file_index":0})"),
            "invalid args `fileIndex` for command `start_playback`: missing field `fileIndex`");
  EXPECT_EQ(bind_error("remove_torrent", R"({"id":1,"deleteFiles":"yes"})"),
            "invalid args `deleteFiles` for command `remove_torrent`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(bind_error("prepare_torrent", R"({"id":5})"),
            "invalid args `id` for command `prepare_torrent`: invalid type: integer `5`, expected a string");
}

// totpCode is login_velkora's third argument (index 2) and limit is anime_search's second (index
// 1). Absent and null both give an empty optional, and 4294967295 is the largest limit that binds.
TEST(BindArgs, OptionalMembersMayBeAbsentOrNullAndExtrasAreIgnored) {
  auto login = bind_args(shape("login_velkora"), nlohmann::json::parse(R"({"login":"a","password":"b","extra":[1]})"), {});
  ASSERT_TRUE(login.has_value());
  EXPECT_FALSE(login->optional_text(2).has_value());
  login = bind_args(shape("login_velkora"), nlohmann::json::parse(R"({"login":"a","password":"b","totpCode":null})"), {});
  ASSERT_TRUE(login.has_value());
  EXPECT_FALSE(login->optional_text(2).has_value());
  login = bind_args(shape("login_velkora"), nlohmann::json::parse(R"({"login":"a","password":"b","totpCode":"123"})"), {});
  EXPECT_EQ(login->optional_text(2), "123");

  auto search = bind_args(shape("anime_search"), nlohmann::json::parse(R"({"q":"x"})"), {});
  ASSERT_TRUE(search.has_value());
  EXPECT_FALSE(search->optional_u32(1).has_value());
  EXPECT_EQ(bind_error("anime_search", R"({"q":"x","limit":4294967296})"),
            "invalid args `limit` for command `anime_search`: invalid value: integer `4294967296`, expected u32");
  search = bind_args(shape("anime_search"), nlohmann::json::parse(R"({"q":"x","limit":4294967295})"), {});
  EXPECT_EQ(search->optional_u32(1), 4294967295u);
}

TEST(BindArgs, RecordsGoThroughTheirReaderWhoseErrorIsWrapped) {
  // This reader refuses any object that carries bt_port and otherwise reads the value as the
  // string "read". Its error is prefixed with the key and the command.
  std::map<std::string_view, RecordReader> readers{
      {"Settings", [](const nlohmann::json& v) -> base::Result<std::any> {
         if (v.is_object() && v.contains("bt_port")) return base::Error("bt_port must be > 0");
         return std::any(std::string("read"));
       }}};
  auto ok = bind_args(shape("set_settings"), nlohmann::json::parse(R"({"settings":{"theme":"dark"}})"), readers);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->record<std::string>(0), "read");
  auto bad = bind_args(shape("set_settings"), nlohmann::json::parse(R"({"settings":{"bt_port":0}})"), readers);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid args `settings` for command `set_settings`: bt_port must be > 0");
  // This reader would accept a string, so the refusal comes from the binder itself, which wants an
  // object or an array for a record.
  auto wrong = bind_args(shape("set_settings"), nlohmann::json::parse(R"({"settings":"dark"})"), readers);
  EXPECT_EQ(wrong.error().message(),
            "invalid args `settings` for command `set_settings`: invalid type: string \"dark\", expected an object or an array");
}

// Only two bodies are attached. get_settings is a table command with no body here, so
// handle_invoke refuses it like a misspelt name while knows() still reports it.
TEST(HandleInvoke, FindsExactNamesOnlyAndAnswersEachCallOnce) {
  testing::FakeApp app;
  Dispatcher d;
  int runs = 0;
  d.attach("torrent_stats", SyncBody([&](AppHandle&, const Args& a) -> CommandResult {
             ++runs;
             return nlohmann::ordered_json{{"id", a.u64(0)}};
           }));
  d.attach("list_torrents", AsyncBody([](AppHandle&, Args) -> boost::asio::awaitable<CommandResult> {
             co_return base::Error("engine busy").context("listing failed");
           }));

  for (const char* name : {"Torrent_Stats", "torrent_stats ", "no_such", "get_settings"}) {
    testing::Answer answer;
    shell::InvokeRequest request{name, nlohmann::json::object(), answer.reply()};
    EXPECT_FALSE(d.handle_invoke(app, request)) << name;  // not a command, or no body in this build
    EXPECT_FALSE(request.reply.answered()) << name;       // left for the shell's "not found"
  }
  EXPECT_TRUE(d.knows("get_settings"));
  EXPECT_FALSE(d.knows("Get_Settings"));

  testing::Answer bad;
  // A string id fails binding, so the reply carries the error as a JSON string and the body never
  // runs.
  shell::InvokeRequest bad_request{"torrent_stats", {{"id", "7"}}, bad.reply()};
  EXPECT_TRUE(d.handle_invoke(app, bad_request));
  EXPECT_EQ(bad.get(), std::pair(false, std::string(R"("invalid args `id` for command `torrent_stats`: invalid type: string \"7\", expected u64")")));
  EXPECT_EQ(runs, 0);  // the body never ran

  testing::Answer good;
  // The extra member is ignored, and the body's object comes back as compact JSON.
  shell::InvokeRequest good_request{"torrent_stats", {{"id", 7}, {"extra", true}}, good.reply()};
  EXPECT_TRUE(d.handle_invoke(app, good_request));
  EXPECT_EQ(good.get(), std::pair(true, std::string(R"({"id":7})")));

  // An async body's error reaches the page as its outermost message only.
  testing::Answer failed;
  shell::InvokeRequest async_request{"list_torrents", nlohmann::json::object(), failed.reply()};
  EXPECT_TRUE(d.handle_invoke(app, async_request));
  EXPECT_EQ(failed.get(), std::pair(false, std::string(R"("listing failed")")));
}

// A throwing sync body is answered with "internal error: " plus the exception text. A throwing
// async body gets a fixed message without that text. Both calls still return true.
TEST(HandleInvoke, ABodyThatThrowsStillAnswers) {
  testing::FakeApp app;
  Dispatcher d;
  d.attach("get_settings", SyncBody([](AppHandle&, const Args&) -> CommandResult { throw std::runtime_error("boom"); }));
  d.attach("list_groups", AsyncBody([](AppHandle&, Args) -> boost::asio::awaitable<CommandResult> {
             throw std::runtime_error("boom");
             co_return nullptr;
           }));
  testing::Answer sync_answer, async_answer;
  shell::InvokeRequest a{"get_settings", nlohmann::json::object(), sync_answer.reply()};
  shell::InvokeRequest b{"list_groups", nlohmann::json::object(), async_answer.reply()};
  EXPECT_TRUE(d.handle_invoke(app, a));
  EXPECT_TRUE(d.handle_invoke(app, b));
  EXPECT_EQ(sync_answer.get(), std::pair(false, std::string(R"("internal error: boom")")));
  EXPECT_EQ(async_answer.get(), std::pair(false, std::string(R"("command ended without an answer")")));
}

// Every table name must have a body in the program's dispatcher. AsyncBody appears exactly where
// the kind is async; a sync kind may hold either of the other two alternatives.
TEST(CommandTable, TheProgramsDispatcherGivesEachCommandABodyOfItsKind) {
  const std::set<std::string_view> expected{
      "force_exit",       "get_app_info",      "get_settings",     "set_settings",       "open_data_folder",
      "open_external_url", "apply_network_policy", "check_update_android", "get_log_history", "clear_log_history",
      "list_torrents",    "torrent_stats",     "list_torrent_files", "prepare_torrent",  "pause_torrent",
      "resume_torrent",   "remove_torrent",    "clear_downloads",  "start_playback",     "cancel_playback",
      "kill_all_players", "validate_api_key",  "login_velkora",    "anime_search",       "list_groups",
      "search_torrents",  "download_torrent"};
  const Dispatcher d = make_dispatcher();
  std::set<std::string_view> names;
  int sync = 0, async = 0;
  for (const auto& s : command_shapes()) {
    names.insert(s.name);
    const Body* body = d.body(s.name);
    ASSERT_NE(body, nullptr) << s.name;
    // Synchronous commands answer on the caller's thread (get_app_info later, from its probe).
    EXPECT_EQ(std::holds_alternative<AsyncBody>(*body), s.kind == Kind::async) << s.name;
    // Counts by declared kind: 11 sync plus 16 async makes the 27.
    ++(s.kind == Kind::sync ? sync : async);
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sync, 11);
  EXPECT_EQ(async, 16);
}

TEST(CommandBodies, ReachTheirManagedStateAndTheOneServiceClient) {
  namespace fs = std::filesystem;
  // A folder for this process, holding the settings file that validate_api_key writes; it is
  // removed at the end.
  const fs::path dir = fs::temp_directory_path() / ("velkora-bodies-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The fake service accepts key-1 and serves an update feed with version 9.0.0. The dispatcher's
  // one client points at this service's base URL.
  velkora_fake::FakeService service;
  service.add_api_key("key-1");
  service.set_update_feed(R"({"version":"9.0.0"})");
  testing::FakeApp app;
  const Dispatcher d =
      make_dispatcher(std::make_shared<const velkora::Client>(service.base_url(), std::make_shared<velkora::HttpTransport>()));
  // Each call must be handled, and gives the (ok, JSON text) pair.
  const auto call = [&](std::string name, nlohmann::json args) {
    testing::Answer answer;
    shell::InvokeRequest request{std::move(name), std::move(args), answer.reply()};
    EXPECT_TRUE(d.handle_invoke(app, request));
    return answer.get();
  };
  using Answered = std::pair<bool, std::string>;

  // Nothing registered: no player to stop; commands that need state say which.
  EXPECT_EQ(call("cancel_playback", nlohmann::json::object()), Answered(true, "null"));
  // With nothing registered, the player commands still succeed with null and the commands that
  // need state name what is missing. check_update_android needs only the client.
  EXPECT_EQ(call("kill_all_players", nlohmann::json::object()), Answered(true, "null"));
  EXPECT_EQ(call("start_playback", {{"id", 1}, {"fileIndex", 0}}),
            Answered(false, R"("state `state` of command `start_playback` is not registered")"));
  EXPECT_EQ(call("list_groups", nlohmann::json::object()),
            Answered(false, R"("state `state` of command `list_groups` is not registered")"));
  EXPECT_EQ(call("check_update_android", nlohmann::json::object()), Answered(true, R"({"version":"9.0.0"})"));

  auto state = std::make_shared<AppState>();
  state->settings_path = dir / "settings.json";
  app.registry.manage(state);
  // AppState alone is not enough: validate_api_key then names tokenStore as missing. With both
  // registered it stores a token, copies the key into the settings and writes the settings file.
  EXPECT_EQ(call("validate_api_key", {{"apiKey", "key-1"}}),
            Answered(false, R"("state `tokenStore` of command `validate_api_key` is not registered")"));
  auto store = std::make_shared<velkora::TokenStore>();
  app.registry.manage(store);
  EXPECT_EQ(call("validate_api_key", {{"apiKey", "key-1"}}), Answered(true, "null"));
  EXPECT_TRUE(store->get().has_value());
  EXPECT_EQ(state->settings_copy().api_key, "key-1");
  EXPECT_TRUE(fs::exists(state->settings_path));
  // The search filter arrives through its record reader; the key and token found above are used.
  EXPECT_EQ(call("search_torrents", {{"params", nlohmann::json::array({1})}}),
            Answered(false, R"("invalid args `params` for command `search_torrents`: invalid length 1, expected struct SearchParams with 10 elements")"));
  // An object record may give only q. The fake service's results include the text "Fake release".
  const auto found = call("search_torrents", {{"params", {{"q", "x"}}}});
  EXPECT_TRUE(found.first);
  EXPECT_NE(found.second.find("Fake release"), std::string::npos) << found.second;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace app
