// The logging facade every module calls: events with a level, a target, a message and named
// fields. Where the events go (filter, outputs, capture) is the installed Sink's business.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::log {

enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// A named field with its text already rendered: as is (plain form) or as debugging text
// (quoted form: strings and paths in double quotes with escapes, numbers in decimal).
struct Field {
  std::string name;
  std::string value;
};

// Debugging text of a string: double quotes, with \" \\ \n \r \t \0 and \u{..} escapes for
// other control characters; valid UTF-8 is kept, other bytes become \x.. escapes.
std::string debug_quote(std::string_view text);

inline Field plain(std::string_view name, std::string_view text) {
  return {std::string(name), std::string(text)};
}
// Paths only by exact type, so that string literals never convert to a path.
template <class P>
  requires std::same_as<P, std::filesystem::path>
Field plain(std::string_view name, const P& path) {
  return {std::string(name), path.string()};
}
template <std::integral I>
Field plain(std::string_view name, I value) {
  if constexpr (std::same_as<I, bool>) return {std::string(name), value ? "true" : "false"};
  else return {std::string(name), std::to_string(value)};
}
inline Field quoted(std::string_view name, std::string_view text) {
  return {std::string(name), debug_quote(text)};
}
inline Field quoted(std::string_view name, const char* text) { return quoted(name, std::string_view(text)); }
inline Field quoted(std::string_view name, const std::string& text) { return quoted(name, std::string_view(text)); }
template <class P>
  requires std::same_as<P, std::filesystem::path>
Field quoted(std::string_view name, const P& path) {
  return {std::string(name), debug_quote(path.string())};
}
template <std::integral I>
Field quoted(std::string_view name, I value) {
  return plain(name, value);
}

struct Event {
  Level level;
  std::string_view target;
  // Rendered spans ("outer:inner{a=1}:"), empty outside any span.
  std::string_view spans;
  std::string_view message;
  std::span<const Field> fields;
};

// Receives every event. Must be safe to call from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Replaces the process-wide sink (nullptr restores the built-in one: INFO and above to
// standard error). Returns the previous one.
std::shared_ptr<Sink> install(std::shared_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);

// Sends one event to the sink. An event logged while this thread is already inside the sink
// (a sink that logs) is dropped, so logging can never recurse.
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields = {});

inline void emit(Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields) {
  emit(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

#define BASE_LOG_LEVEL_FN(NAME, LEVEL)                                                      \
  inline void NAME(std::string_view target, std::string_view message,                       \
                   std::initializer_list<Field> fields = {}) {                              \
    if (enabled(Level::LEVEL, target)) emit(Level::LEVEL, target, message, fields);          \
  }
BASE_LOG_LEVEL_FN(error, error)
BASE_LOG_LEVEL_FN(warn, warn)
BASE_LOG_LEVEL_FN(info, info)
BASE_LOG_LEVEL_FN(debug, debug)
BASE_LOG_LEVEL_FN(trace, trace)
#undef BASE_LOG_LEVEL_FN

// A named span on this thread's span stack for as long as the guard lives: events logged on
// this thread meanwhile carry "name{fields}:" in front of their target. Coroutines that move
// between threads open their spans again after each resumption.
class Span {
 public:
  explicit Span(std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::size_t previous_size_;
};

}  // namespace base::log
