/*
 * Implements a pull reader over a stream buffer that callers drive value by value, tracking line
 * and column for every error. Each open object or array pushes a Frame whose first flag decides
 * whether a comma must precede the next key or element; next_key and has_next pop it when they
 * consume the close. Strings are decoded into UTF-8, numbers are read as text and then checked,
 * and skip walks nested values through the same frame stack.
 */
#include "dht/json_reader.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "dht/id20.hpp"

namespace dht {

using base::Error;
using base::Result;

namespace {
constexpr int kEof = std::char_traits<char>::eof();

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

// Column counts characters consumed on the current line and restarts at 0 after a newline; EOF
// moves neither, so an error reports the position of the last character read.
int JsonReader::get() {
  const int c = in_.sbumpc();
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else if (c != kEof) {
    ++column_;
  }
  return c;
}

int JsonReader::look() { return in_.sgetc(); }

void JsonReader::skip_space() {
  while (is_space(look())) get();
}

Error JsonReader::error(std::string_view message) const {
  return Error(fmt::format("{} at line {} column {}", message, line_, column_));
}

Result<void> JsonReader::expect(char c) {
  skip_space();
  const int got = look();
  if (got == kEof) return error("EOF while parsing a value");
  if (got != c) return error(fmt::format("expected `{}`", c));
  get();
  return base::ok();
}

// Classifies by the first character only; a value starting with 't', 'f' or 'n' is confirmed later
// by read_literal, and a number's form by read_number_text.
JsonReader::Kind JsonReader::peek() {
  skip_space();
  const int c = look();
  if (c == '{') return Kind::Object;
  if (c == '[') return Kind::Array;
  if (c == '"') return Kind::String;
  if (c == '-' || is_digit(c)) return Kind::Number;
  if (c == 't' || c == 'f') return Kind::Bool;
  if (c == 'n') return Kind::Null;
  return Kind::Invalid;
}

Error JsonReader::type_error(std::string_view expected) {
  const char* found = "an invalid value";
  switch (peek()) {
    case Kind::Object: found = "map"; break;
    case Kind::Array: found = "sequence"; break;
    case Kind::String: found = "string"; break;
    case Kind::Number: found = "number"; break;
    case Kind::Bool: found = "boolean"; break;
    case Kind::Null: found = "null"; break;
    case Kind::Invalid:
      // Distinguishes truncated input from a character that can start no JSON value.
      if (look() == kEof) return error("EOF while parsing a value");
      return error("expected value");
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<void> JsonReader::open(bool object) {
  // The limit counts every open frame, including those opened by the caller, and is checked before
  // the bracket is consumed.
  if (stack_.size() >= kMaxDepth) return error("recursion limit exceeded");
  get();
  stack_.push_back({object});
  return base::ok();
}

Result<void> JsonReader::begin_object(std::string_view expected) {
  if (peek() != Kind::Object) return type_error(expected);
  return open(true);
}

Result<void> JsonReader::begin_array(std::string_view expected) {
  if (peek() != Kind::Array) return type_error(expected);
  return open(false);
}

Result<std::optional<std::string>> JsonReader::next_key() {
  skip_space();
  auto& frame = stack_.back();
  // The close is tested before the comma, so "{}" ends at once, while "{"a":1,}" reaches the key
  // check after the comma and fails with "key must be a string".
  if (look() == '}') {
    get();
    stack_.pop_back();
    return std::optional<std::string>();
  }
  if (!frame.first) {
    if (auto r = expect(','); !r) return std::move(r).error();
    skip_space();
  }
  frame.first = false;
  if (look() != '"') return error(look() == kEof ? "EOF while parsing an object" : "key must be a string");
  auto key = read_string(true);
  if (!key) return std::move(key).error();
  if (auto r = expect(':'); !r) return std::move(r).error();
  return std::optional<std::string>(std::move(*key));
}

Result<bool> JsonReader::has_next() {
  skip_space();
  auto& frame = stack_.back();
  // After a trailing comma as in "[1,]" this returns true, and the element read that follows then
  // fails on the "]".
  if (look() == ']') {
    get();
    stack_.pop_back();
    return false;
  }
  if (!frame.first) {
    if (auto r = expect(','); !r) return std::move(r).error();
  }
  frame.first = false;
  return true;
}

bool JsonReader::append_utf8(std::string& out, std::uint32_t cp, bool keep) {
  // When skipping, nothing is stored and no length limit applies.
  if (!keep) return true;
  // Four bytes is the longest UTF-8 encoding, so this check keeps the string within kMaxString
  // without knowing the code point's encoded length.
  if (out.size() + 4 > kMaxString) return false;
  base::append_utf8(out, cp);
  return true;
}

Result<std::string> JsonReader::read_string(bool keep) {
  get();  // the opening quote
  std::string out;
  const auto read_hex4 = [this]() -> int {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(get());
      if (d < 0) return -1;
      v = v << 4 | d;
    }
    return v;
  };
  for (;;) {
    int c = get();
    if (c == kEof) return error("EOF while parsing a string");
    if (c == '"') return out;
    // Bytes from 0x80 up arrive as positive values from the stream buffer and are copied
    // unchanged; only raw control characters are rejected.
    if (c < 0x20 && c >= 0) return error("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      if (keep) {
        if (out.size() >= kMaxString) return error("string too long");
        out += static_cast<char>(c);
      }
      continue;
    }
    c = get();
    std::uint32_t cp = 0;
    switch (c) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u': {
        const int hi = read_hex4();
        if (hi < 0) return error("invalid escape");
        cp = static_cast<std::uint32_t>(hi);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (get() != '\\' || get() != 'u') return error("unexpected end of hex escape");
          const int lo = read_hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
        }
        break;
      }
      default:
        return error("invalid escape");
    }
    if (!append_utf8(out, cp, keep)) return error("string too long");
  }
}

