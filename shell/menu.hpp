// The window menu as plain data (submenus of items and separators), and the translation of an
// accelerator text such as "CmdOrCtrl+Shift+L" into the toolkit's form. Drawing it is window.cpp's.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace shell {

struct MenuItem {
  std::string id;
  std::string label;
  std::string accelerator;  // empty: none
  bool enabled = true;
};

struct MenuSeparator {};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// "CmdOrCtrl+Shift+L" → "<Control><Shift>l", "CmdOrCtrl+," → "<Control>comma". Modifiers:
// CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt, Super; the key is one character, a
// name such as F5, Enter or Space. Errors name the accelerator.
base::Result<std::string> to_toolkit_accelerator(std::string_view accelerator);

}  // namespace shell
