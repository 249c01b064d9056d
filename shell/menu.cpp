// Accelerator texts to the toolkit's accelerator syntax.
#include "shell/menu.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char so that std::tolower never sees a negative value.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matched case-insensitively, so "CMDORCTRL" also gives <Control>. An empty result means "not a
// modifier", which the caller turns into an error.
std::string_view modifier_for(std::string_view word) {
  const auto w = lower(word);
  if (w == "cmdorctrl" || w == "commandorcontrol" || w == "ctrl" || w == "control") return "<Control>";
  if (w == "shift") return "<Shift>";
  if (w == "alt" || w == "option") return "<Alt>";
  if (w == "super" || w == "meta") return "<Super>";
  return {};
}

// The key name for one character, or empty when the character has no key of its own.
std::string key_for_char(char c) {
  struct Named {
    char c;
    std::string_view name;
  };
  static constexpr std::array kNamed = {
      Named{',', "comma"},     Named{'.', "period"},       Named{'/', "slash"},
      Named{';', "semicolon"}, Named{'\'', "apostrophe"},  Named{'[', "bracketleft"},
      Named{']', "bracketright"}, Named{'\\', "backslash"}, Named{'-', "minus"},
      Named{'=', "equal"},     Named{'`', "grave"},        Named{'+', "plus"},
  };
  // Letters and digits stand for themselves, lowered: 'L' gives "l".
  if (std::isalnum(static_cast<unsigned char>(c)))
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const auto& n : kNamed)
    if (n.c == c) return std::string(n.name);
  return {};
}

std::string key_for_word(std::string_view word) {
  if (word.size() == 1) return key_for_char(word[0]);
  const auto w = lower(word);
  // Function keys: "f5" gives "F5" and "F12" gives "F12"; "F0", "F25" and "Fx" are refused. Words
  // of four or more characters fall through to the name table, where a word like "f100" matches
  // nothing.
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(w[i]))) return {};
      n = n * 10 + (w[i] - '0');
    }
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
    return {};
  }
  struct Named {
    std::string_view word, key;
  };
  static constexpr std::array kWords = {
      Named{"enter", "Return"}, Named{"return", "Return"}, Named{"space", "space"},
      Named{"tab", "Tab"},      Named{"escape", "Escape"}, Named{"esc", "Escape"},
      Named{"delete", "Delete"}, Named{"backspace", "BackSpace"}, Named{"plus", "plus"},
      Named{"up", "Up"}, Named{"down", "Down"}, Named{"left", "Left"}, Named{"right", "Right"},
      Named{"home", "Home"}, Named{"end", "End"}, Named{"pageup", "Page_Up"},
      Named{"pagedown", "Page_Down"},
  };
  for (const auto& n : kWords)
    if (n.word == w) return std::string(n.key);
  return {};
}

}  // namespace

// Worked through "CmdOrCtrl+Shift+L": "CmdOrCtrl" gives <Control> and leaves "Shift+L"; "Shift"
// gives <Shift> and leaves "L"; a one-character rest is never split again, so the result is
// "<Control><Shift>l". In "Ctrl++", the rest after "Ctrl" is "+", whose key is "plus".
base::Result<std::string> to_toolkit_accelerator(std::string_view accelerator) {
  const auto fail = [&](std::string_view why) {
    return base::Error(fmt::format("invalid accelerator \"{}\": {}", accelerator, why));
  };
  std::string mods;
  std::string_view rest = accelerator;
  while (true) {
    // The key may itself be "+", so a '+' at the very end belongs to the key.
    const auto plus = rest.size() > 1 ? rest.find('+') : std::string_view::npos;
    if (plus == std::string_view::npos) break;
    const auto word = rest.substr(0, plus);
    const auto mod = modifier_for(word);
    if (mod.empty()) return fail(fmt::format("unknown modifier \"{}\"", word));
    // A repeated modifier is added only once, so "Ctrl+Control+A" gives "<Control>a".
    if (mods.find(mod) == std::string::npos) mods += mod;
    rest = rest.substr(plus + 1);
  }
  // Reached for an empty text and for a trailing separator such as "Ctrl+", where the rest after
  // the split is empty.
  if (rest.empty()) return fail("no key");
  const auto key = key_for_word(rest);
  if (key.empty()) return fail(fmt::format("unknown key \"{}\"", rest));
  return mods + key;
}

}  // namespace shell
