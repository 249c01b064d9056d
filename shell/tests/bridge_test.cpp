/*
 * Checks the bridge's pure functions. These cover decoding a page call into command and arguments
 * with its exact refusal texts, the nesting limit on parsed JSON, routing a call through the
 * manifest's capability before any dispatcher sees it, mapping scheme URIs to page-file paths, and
 * the reply envelope. Most tests use a table that pairs an input with its one expected result;
 * each loop prints that input when a check fails.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

TEST(CallMessage, DecodesNameAndArguments) {
  auto call = parse_call_message(R"({"cmd":"torrent_stats","args":{"id":5}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->cmd, "torrent_stats");
  EXPECT_EQ(call->args, nlohmann::json({{"id", 5}}));

  // A missing "args" and an explicit null both decode to an empty object, so handlers always
  // receive an object.
  for (const char* text : {R"({"cmd":"get_settings"})", R"({"cmd":"get_settings","args":null})"}) {
    auto bare = parse_call_message(text);
    ASSERT_TRUE(bare.has_value()) << text;
    EXPECT_TRUE(bare->args.is_object() && bare->args.empty()) << text;
  }
}

TEST(CallMessage, RefusesMalformedMessages) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid call message"},
      {"{\"cmd\":", "invalid call message"},
      {"[]", "invalid call message: not an object"},
      {R"({"args":{}})", "invalid call message: `cmd` must be a string"},
      {R"({"cmd":5})", "invalid call message: `cmd` must be a string"},
      {R"({"cmd":"x","args":[1]})", "invalid call message: `args` must be an object"},
      {R"({"cmd":"x","args":"a"})", "invalid call message: `args` must be an object"},
  };
  // Each malformed text must fail with exactly its message. The table covers unparsable text, a
  // non-object top level, and a wrong type for cmd or for args.
  for (const auto& c : cases) {
    auto call = parse_call_message(c.text);
    ASSERT_FALSE(call.has_value()) << c.text;
    EXPECT_EQ(call.error().message(), c.message) << c.text;
  }
}

TEST(CallMessage, DeepNestingIsRefusedNotRecursedInto) {
  // One hundred thousand nested arrays inside args must be refused by the depth check, not by
  // recursing into them. The error's alternate text names the 64-level limit.
  const std::string deep = R"({"cmd":"x","args":{"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  auto call = parse_call_message(deep);
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().alternate(), "invalid call message: JSON nested deeper than 64 levels");

  // Nesting exactly kMaxJsonDepth deep still parses, pinning the boundary from the accepted side.
  const std::string fits = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json_bounded(fits).has_value());
}

// Granted commands go to "app" even when the dispatcher predicate does not know them, as
// list_torrents shows. Known but ungranted commands get the ACL refusal. Names match
// case-sensitively. The window plugin allows destroy but not set_title.
TEST(RouteCall, CapabilityDecidesBeforeTheDispatcher) {
  const auto& capability = manifest::capability();
  // The predicate here knows only three names, so any other command is unknown to the dispatcher.
  const auto known = [](std::string_view name) {
    return name == "get_app_info" || name == "apply_network_policy" || name == "check_update_android";
  };
  // A call from window "main" with the flag true. Changing either the label or the flag to false
  // turns a granted command into an ACL refusal.
  const Caller main_page{"main", true};
  const struct {
    std::string cmd;
    Caller caller;
    std::string expect;  // "app", "shell", or the refusal text
  } cases[] = {
      {"get_app_info", main_page, "app"},
      // Granted but unknown to the dispatcher: the dispatcher answers "not found" itself.
      {"list_torrents", main_page, "app"},
      {"apply_network_policy", main_page, "Command apply_network_policy not allowed by ACL"},
      {"check_update_android", main_page, "Command check_update_android not allowed by ACL"},
      {"no_such_command", main_page, "Command no_such_command not found"},
      {"Get_App_Info", main_page, "Command Get_App_Info not found"},
      {"get_app_info", Caller{"other", true}, "Command get_app_info not allowed by ACL"},
      {"get_app_info", Caller{"main", false}, "Command get_app_info not allowed by ACL"},
      {"plugin:dialog|open", main_page, "shell"},
      {"plugin:window|destroy", main_page, "shell"},
      {"plugin:window|set_title", main_page, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|destroy", Caller{"other", true}, "Command plugin:window|destroy not allowed by ACL"},
  };
  // Each route is reduced to "app", "shell", or the refusal text, so one string comparison covers
  // all three variants.
  for (const auto& c : cases) {
    const auto route = route_call(CallMessage{c.cmd}, c.caller, capability, known);
    std::string got;
    if (std::holds_alternative<ToAppCommand>(route)) got = "app";
    else if (std::holds_alternative<ToShellOperation>(route)) got = "shell";
    else got = std::get<Refused>(route).text;
    EXPECT_EQ(got, c.expect) << c.cmd << " from " << c.caller.window_label;
  }
}

// Only host "app" maps to a path, and the root maps to "/index.html". Query and fragment are
// stripped. Plain or percent-encoded "..", an empty segment, another host, a missing path, and
// another scheme all map to empty.
TEST(PageScheme, MapsRequestsToAssetPaths) {
  const struct {
    std::string uri, path;
  } cases[] = {
      {"velkora://app/", "/index.html"},
      {"velkora://app/index.html", "/index.html"},
      {"velkora://app/assets/index-B1.js?v=2#x", "/assets/index-B1.js"},
      {"velkora://app/../etc/passwd", ""},
      {"velkora://app/%2e%2e/x", ""},
      {"velkora://app//x", ""},
      {"velkora://application/index.html", ""},
      {"velkora://app", ""},
      {"https://app/index.html", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_for_uri(c.uri), c.path) << c.uri;
}

// The JSON text is embedded as is: under "value" when ok, under "error" otherwise.
TEST(ReplyEnvelope, WrapsValueOrError) {
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(false, R"("boom")"), R"({"ok":false,"error":"boom"})");
}

}  // namespace
}  // namespace shell
