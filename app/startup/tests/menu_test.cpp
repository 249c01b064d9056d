/*
 * Checks the menu from menu::build: exactly two submenus whose items and separators match a fixed
 * list in order, every item enabled, and every non-empty accelerator convertible for the toolkit.
 * Also checks that menu::on_menu_event turns only known ids into "menu" events whose payload is
 * the id as a JSON string.
 */
#include "app/startup/menu.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"

namespace app {
namespace {

TEST(Menu, TwoSubmenusWithTheirItemsInOrder) {
  auto menu = menu::build();
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->submenus.size(), 2u);
  std::vector<std::string> seen;
  for (const auto& sub : menu->submenus) {
    // Submenu labels are bracketed and separators become "-". One flat list then checks labels,
    // order and separator placement in a single comparison.
    seen.push_back("[" + sub.label + "]");
    for (const auto& e : sub.entries) {
      if (const auto* item = std::get_if<shell::MenuItem>(&e)) {
        seen.push_back(item->id + "|" + item->label + "|" + item->accelerator);
        EXPECT_TRUE(item->enabled);
        if (!item->accelerator.empty()) {
          EXPECT_TRUE(shell::to_toolkit_accelerator(item->accelerator).has_value());
        }
      } else {
        seen.push_back("-");
      }
    }
  }
  const std::vector<std::string> expected = {
      "[App Actions]",
      "settings|Settings\u2026|CmdOrCtrl+,",
      "change-api-key|Change API key\u2026|",
      "show-api-key|Show API key\u2026|",
      "-",
      "seeding|Active torrents\u2026|CmdOrCtrl+T",
      "-",
      "console|Show Console|CmdOrCtrl+Shift+L",
      "-",
      "check-update|Check for updates\u2026|",
      "about|About Velkora-Player|",
      "-",
      "app-exit|Exit|CmdOrCtrl+Q",
      "-",
      "[Theme]",
      "theme-auto|Automatic (follow OS)|",
      "theme-light|Light|",
      "theme-dark|Dark|",
  };
  EXPECT_EQ(seen, expected);
}

TEST(Menu, KnownIdsBecomeMenuEventsOthersNothing) {
  testing::RecordingEvents events;
  // The rejected ids are an empty string, a case variant of a known id, an unknown word and the
  // separator marker. Matching is therefore exact and case-sensitive, and nothing is emitted for
  // them.
  for (const char* id : {"theme-light", "app-exit", "", "Theme-Light", "unknown", "-"}) menu::on_menu_event(events, id);
  // Payloads are JSON text, so the id arrives quoted: theme-light becomes "\"theme-light\"".
  const std::vector<std::pair<std::string, std::string>> expected = {{"menu", "\"theme-light\""},
                                                                     {"menu", "\"app-exit\""}};
  EXPECT_EQ(events.events, expected);
}

}  // namespace
}  // namespace app
