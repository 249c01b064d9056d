/*
 * Both readers run json_nesting_exceeds on the raw text before nlohmann sees it, so an over-deep
 * reply is refused without the parser building it. parse_json reports failure as nullopt instead
 * of throwing, and json_parse_error parses a second time with exceptions on only to capture the
 * parser's message.
 */
#include "app/velkora/json_text.hpp"

#include <fmt/format.h>

#include "app/velkora/text.hpp"

namespace app::velkora {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash inside a string skips the next character, so the escaped quote in "a\"[" does
      // not end the string and the bracket after it is not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return false;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (json_nesting_exceeds(text, kMaxJsonDepth)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_parse_error(std::string_view text) {
  if (json_nesting_exceeds(text, kMaxJsonDepth))
    return fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
  try {
    [[maybe_unused]] const auto value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return escape_service_text(e.what(), kServiceTextMaxChars);  // it quotes the reply
  }
  return {};
}

std::string dump_compact(const nlohmann::json& value) {
  // An indent of -1 means no newlines or indentation, and the replace handler puts U+FFFD in place
  // of bad UTF-8 instead of throwing type_error.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app::velkora
