#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace manifest {
namespace {

TEST(Capability, GrantsExactlyTheTwentyFivePagePermissions) {
  const auto& cap = capability();
  EXPECT_EQ(cap.window_label, "main");
  ASSERT_EQ(cap.app_permissions.size(), 25u);
  std::set<std::string_view> commands;
  for (const auto& p : cap.app_permissions) {
    // "allow-" + the command with underscores as hyphens.
    std::string expected = "allow-" + std::string(p.command);
    for (auto& c : expected) c = c == '_' ? '-' : c;
    EXPECT_EQ(p.id, expected);
    commands.insert(p.command);
    EXPECT_TRUE(cap.allows_command(p.command));
  }
  EXPECT_EQ(commands.size(), 25u);
  EXPECT_FALSE(cap.allows_command("apply_network_policy"));
  EXPECT_FALSE(cap.allows_command("check_update_android"));
  EXPECT_FALSE(cap.allows_command("Get_App_Info"));
  EXPECT_TRUE(cap.allows_shell_operation("window|destroy"));
  EXPECT_FALSE(cap.allows_shell_operation("window|set_size"));
}

TEST(Identity, UsesTheOneVersion) {
  EXPECT_EQ(identity().product_name, "Velkora-Player");
  EXPECT_EQ(identity().identifier, "com.velkora.player");
  EXPECT_EQ(identity().version, "0.2.8");
}

TEST(Assets, EntryPageIsEmbeddedAndLookupsAreExact) {
  const Asset* index = find_asset(kEntryPage);
  ASSERT_NE(index, nullptr);
  const std::string text(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(text.find("<!doctype html>"), std::string::npos);
  EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr);
  for (const auto& a : assets()) EXPECT_TRUE(a.path.starts_with("/")) << a.path;
}

TEST(MediaTypes, ByExtension) {
  const struct {
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-B1UmHjHr.js", "text/javascript; charset=utf-8"},
      {"/assets/app.CSS", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/assets/flags/4x3/jp.svg", "image/svg+xml"},
      {"/assets/lato.woff2", "font/woff2"},
      {"/assets/icons.woff", "font/woff"},
      {"/assets/noext", "application/octet-stream"},
      {"/assets/.hidden", "application/octet-stream"},
      {"/assets.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace manifest
