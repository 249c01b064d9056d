/*
 * Implements the logging facade around one process-wide sink held in an atomic shared_ptr, so
 * install can swap it while other threads still write to the one they loaded. Each thread keeps
 * two pieces of state: a flag set while it is inside the sink, which makes enabled and emit drop
 * nested events, and the rendered text of its open spans, which Span appends to and truncates in
 * nesting order.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace base::log {
namespace {

class StderrSink final : public Sink {
 public:
  // Filters by level alone: error, warn and info pass; debug and trace are dropped.
  bool enabled(Level level, std::string_view) const override { return level <= Level::info; }
  void write(const Event& e) override {
    // Indexed by the level's value, 1 to 5, so index 0 is unused; the padding aligns messages,
    // e.g. " INFO app: started".
    static constexpr std::string_view names[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
    std::string line = fmt::format("{} {}{}: {}", names[static_cast<int>(e.level)],
                                   e.spans.empty() ? "" : fmt::format("{} ", e.spans),
                                   e.target, e.message);
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

std::atomic<std::shared_ptr<Sink>>& sink_slot() {
  static std::atomic<std::shared_ptr<Sink>> slot{std::make_shared<StderrSink>()};
  return slot;
}

thread_local bool inside_sink = false;
thread_local std::string span_text;

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", b);
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(text, i);
    // Zero is taken as no valid sequence starting at i: that single byte is escaped, e.g. 0xff
    // gives \xff, and scanning resumes at the next byte.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", b);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

std::shared_ptr<Sink> install(std::shared_ptr<Sink> sink) {
  if (!sink) sink = std::make_shared<StderrSink>();
  return sink_slot().exchange(std::move(sink));
}

bool enabled(Level level, std::string_view target) {
  if (inside_sink) return false;
  return sink_slot().load()->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields) {
  if (inside_sink) return;
  // The loaded copy keeps this sink alive for the whole call even if install replaces it
  // meanwhile.
  auto sink = sink_slot().load();
  if (!sink->enabled(level, target)) return;
  inside_sink = true;
  // Clears the flag even when write throws, so the thread can log again afterwards.
  struct Reset {
    ~Reset() { inside_sink = false; }
  } reset;
  sink->write(Event{level, target, span_text, message, fields});
}

Span::Span(std::string_view name, std::initializer_list<Field> fields)
    : previous_size_(span_text.size()) {
  span_text.append(name);
  if (fields.size() != 0) {
    span_text += '{';
    bool first = true;
    for (const auto& f : fields) {
      if (!first) span_text += ' ';
      first = false;
      span_text += f.name;
      span_text += '=';
      span_text += f.value;
    }
    span_text += '}';
  }
  span_text += ':';
}

Span::~Span() { span_text.resize(previous_size_); }

}  // namespace base::log
