// How the core sends events to the page ("log", "menu", "player-started", "player-exited").
// The shell implements it; sending is safe from any thread and never blocks on the window.
#pragma once

#include <string>
#include <string_view>

namespace shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is one JSON value as text. Delivered on the GTK thread, in order.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
};

}  // namespace shell
