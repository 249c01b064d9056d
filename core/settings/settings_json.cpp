// The JSON form of the settings record: the strict reader (text with positions, or a parsed
// value) and the pretty and compact writers. Files and defaults are settings.cpp's.
#include <bitset>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/settings_fields.hpp"

namespace core {
namespace {

namespace fields = settings_fields;
using base::Error;
using base::Result;

// Shortest text that reads back as the same value, always with a decimal point or exponent
// ("0.0", "1.5", "1e20").
template <class F>
std::string float_text(F value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  if (const auto e = text.find('e'); e != std::string::npos) {
    std::size_t digits = e + 1;
    if (digits < text.size() && text[digits] == '+') text.erase(digits, 1);
    if (digits < text.size() && text[digits] == '-') ++digits;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return text;
}

// One JSON value as the field rules see it; containers only by kind.
struct Scalar {
  enum class Kind { null, boolean, integer, floating, string, sequence, map } kind = Kind::null;
  bool boolean = false;
  bool negative = false;         // integer: sign
  std::uint64_t magnitude = 0;   // integer: absolute value
  double number = 0;             // floating
  std::string text;              // string
};

std::string describe(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::null: return "null";
    case Scalar::Kind::boolean: return fmt::format("boolean `{}`", v.boolean);
    case Scalar::Kind::integer: return fmt::format("integer `{}{}`", v.negative ? "-" : "", v.magnitude);
    case Scalar::Kind::floating: return fmt::format("floating point `{}`", float_text(v.number));
    case Scalar::Kind::string: return "string " + base::log::debug_quote(v.text);
    case Scalar::Kind::sequence: return "sequence";
    case Scalar::Kind::map: return "map";
  }
  return "value";
}

Error invalid_type(const Scalar& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<void> assign(std::string& out, const Scalar& v) {
  if (v.kind != Scalar::Kind::string) return invalid_type(v, "a string");
  out = v.text;
  return base::ok();
}

Result<void> assign(std::filesystem::path& out, const Scalar& v) {
  if (v.kind != Scalar::Kind::string) return invalid_type(v, "path string");
  out = v.text;
  return base::ok();
}

Result<void> assign(bool& out, const Scalar& v) {
  if (v.kind != Scalar::Kind::boolean) return invalid_type(v, "a boolean");
  out = v.boolean;
  return base::ok();
}

template <class U>
  requires std::is_unsigned_v<U> && (!std::same_as<U, bool>)
Result<void> assign(U& out, const Scalar& v) {
  constexpr std::string_view name = sizeof(U) == 2 ? "u16" : "u32";
  if (v.kind == Scalar::Kind::floating) {
    return Error(fmt::format("invalid type: floating point `{}`, expected {}", float_text(v.number), name));
  }
  if (v.kind != Scalar::Kind::integer) return invalid_type(v, name);
  if (v.negative || v.magnitude > std::numeric_limits<U>::max()) {
    return Error(fmt::format("invalid value: {}, expected {}", describe(v), name));
  }
  out = static_cast<U>(v.magnitude);
  return base::ok();
}

// Any number, to the nearest f32. A value beyond the f32 range would become infinite, which
// the file can only hold as null: it is refused here instead.
Result<void> assign(float& out, const Scalar& v) {
  double d = 0;
  if (v.kind == Scalar::Kind::floating) d = v.number;
  else if (v.kind == Scalar::Kind::integer) d = v.negative ? -static_cast<double>(v.magnitude) : static_cast<double>(v.magnitude);
  else return invalid_type(v, "f32");
  const auto f = static_cast<float>(d);
  if (!std::isfinite(f)) {
    return Error(fmt::format("invalid value: floating point `{}`, expected a finite f32", float_text(d)));
  }
  out = f;
  return base::ok();
}

// Assigns `v` to the field at `index` of `record`.
Result<void> assign_field(Settings& record, std::size_t index, const Scalar& v) {
  Result<void> result = base::ok();
  fields::for_each([&](const auto& field, std::size_t i) {
    if (i == index) result = assign(record.*field.member, v);
  });
  return result;
}

std::optional<std::size_t> field_index(std::string_view key) {
  std::optional<std::size_t> found;
  fields::for_each([&](const auto& field, std::size_t i) {
    if (field.name == key) found = i;
  });
  return found;
}

// The keys that were given, on top of the defaults computed once.
Settings complete(const Settings& given_values, const std::bitset<fields::kCount>& given,
                  const Settings::DefaultsFn& defaults) {
  Settings out = defaults ? defaults() : Settings::make_default();
  fields::for_each([&](const auto& field, std::size_t i) {
    if (given[i]) out.*field.member = given_values.*field.member;
  });
  return out;
}

Settings::DefaultsFn or_make_default(const Settings::DefaultsFn& defaults) {
  return defaults ? defaults : Settings::DefaultsFn(&Settings::make_default);
}

// ---- Text form ----------------------------------------------------------------------------

class TextReader {
 public:
  TextReader(std::string_view text, Settings::DefaultsFn defaults) : s_(text), defaults_(std::move(defaults)) {}

  Result<Settings> read() {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value", pos_);
    auto record = peek() == '{' ? read_object() : peek() == '[' ? read_array() : refuse_scalar();
    if (!record) return record;
    skip_space();
    if (!at_end()) return fail("trailing characters", pos_);
    return record;
  }

 private:
  static constexpr int kMaxDepth = 128;

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // "… at line L column C": C counts bytes from 1; at the end of the text it is the length of
  // the last line.
  Error fail(std::string message, std::size_t pos) const {
    pos = std::min(pos, s_.size());
    const auto line_start = s_.rfind('\n', pos == 0 ? std::string_view::npos : pos - 1);
    const std::size_t first = line_start == std::string_view::npos ? 0 : line_start + 1;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(s_.data(), s_.data() + first, '\n'));
    const std::size_t column = pos - first + (pos < s_.size() ? 1 : 0);
    return Error(fmt::format("{} at line {} column {}", message, line, column));
  }

  Result<Settings> refuse_scalar() {
    auto value = read_scalar();
    if (!value) return std::move(value).error();
    return fail(fmt::format("invalid type: {}, expected struct Settings", describe(*value)), pos_ - 1);
  }

  Result<Settings> read_object() {
    ++pos_;
    Settings values;
    std::bitset<fields::kCount> given;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return complete(values, given, defaults_);
    }
    for (;;) {
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() != '"') return fail("key must be a string", pos_);
      auto key = read_string();
      if (!key) return std::move(key).error();
      const std::size_t key_end = pos_ - 1;
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() != ':') return fail("expected `:`", pos_);
      ++pos_;
      skip_space();
      if (auto index = field_index(*key)) {
        if (given[*index]) return fail(fmt::format("duplicate field `{}`", *key), key_end);
        if (auto r = read_field(values, *index); !r) return std::move(r).error();
        given[*index] = true;
      } else if (auto r = skip_value(1); !r) {
        return std::move(r).error();
      }
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() == '}') {
        ++pos_;
        return complete(values, given, defaults_);
      }
      if (peek() != ',') return fail("expected `,` or `}`", pos_);
      ++pos_;
      skip_space();
      if (!at_end() && peek() == '}') return fail("trailing comma", pos_);
    }
  }

  Result<Settings> read_array() {
    ++pos_;
    Settings record = defaults_();
    skip_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return record;
    }
    for (std::size_t index = 0;; ++index) {
      skip_space();
      if (at_end()) return fail("EOF while parsing a list", pos_);
      if (auto r = read_field(record, index); !r) return std::move(r).error();
      skip_space();
      if (at_end()) return fail("EOF while parsing a list", pos_);
      if (peek() == ']') {
        ++pos_;
        return record;
      }
      if (peek() != ',') return fail("expected `,` or `]`", pos_);
      // The record takes 20 values; a 21st is left over after the sequence.
      if (index + 1 == fields::kCount) return fail("trailing characters", pos_);
      ++pos_;
      skip_space();
      if (!at_end() && peek() == ']') return fail("trailing comma", pos_);
    }
  }

  // Reads the value of the field at `index`; a container is refused by every field.
  Result<void> read_field(Settings& record, std::size_t index) {
    if (at_end()) return fail("EOF while parsing a value", pos_);
    const std::size_t start = pos_;
    Scalar value;
    if (peek() == '{' || peek() == '[') {
      value.kind = peek() == '{' ? Scalar::Kind::map : Scalar::Kind::sequence;
    } else {
      auto scalar = read_scalar();
      if (!scalar) return std::move(scalar).error();
      value = std::move(*scalar);
      if (value.kind == Scalar::Kind::floating && !std::isfinite(value.number)) {
        return fail("number out of range", pos_ - 1);
      }
    }
    if (auto r = assign_field(record, index, value); !r) {
      return fail(r.error().message(), pos_ > start ? pos_ - 1 : start);
    }
    return base::ok();
  }

  Result<void> skip_value(int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded", pos_);
    if (at_end()) return fail("EOF while parsing a value", pos_);
    const char open = peek();
    if (open != '{' && open != '[') {
      auto value = read_scalar();
      if (!value) return std::move(value).error();
      return base::ok();
    }
    const char close = open == '{' ? '}' : ']';
    const char* eof_text = open == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
    ++pos_;
    skip_space();
    if (!at_end() && peek() == close) {
      ++pos_;
      return base::ok();
    }
    for (;;) {
      skip_space();
      if (at_end()) return fail(eof_text, pos_);
      if (open == '{') {
        if (peek() != '"') return fail("key must be a string", pos_);
        if (auto key = read_string(); !key) return std::move(key).error();
        skip_space();
        if (at_end()) return fail(eof_text, pos_);
        if (peek() != ':') return fail("expected `:`", pos_);
        ++pos_;
        skip_space();
      }
      if (auto r = skip_value(depth + 1); !r) return r;
      skip_space();
      if (at_end()) return fail(eof_text, pos_);
      if (peek() == close) {
        ++pos_;
        return base::ok();
      }
      if (peek() != ',') return fail(open == '{' ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
      ++pos_;
      skip_space();
      if (!at_end() && peek() == close) return fail("trailing comma", pos_);
    }
  }

  // A string, number or literal at pos_ (containers are the callers').
  Result<Scalar> read_scalar() {
    Scalar v;
    const char c = peek();
    if (c == '"') {
      auto text = read_string();
      if (!text) return std::move(text).error();
      v.kind = Scalar::Kind::string;
      v.text = std::move(*text);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    for (const auto& [word, kind, truth] : {std::tuple{"true", Scalar::Kind::boolean, true},
                                            std::tuple{"false", Scalar::Kind::boolean, false},
                                            std::tuple{"null", Scalar::Kind::null, false}}) {
      const std::string_view w(word);
      if (s_.substr(pos_, w.size()) == w) {
        pos_ += w.size();
        v.kind = kind;
        v.boolean = truth;
        return v;
      }
      if (w[0] == c) return fail("expected ident", pos_);
    }
    return fail("expected value", pos_);
  }

  Result<Scalar> read_number() {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - from;
    };
    Scalar v;
    v.negative = peek() == '-';
    if (v.negative) ++pos_;
    if (at_end()) return fail("EOF while parsing a value", pos_);
    if (peek() == '0') ++pos_;
    else if (digits() == 0) return fail("invalid number", pos_);
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++pos_;
      is_float = true;
      if (digits() == 0) return fail(at_end() ? "EOF while parsing a value" : "invalid number", pos_);
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      is_float = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return fail(at_end() ? "EOF while parsing a value" : "invalid number", pos_);
    }
    if (!is_float) {
      const auto* first = s_.data() + start + (v.negative ? 1 : 0);
      const auto parsed = std::from_chars(first, s_.data() + int_end, v.magnitude);
      const bool fits = parsed.ec == std::errc() &&
                        (!v.negative || v.magnitude <= std::uint64_t{1} << 63);
      if (fits) {
        v.kind = Scalar::Kind::integer;
        if (v.magnitude == 0) v.negative = false;
        return v;
      }
    }
    // Fractions, exponents and integers past 64 bits are read as a double.
    v.kind = Scalar::Kind::floating;
    const auto parsed = std::from_chars(s_.data() + start, s_.data() + pos_, v.number);
    if (parsed.ec == std::errc::result_out_of_range) {
      // Too small rounds to zero; too large becomes infinite, which no field accepts.
      const auto e = s_.substr(start, pos_ - start).find_first_of("eE");
      const bool tiny = e != std::string_view::npos && s_[start + e + 1] == '-';
      v.number = (tiny ? 0.0 : std::numeric_limits<double>::infinity()) * (v.negative ? -1 : 1);
    }
    return v;
  }

  Result<std::string> read_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (auto r = read_unicode_escape(out); !r) return std::move(r).error();
          break;
        default: return fail("invalid escape", pos_ - 1);
      }
    }
  }

  Result<std::uint32_t> read_hex4() {
    if (pos_ + 4 > s_.size()) return fail("EOF while parsing a string", s_.size());
    std::uint32_t value = 0;
    const auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, value, 16);
    if (r.ec != std::errc() || r.ptr != s_.data() + pos_ + 4) return fail("invalid escape", pos_);
    pos_ += 4;
    return value;
  }

  Result<void> read_unicode_escape(std::string& out) {
    auto unit = read_hex4();
    if (!unit) return std::move(unit).error();
    std::uint32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", pos_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (s_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape", pos_);
      pos_ += 2;
      auto low = read_hex4();
      if (!low) return std::move(low).error();
      if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    base::append_utf8(out, cp);
    return base::ok();
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Settings::DefaultsFn defaults_;
};

