// A streaming JSON pull reader for the state file: reads values straight into records, skips
// what it is not asked for without recursion, and names the line and column of every error.
// It reads from a stream buffer and never holds the whole text.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace dht {

class JsonReader {
 public:
  enum class Kind { Object, Array, String, Number, Bool, Null, Invalid };

  // Deepest nesting accepted, also inside skipped values.
  static constexpr std::size_t kMaxDepth = 128;
  // Longest string kept (longer ones are only accepted while skipping).
  static constexpr std::size_t kMaxString = 4096;

  explicit JsonReader(std::istream& in) : in_(*in.rdbuf()) {}

  // The kind of the next value, white space skipped.
  Kind peek();

  // Objects: begin_object, then next_key until it yields none (the "}" consumed), reading or
  // skipping one value after each key. `expected` names the record in a type error.
  base::Result<void> begin_object(std::string_view expected);
  base::Result<std::optional<std::string>> next_key();
  // Arrays: begin_array, then has_next before each element; false consumes the "]".
  base::Result<void> begin_array(std::string_view expected);
  base::Result<bool> has_next();

  base::Result<std::string> string(std::string_view expected);
  // A non-negative integer not above `max`; `type_name` names the width ("u32").
  base::Result<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view type_name);
  // Consumes a null if one comes next.
  base::Result<bool> null();
  base::Result<void> skip();
  // Only white space may follow.
  base::Result<void> finish();

  // `message` with the position: "... at line 3 column 14".
  base::Error error(std::string_view message) const;

 private:
  struct Frame {
    bool object;
    bool first = true;
  };
  int get();
  int look();
  void skip_space();
  base::Result<void> expect(char c);
  base::Error type_error(std::string_view expected);
  base::Result<std::string> read_string(bool keep);
  base::Result<std::string> read_number_text();
  base::Result<void> read_literal(std::string_view word);
  base::Result<void> open(bool object);
  base::Result<void> skip_scalar();
  bool append_utf8(std::string& out, std::uint32_t cp, bool keep);

  std::streambuf& in_;
  std::vector<Frame> stack_;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
};

}  // namespace dht
