/*
 * Decodes bencode by pulling one value at a time from a string view. peek() classifies the next
 * byte. bytes(), integer(), begin_dict() with next_key(), and begin_list() with has_next() consume
 * values while pos_ moves forward and depth_ counts the open containers. Returned byte strings are
 * views into the input, so the input must outlive them. skip() walks a whole value with its own
 * stack, bounded together with depth_ by kMaxDepth. Writer appends encoded forms to a caller's
 * string.
 */
#include "dht/bencode.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace dht::bencode {

namespace {
constexpr std::string_view kEndOfInput = "unexpected end of bencode input";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Bytes: return "byte string";
    case Kind::Integer: return "integer";
    case Kind::List: return "list";
    case Kind::Dict: return "dict";
    case Kind::End: return "end of list or dict";
    case Kind::Invalid: break;
  }
  return "invalid byte";
}
}  // namespace

Kind Reader::peek() const {
  // End of input also reads as Invalid; type_error() tells the two apart.
  if (pos_ >= in_.size()) return Kind::Invalid;
  const char c = in_[pos_];
  if (c == 'i') return Kind::Integer;
  if (c == 'l') return Kind::List;
  if (c == 'd') return Kind::Dict;
  if (c == 'e') return Kind::End;
  if (is_digit(c)) return Kind::Bytes;
  return Kind::Invalid;
}

base::Error Reader::type_error(std::string_view expected) const {
  if (pos_ >= in_.size()) return base::Error(std::string(kEndOfInput));
  const Kind k = peek();
  if (k == Kind::Invalid) {
    return base::Error(fmt::format("invalid bencode byte 0x{:02x} at offset {}",
                                   static_cast<unsigned char>(in_[pos_]), pos_));
  }
  return base::Error(fmt::format("invalid type: {}, expected {}", kind_name(k), expected));
}

base::Result<std::string_view> Reader::raw_bytes() {
  // Length: decimal digits without leading zeros, then ':'.
  std::size_t i = pos_;
  std::size_t length = 0;
  while (i < in_.size() && is_digit(in_[i])) {
    // At most 9 digits, so the length stays below 10^9 and cannot overflow.
    if (i - pos_ >= 9) return base::Error("bencode string length too large");
    length = length * 10 + static_cast<std::size_t>(in_[i] - '0');
    ++i;
  }
  if (i >= in_.size()) return base::Error(std::string(kEndOfInput));
  // "0:" is the empty string, but "01:" is refused, as is a missing ':'.
  if (in_[i] != ':' || (i - pos_ > 1 && in_[pos_] == '0')) {
    return base::Error(fmt::format("invalid bencode string length at offset {}", pos_));
  }
  ++i;
  // Compared against what is left instead of adding to i, which cannot overflow. Example: "5:abc"
  // fails here, since 5 > 3.
  if (length > in_.size() - i) return base::Error(std::string(kEndOfInput));
  pos_ = i + length;
  return in_.substr(i, length);
}