// ---- Value form ---------------------------------------------------------------------------

Scalar scalar_of(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  Scalar v;
  switch (j.type()) {
    case T::boolean: v.kind = Scalar::Kind::boolean; v.boolean = j.get<bool>(); break;
    case T::number_unsigned: v.kind = Scalar::Kind::integer; v.magnitude = j.get<std::uint64_t>(); break;
    case T::number_integer: {
      const auto i = j.get<std::int64_t>();
      v.kind = Scalar::Kind::integer;
      v.negative = i < 0;
      v.magnitude = i < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      break;
    }
    case T::number_float: v.kind = Scalar::Kind::floating; v.number = j.get<double>(); break;
    case T::string: v.kind = Scalar::Kind::string; v.text = j.get<std::string>(); break;
    case T::array:
    case T::binary: v.kind = Scalar::Kind::sequence; break;
    case T::object: v.kind = Scalar::Kind::map; break;
    default: v.kind = Scalar::Kind::null; break;
  }
  return v;
}

// ---- Writer -------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  out += '"';
}

Result<void> append_value(std::string& out, std::string_view name, const std::string& v) {
  if (!base::is_valid_utf8(v)) return Error(fmt::format("{} contains invalid UTF-8 characters", name));
  append_json_string(out, v);
  return base::ok();
}
Result<void> append_value(std::string& out, std::string_view, const std::filesystem::path& v) {
  if (!base::is_valid_utf8(v.native())) return Error("path contains invalid UTF-8 characters");
  append_json_string(out, v.native());
  return base::ok();
}
Result<void> append_value(std::string& out, std::string_view, bool v) {
  out += v ? "true" : "false";
  return base::ok();
}
Result<void> append_value(std::string& out, std::string_view, float v) {
  out += std::isfinite(v) ? float_text(v) : "null";
  return base::ok();
}
template <class U>
  requires std::is_unsigned_v<U> && (!std::same_as<U, bool>)
