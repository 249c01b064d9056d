// Reading and writing service JSON safely: parsing with a nesting limit (a deeply nested reply
// would otherwise overflow the stack when copied or written) and writing that never throws.
// Which values mean what is the business of each endpoint's code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app::velkora {

// Deepest nesting of arrays and objects accepted from outside.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether arrays and objects in `text` nest deeper than `limit` (strings are skipped).
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

// One JSON value with nothing but white space after it; nullopt when `text` is not JSON or
// nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_json(std::string_view text);

// The parse failure's description ("" when `text` parses).
std::string json_parse_error(std::string_view text);

// Compact text (no spaces); invalid UTF-8 in strings is replaced, so this never throws.
std::string dump_compact(const nlohmann::json& value);

}  // namespace app::velkora
