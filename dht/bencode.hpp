// Bencode reading and writing: a bounded pull reader that hands out views into its input and
// reports every malformed, truncated or too deeply nested input as an error value, and an
// appending writer. Message shapes are the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace dht::bencode {

// Deepest nesting of lists and dictionaries accepted anywhere, also inside skipped values.
inline constexpr int kMaxDepth = 32;

enum class Kind { Bytes, Integer, List, Dict, End, Invalid };

class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  std::size_t remaining() const { return in_.size() - pos_; }
  Kind peek() const;

  // `expected` names the wanted value in the error when the next value has another type.
  base::Result<std::string_view> bytes(std::string_view expected = "a byte string");
  base::Result<std::int64_t> integer(std::string_view expected = "an integer");
  // An integer within [lo, hi]; `type_name` names the range in the error ("u16").
  base::Result<std::int64_t> integer_in(std::int64_t lo, std::int64_t hi, std::string_view type_name);

  // Dictionaries: begin_dict, then next_key until it yields none (the closing "e" consumed),
  // reading or skipping one value after each key.
  base::Result<void> begin_dict(std::string_view expected = "a dict");
  base::Result<std::optional<std::string_view>> next_key();
  // Lists: begin_list, then has_next before each item; false consumes the closing "e".
  base::Result<void> begin_list(std::string_view expected = "a list");
  base::Result<bool> has_next();

  // Skips one whole value without recursion; its bytes as a view.
  base::Result<std::string_view> skip();

 private:
  base::Error type_error(std::string_view expected) const;
  base::Result<std::string_view> raw_bytes();
  base::Result<std::int64_t> raw_integer();
  base::Result<void> enter();

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Appends bencoded values to a string. Dictionary keys are written in the order given: the
// callers write them in ascending bytewise order.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void bytes(std::string_view value);
  void integer(std::int64_t value);
  void begin_dict() { out_.push_back('d'); }
  void begin_list() { out_.push_back('l'); }
  void end() { out_.push_back('e'); }

 private:
  std::string& out_;
};

}  // namespace dht::bencode
