/*
 * Checks the accelerator translation that set_menu relies on. Page-style strings with modifiers
 * joined by '+' must become the toolkit's form, e.g. "CmdOrCtrl+Shift+L" becomes
 * "<Control><Shift>l". Every unmappable input must fail with its exact message.
 */
#include "shell/menu.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

// CmdOrCtrl and CommandOrControl both become <Control>, and letters are lowercased. ',', '+' and
// Enter become the named keys comma, plus and Return. In "Shift++" the final '+' is read as the
// key.
TEST(Accelerator, TranslatesToToolkitForm) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+T", "<Control>t"},
      {"CmdOrCtrl+Shift+L", "<Control><Shift>l"},
      {"CmdOrCtrl+Q", "<Control>q"},
      {"Ctrl+Alt+F5", "<Control><Alt>F5"},
      {"Shift++", "<Shift>plus"},
      {"CommandOrControl+Enter", "<Control>Return"},
  };
  for (const auto& c : cases) {
    auto got = to_toolkit_accelerator(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

// Each message quotes the whole input and names the failing part: no key, an unknown modifier, or
// an unknown key such as F99 or a non-ASCII letter.
TEST(Accelerator, RefusesWhatItCannotMap) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"", "invalid accelerator \"\": no key"},
      {"CmdOrCtrl+", "invalid accelerator \"CmdOrCtrl+\": no key"},
      {"Hyper+K", "invalid accelerator \"Hyper+K\": unknown modifier \"Hyper\""},
      {"CmdOrCtrl+F99", "invalid accelerator \"CmdOrCtrl+F99\": unknown key \"F99\""},
      {"CmdOrCtrl+é", "invalid accelerator \"CmdOrCtrl+é\": unknown key \"é\""},
  };
  for (const auto& c : cases) {
    auto got = to_toolkit_accelerator(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace shell
