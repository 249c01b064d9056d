// Debug renderings of values for log lines and error texts: byte strings, optionals, lists and
// records ("Name { field: value, ... }"). Each type's own rendering lives beside the type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dht {

// Empty bytes render as nothing; all zeroes as "<n bytes, all zeroes>"; valid UTF-8 as quoted
// text; other bytes as "<n bytes, 0x..>" up to 20 bytes, "<n bytes>" beyond.
std::string debug_bytes(std::string_view bytes);

template <class T, class Render>
std::string debug_optional(const std::optional<T>& value, Render&& render) {
  return value ? "Some(" + render(*value) + ")" : std::string("None");
}

template <class List, class Render>
std::string debug_list(const List& items, Render&& render) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += render(item);
  }
  return out + "]";
}

// Builds "Name { a: 1, b: 2 }".
class DebugRecord {
 public:
  explicit DebugRecord(std::string_view type_name) : out_(type_name) { out_ += " {"; }
  DebugRecord& field(std::string_view name, std::string_view value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  std::string finish() const { return out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace dht
