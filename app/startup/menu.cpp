// The "App Actions" and "Theme" submenus and the menu-event handler.
#include "app/startup/menu.hpp"

#include <array>

#include "shell/reply.hpp"

namespace app::menu {

namespace {

// One menu entry as constant data; its id is also the text the page receives with the "menu"
// event.
struct Item {
  std::string_view id, label, accelerator;
};

// An empty id is a separator.
constexpr std::array<Item, 13> kAppActions = {{
    {"settings", "Settings\u2026", "CmdOrCtrl+,"},
    {"change-api-key", "Change API key\u2026", ""},
    {"show-api-key", "Show API key\u2026", ""},
    {"", "", ""},
    {"seeding", "Active torrents\u2026", "CmdOrCtrl+T"},
    {"", "", ""},
    {"console", "Show Console", "CmdOrCtrl+Shift+L"},
    {"", "", ""},
    {"check-update", "Check for updates\u2026", ""},
    {"about", "About Velkora-Player", ""},
    {"", "", ""},
    {"app-exit", "Exit", "CmdOrCtrl+Q"},
    {"", "", ""},
}};

constexpr std::array<Item, 3> kTheme = {{
    {"theme-auto", "Automatic (follow OS)", ""},
    {"theme-light", "Light", ""},
    {"theme-dark", "Dark", ""},
}};

// Turns a table into a submenu in table order, mapping each row with an empty id to a separator
// and every other row to an item that keeps its id, label and accelerator.
template <std::size_t N>
shell::Submenu submenu(std::string_view label, const std::array<Item, N>& items) {
  shell::Submenu out{std::string(label), true, {}};
  for (const auto& item : items) {
    if (item.id.empty()) out.entries.emplace_back(shell::MenuSeparator{});
    else
      out.entries.emplace_back(
          shell::MenuItem{std::string(item.id), std::string(item.label), std::string(item.accelerator), true});
  }
  return out;
}

// Only ids from the two tables are forwarded. The empty check comes first because separator rows
// carry an empty id and would otherwise match one of them.
bool is_menu_id(std::string_view id) {
  if (id.empty()) return false;
  for (const auto& item : kAppActions)
    if (item.id == id) return true;
  for (const auto& item : kTheme)
    if (item.id == id) return true;
  return false;
}

}  // namespace

base::Result<shell::Menu> build() {
  shell::Menu menu;
  menu.submenus.push_back(submenu("App Actions", kAppActions));
  menu.submenus.push_back(submenu("Theme", kTheme));
  return menu;
}

void on_menu_event(shell::EventSink& events, std::string_view id) {
  if (is_menu_id(id)) events.emit_event("menu", shell::to_json_text(std::string(id)));
}

}  // namespace app::menu