base::Result<std::int64_t> Reader::raw_integer() {
  // 'i', an optional '-', digits without leading zeros ("-0" refused), 'e'.
  const std::size_t start = pos_;
  std::size_t i = pos_ + 1;
  const bool negative = i < in_.size() && in_[i] == '-';
  if (negative) ++i;
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  bool overflow = false;
  while (i < in_.size() && is_digit(in_[i])) {
    const auto d = static_cast<std::uint64_t>(in_[i] - '0');
    // Keeps magnitude at most 2^63. Past that, only the flag is set and the digits are still
    // scanned, so syntax errors are reported before range errors. Example: 9223372036854775808
    // fits only as a negative.
    if (magnitude > (kLimit - d) / 10) overflow = true;
    else magnitude = magnitude * 10 + d;
    ++i;
  }
  if (i >= in_.size()) return base::Error(std::string(kEndOfInput));
  const std::size_t digits = i - digits_start;
  const bool leading_zero = digits > 1 && in_[digits_start] == '0';
  const bool minus_zero = negative && digits == 1 && in_[digits_start] == '0';
  // "ie", "i03e", "i-0e" and a missing 'e' all fail here.
  if (in_[i] != 'e' || digits == 0 || leading_zero || minus_zero) {
    return base::Error(fmt::format("invalid bencode integer at offset {}", start));
  }
  if (overflow || (!negative && magnitude == kLimit)) {
    return base::Error(fmt::format("bencode integer out of range at offset {}", start));
  }
  pos_ = i + 1;
  // 2^63 cannot be negated as an int64, so it maps straight to the minimum.
  if (negative) return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

base::Result<std::string_view> Reader::bytes(std::string_view expected) {
  if (peek() != Kind::Bytes) return type_error(expected);
  return raw_bytes();
}

base::Result<std::int64_t> Reader::integer(std::string_view expected) {
  if (peek() != Kind::Integer) return type_error(expected);
  return raw_integer();
}

base::Result<std::int64_t> Reader::integer_in(std::int64_t lo, std::int64_t hi,
                                              std::string_view type_name) {
  auto value = integer(fmt::format("an integer of type {}", type_name));
  if (!value) return value;
  if (*value < lo || *value > hi) {
    return base::Error(fmt::format("invalid value: integer `{}`, expected {}", *value, type_name));
  }
  return value;
}

base::Result<void> Reader::enter() {
  // Checked before the opening byte is consumed, so a refused container leaves pos_ on it.
  if (depth_ >= kMaxDepth) {
    return base::Error(fmt::format("bencode nested deeper than {} levels", kMaxDepth));
  }
  ++depth_;
  ++pos_;
  return base::ok();
}

base::Result<void> Reader::begin_dict(std::string_view expected) {
  if (peek() != Kind::Dict) return type_error(expected);
  return enter();
}

base::Result<void> Reader::begin_list(std::string_view expected) {
  if (peek() != Kind::List) return type_error(expected);
  return enter();
}

base::Result<std::optional<std::string_view>> Reader::next_key() {
  if (peek() == Kind::End) {
    // The closing 'e' is consumed and the depth drops back.
    ++pos_;
    --depth_;
    return std::optional<std::string_view>();
  }
  auto key = bytes("a dict key");
  if (!key) return std::move(key).error();
  return std::optional<std::string_view>(*key);
}

base::Result<bool> Reader::has_next() {
  if (peek() == Kind::End) {
    ++pos_;
    --depth_;
    return false;
  }
  // Running out of input before the closing 'e' is an error, not another item.
  if (pos_ >= in_.size()) return base::Error(std::string(kEndOfInput));
  return true;
}

base::Result<std::string_view> Reader::skip() {
  // An explicit stack of open containers instead of recursion: what each one expects next.
  enum : std::uint8_t { kList, kDictKey, kDictValue };
  // Each open entry says what comes next: a list item, a dict key, or the value after a key.
  std::array<std::uint8_t, kMaxDepth> open{};
  int top = 0;
  const std::size_t start = pos_;
  for (;;) {
    if (top > 0) {
      auto& state = open[top - 1];
      // An 'e' closes a list or a dict awaiting a key. After a key it falls through to the type
      // error. Closing the outermost container returns the whole span.
      if (state != kDictValue && peek() == Kind::End) {
        ++pos_;
        --top;
        if (top == 0) return in_.substr(start, pos_ - start);
        if (open[top - 1] == kDictValue) open[top - 1] = kDictKey;
        continue;
      }
      if (state == kDictKey) {
        auto key = bytes("a dict key");
        if (!key) return std::move(key).error();
        state = kDictValue;
        continue;
      }
    }
    switch (peek()) {
      case Kind::Bytes: {
        auto r = raw_bytes();
        if (!r) return r;
        break;
      }
      case Kind::Integer: {
        auto r = raw_integer();
        if (!r) return std::move(r).error();
        break;
      }
      case Kind::List:
      case Kind::Dict:
        // depth_ counts containers the caller already entered, so a skipped value cannot push the
        // total nesting past kMaxDepth.
        if (depth_ + top >= kMaxDepth) {
          return base::Error(fmt::format("bencode nested deeper than {} levels", kMaxDepth));
        }
        open[top++] = peek() == Kind::List ? kList : kDictKey;
        ++pos_;
        continue;
      default:
        return type_error("a value");
    }
    if (top == 0) return in_.substr(start, pos_ - start);
    // A finished value inside a dict means a key comes next.
    if (open[top - 1] == kDictValue) open[top - 1] = kDictKey;
  }
}

void Writer::bytes(std::string_view value) {
  // Decimal length, ':' and the raw bytes: "spam" becomes 4:spam.
  const fmt::format_int length(value.size());
  out_.append(length.data(), length.size());
  out_.push_back(':');
  out_.append(value);
}

void Writer::integer(std::int64_t value) {
  out_.push_back('i');
  // Example: -3 becomes i-3e.
  const fmt::format_int text(value);
  out_.append(text.data(), text.size());
  out_.push_back('e');
}

}  // namespace dht::bencode