Result<std::string> JsonReader::string(std::string_view expected) {
  if (peek() != Kind::String) return type_error(expected);
  return read_string(true);
}

Result<std::string> JsonReader::read_number_text() {
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::string text;
  const auto take = [&] { text += static_cast<char>(get()); };
  const auto digits = [&]() -> bool {
    if (!is_digit(look())) return false;
    while (is_digit(look())) {
      // Caps the text at about 65 characters, so longer numbers fail as "invalid number" instead
      // of growing without bound.
      if (text.size() > 64) return false;
      take();
    }
    return true;
  };
  if (look() == '-') take();
  // A leading zero is taken alone, so "012" yields "0" and leaves "12" unread.
  if (look() == '0') {
    take();
  } else if (!digits()) {
    return error("invalid number");
  }
  if (look() == '.') {
    take();
    if (!digits()) return error("invalid number");
  }
  if (look() == 'e' || look() == 'E') {
    take();
    if (look() == '+' || look() == '-') take();
    if (!digits()) return error("invalid number");
  }
  return text;
}

Result<std::uint64_t> JsonReader::unsigned_integer(std::uint64_t max, std::string_view type_name) {
  if (peek() != Kind::Number) return type_error(type_name);
  auto text = read_number_text();
  if (!text) return std::move(text).error();
  // Any fraction or exponent is refused even when the value is whole, so "1.0" and "1e3" fail.
  if (text->find_first_of(".eE") != std::string::npos) {
    return error(fmt::format("invalid type: floating point `{}`, expected {}", *text, type_name));
  }
  std::uint64_t value = 0;
  bool fits = (*text)[0] != '-';
  for (char c : *text) {
    if (!fits || c == '-') break;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Stops accumulating before value * 10 + d would exceed 64 bits; a leading '-' marks the
    // number as not fitting at once.
    if (value > (UINT64_MAX - d) / 10) fits = false;
    else value = value * 10 + d;
  }
  // For a u32 max of 4294967295, the text "4294967296" parses but exceeds max and fails.
  if (!fits || value > max) {
    return error(fmt::format("invalid value: integer `{}`, expected {}", *text, type_name));
  }
  return value;
}

Result<void> JsonReader::read_literal(std::string_view word) {
  for (char c : word) {
    if (get() != c) return error("expected ident");
  }
  return base::ok();
}

Result<bool> JsonReader::null() {
  // Leaves the input untouched when no null comes next, so the caller can read another kind.
  if (peek() != Kind::Null) return false;
  if (auto r = read_literal("null"); !r) return std::move(r).error();
  return true;
}

Result<void> JsonReader::skip_scalar() {
  switch (peek()) {
    case Kind::String: {
      auto s = read_string(false);
      if (!s) return std::move(s).error();
      return base::ok();
    }
    case Kind::Number: {
      auto n = read_number_text();
      if (!n) return std::move(n).error();
      return base::ok();
    }
    // peek has only seen 't' or 'f'; reading the full literal rejects words such as "tru" with
    // "expected ident".
    case Kind::Bool: return read_literal(look() == 't' ? "true" : "false");
    case Kind::Null: return read_literal("null");
    default: return type_error("a value");
  }
}

Result<void> JsonReader::skip() {
  // Iterative: the reader's own frame stack tracks the open containers of the skipped value.
  const std::size_t base_depth = stack_.size();
  bool need_value = true;
  for (;;) {
    if (need_value) {
      const Kind k = peek();
      if (k == Kind::Object || k == Kind::Array) {
        if (auto r = open(k == Kind::Object); !r) return r;
      } else if (auto r = skip_scalar(); !r) {
        return r;
      }
    }
    // Reached after a scalar at base depth, or after a closing bracket popped the last frame of
    // the skipped value; for "[1,[2]]" that happens after the second "]".
    if (stack_.size() == base_depth) return base::ok();
    if (stack_.back().object) {
      auto key = next_key();
      if (!key) return std::move(key).error();
      need_value = key->has_value();
    } else {
      auto more = has_next();
      if (!more) return std::move(more).error();
      need_value = *more;
    }
  }
}

Result<void> JsonReader::finish() {
  skip_space();
  // Checked after the top-level value, so text such as "{} x" is rejected.
  if (look() != kEof) return error("trailing characters");
  return base::ok();
}

}  // namespace dht
