// Error values with a chain of context messages, and Result<T>.
// Renders them plain, alternate and debug; knows nothing about who reports them.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base {

// An error: the outermost message first, then each cause. Each layer that adds what it was
// doing wraps the error with `context`, which becomes the new outermost message.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  static Error msg(std::string message) { return Error(std::move(message)); }

  // Wraps this error: `message` becomes the outermost, the old chain its causes.
  Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }
  Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

  // The outermost message only (what the page sees).
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  const std::vector<std::string>& chain() const { return chain_; }

  // "outer: cause: cause".
  std::string alternate() const;
  // The outermost message, then "\n\nCaused by:" and the causes, indented by four spaces;
  // numbered from 0 in five right-aligned columns when there are two or more.
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

// A value or an Error. Result<void> holds Unit.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  Error& error() & { assert(!has_value()); return std::get<1>(v_); }
  const Error& error() const& { assert(!has_value()); return std::get<1>(v_); }
  Error&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

  // Adds a context message to the error, if any.
  Result context(std::string message) && {
    if (!has_value()) return std::move(error()).context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> : public Result<Unit> {
 public:
  using Result<Unit>::Result;
  Result() : Result<Unit>(Unit{}) {}
  Result(Result<Unit> r) : Result<Unit>(std::move(r)) {}  // NOLINT
  Result context(std::string message) && {
    return static_cast<Result<Unit>&&>(*this).context(std::move(message));
  }
};

inline Result<void> ok() { return Unit{}; }

// "Ok(())" or "Err(" + debug rendering + ")".
std::string debug_result(const Result<void>& r);

}  // namespace base