Result<void> append_value(std::string& out, std::string_view, U v) {
  out += std::to_string(v);
  return base::ok();
}

Result<std::string> write(const Settings& s, bool pretty) {
  std::string out = pretty ? "{\n" : "{";
  Result<void> status = base::ok();
  fields::for_each([&](const auto& field, std::size_t i) {
    if (!status) return;
    if (i > 0) out += pretty ? ",\n" : ",";
    if (pretty) out += "  ";
    append_json_string(out, field.name);
    out += pretty ? ": " : ":";
    status = append_value(out, field.name, s.*field.member);
  });
  if (!status) return std::move(status).error();
  out += pretty ? "\n}" : "}";
  return out;
}

}  // namespace

Result<Settings> Settings::from_json_text(std::string_view text, const DefaultsFn& defaults) {
  if (!base::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return TextReader(text, or_make_default(defaults)).read();
}

Result<Settings> Settings::from_json_value(const nlohmann::json& value, const DefaultsFn& defaults) {
  if (value.is_object()) {
    Settings values;
    std::bitset<fields::kCount> given;
    for (const auto& [key, item] : value.items()) {
      const auto index = field_index(key);
      if (!index) continue;
      if (auto r = assign_field(values, *index, scalar_of(item)); !r) return std::move(r).error();
      given[*index] = true;
    }
    return complete(values, given, defaults);
  }
  if (value.is_array()) {
    Settings record = or_make_default(defaults)();
    for (std::size_t i = 0; i < value.size() && i < fields::kCount; ++i) {
      if (auto r = assign_field(record, i, scalar_of(value[i])); !r) return std::move(r).error();
    }
    if (value.size() > fields::kCount) {
      return Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return record;
  }
  return Error(fmt::format("invalid type: {}, expected struct Settings", describe(scalar_of(value))));
}

Result<std::string> Settings::to_pretty_json() const { return write(*this, true); }
Result<std::string> Settings::to_compact_json() const { return write(*this, false); }

}  // namespace core
