// What a command may reach of the running application: managed state by type, the async
// runtime, events to the page and the exit path. The shell's Application provides it; tests fake it.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "base/error.hpp"
#include "shell/event_sink.hpp"
#include "shell/state.hpp"

namespace app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual shell::StateRegistry& state() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
  virtual shell::EventSink& events() = 0;
  // From any thread: ends the application with `code` through the normal exit path.
  virtual void exit(int code) = 0;
};

// The managed instance of T for the parameter `key` of `command`, or the error the page sees.
template <class T>
base::Result<std::shared_ptr<T>> managed(AppHandle& app, std::string_view key, std::string_view command) {
  if (auto value = app.state().get<T>()) return value;
  return base::Error(fmt::format("state `{}` of command `{}` is not registered", key, command));
}

}  // namespace app
