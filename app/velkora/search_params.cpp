/*
 * Reads and writes SearchParams through two parallel tables, the wire keys and the member
 * pointers, where position i in one matches position i in the other. from_json accepts an object,
 * whose missing or null keys leave fields empty, or a positional array of exactly ten. It sends
 * each index to read_field, which picks the member at compile time and thereby the read_value
 * overload for its type. to_json walks the same tables and emits present fields only.
 * search_torrents posts that output through post_bearer_json.
 */
#include "app/velkora/search_params.hpp"

#include <array>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "app/velkora/bearer.hpp"

namespace app::velkora {
namespace {

// Order is the contract: kKeys[i] must name the member at position i of kMembers. The
// static_assert below checks only that the counts agree.
constexpr std::array<const char*, 10> kKeys = {"q",    "category", "sub_category", "languages", "sort",
                                               "order", "page",     "per_page",     "hide_adult", "show_dead"};
constexpr auto kMembers =
    std::make_tuple(&SearchParams::q, &SearchParams::category, &SearchParams::sub_category, &SearchParams::languages,
                    &SearchParams::sort, &SearchParams::order, &SearchParams::page, &SearchParams::per_page,
                    &SearchParams::hide_adult, &SearchParams::show_dead);
static_assert(std::tuple_size_v<decltype(kMembers)> == kKeys.size());

// Builds the wording for type errors. Strings are shown as their JSON dump (quoted, bad UTF-8
// replaced) and other scalars are shown in backticks, so 2.5 gives "floating point `2.5`".
std::string kind_of(const nlohmann::json& v) {
  if (v.is_string()) return fmt::format("string {}", v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  // Only floats get here, because signed and unsigned integers were caught by the test above.
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

base::Error invalid(const nlohmann::json& v, std::string_view expected) {
  return base::Error(fmt::format("invalid type: {}, expected {}", kind_of(v), expected));
}

// One present (non-null) value into its field.
base::Result<void> read_value(const nlohmann::json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return invalid(v, "a string");
  out = v.get<std::string>();
  return base::ok();
}
base::Result<void> read_value(const nlohmann::json& v, std::optional<std::vector<std::string>>& out) {
  if (!v.is_array()) return invalid(v, "a sequence");
  std::vector<std::string> texts;
  for (const auto& element : v) {
    // The first element that is not a string fails the whole array and leaves out untouched,
    // because texts is moved in only at the end.
    if (!element.is_string()) return invalid(element, "a string");
    texts.push_back(element.get<std::string>());
  }
  out = std::move(texts);
  return base::ok();
}
base::Result<void> read_value(const nlohmann::json& v, std::optional<std::uint32_t>& out) {
  // Integers only (2.0 and 1e2 are refused); a signed zero ("-0") is still zero.
  const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                               : v.is_number_integer() && v.get<std::int64_t>() == 0;
  // nlohmann stores non-negative integers as unsigned, so only "-0" reaches the signed branch with
  // value 0. For example, 7 is accepted, 4294967296 is over the limit, and -3 and 2.0 are refused.
  if (in_range) {
    out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return base::ok();
  }
  // Integers that are out of range get "invalid value" (for example "invalid value: integer `-3`,
  // expected u32"), while floats and other types get "invalid type".
  if (v.is_number_integer()) return base::Error(fmt::format("invalid value: integer `{}`, expected u32", v.dump()));
  return invalid(v, "u32");
}
base::Result<void> read_value(const nlohmann::json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return invalid(v, "a boolean");
  out = v.get<bool>();
  return base::ok();
}

// Reads field `index` from `v` (null leaves it absent).
template <std::size_t I = 0>
base::Result<void> read_field(SearchParams& params, std::size_t index, const nlohmann::json& v) {
  if constexpr (I < kKeys.size()) {
    // The runtime index is walked up from I = 0 until it matches, which lets the member pointer
    // and its overload be chosen statically. An index of 10 or more reaches "no such field".
    if (index != I) return read_field<I + 1>(params, index, v);
    if (v.is_null()) return base::ok();
    auto read = read_value(v, params.*std::get<I>(kMembers));
    // The field is named after the reader's message, so per_page = -1 gives "invalid value:
    // integer `-1`, expected u32 for field `per_page`".
    if (!read) return base::Error(fmt::format("{} for field `{}`", read.error().message(), kKeys[I]));
    return base::ok();
  } else {
    return base::Error("no such field");
  }
}

// An absent optional writes no key at all, so to_json never emits null.
void write_value(nlohmann::json& out, const char* key, const auto& field) {
  if (field) out[key] = *field;
}

}  // namespace

base::Result<SearchParams> SearchParams::from_json(const nlohmann::json& value) {
  SearchParams params;
  // Only the ten known names are looked up, so an object's extra keys are ignored.
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto it = value.find(kKeys[i]);
      if (it == value.end()) continue;
      // Reading stops at the first bad field in kKeys order; fields read before it are discarded
      // along with params.
      if (auto read = read_field(params, i, *it); !read) return std::move(read).error();
    }
    return params;
  }
  if (value.is_array()) {
    if (value.size() != kKeys.size())
      return base::Error(fmt::format("invalid length {}, expected struct SearchParams with 10 elements", value.size()));
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (auto read = read_field(params, i, value[i]); !read) return std::move(read).error();
    return params;
  }
  return invalid(value, "struct SearchParams");
}

nlohmann::json SearchParams::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  std::size_t i = 0;
  // The comma fold runs left to right, so i steps in lockstep with kMembers and each member is
  // paired with its own key.
  std::apply([&](auto... member) { (write_value(out, kKeys[i++], this->*member), ...); }, kMembers);
  return out;
}

boost::asio::awaitable<base::Result<nlohmann::json>> search_torrents(const Client& client, std::string api_key,
                                                                      TokenStore& store, SearchParams params) {
  co_return co_await post_bearer_json(client, std::move(api_key), store, "/api/v1/torrents/search", params.to_json());
}

}  // namespace app::velkora
