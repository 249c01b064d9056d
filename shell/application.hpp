// The desktop application shell: a single-instance GtkApplication with our own argument
// handling, managed state by type, plugins, the window with its menu bar and web view, events
// to the page and calls from it, and the exit/restart path. What the commands do is the app's.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "shell/event_sink.hpp"
#include "shell/menu.hpp"
#include "shell/reply.hpp"
#include "shell/state.hpp"

namespace shell {

class Application;

struct WindowSpec {
  std::string label;
  std::string page;  // an asset path such as "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
};

// A shell operation group the page may call ("dialog", "process"), as "group|operation".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view group() const = 0;
  // On the GTK thread. Answers `reply` (now or later); false when the operation is unknown.
  virtual bool handle(Application& app, std::string_view operation, const nlohmann::json& args,
                      Reply& reply) = 0;
};

std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_process_plugin();

enum class RunEvent { ready, exit_requested, exit };

using SecondInstanceHandler =
    std::function<void(Application&, std::vector<std::string> args, std::string cwd)>;
using MenuEventHandler = std::function<void(Application&, std::string_view id)>;
using SetupHook = std::function<base::Result<void>(Application&)>;
// Handles one application command; false when the name is not a command (the request is then
// still unanswered and the shell answers "Command {} not found").
using InvokeHandler = std::function<bool(Application&, InvokeRequest&)>;
using KnownCommand = std::function<bool(std::string_view)>;
using RunEventHandler = std::function<void(Application&, RunEvent)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& single_instance(SecondInstanceHandler handler);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state().manage(std::move(value));
    return *this;
  }
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler, KnownCommand known);

  // The application for `manifest`'s identity. The process's arguments are ours to parse:
  // the toolkit sees only the program name.
  base::Result<std::unique_ptr<Application>> build(const manifest::Identity& identity,
                                                   const manifest::Capability& capability);

 private:
  StateRegistry& state();

 public:
  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Claims the application id on the session bus. Returns true when this process is the
  // running instance; false when another instance runs and has been told of this launch (this
  // process should then end). Call before touching files the running instance owns.
  base::Result<bool> claim_instance();

  // Runs the event loop on the calling (main) thread until exit; the loop's exit code.
  // `on_event` sees RunEvent::exit once before the shell's clean-up.
  int run(RunEventHandler on_event);

  // True when the process plugin asked for a restart; the caller execs itself after run().
  bool restart_requested() const { return restart_requested_; }

  StateRegistry& state() { return state_; }
  boost::asio::any_io_executor executor();
  EventSink& events();
  // The same sink, for holders that may outlive a call (the log capture).
  std::shared_ptr<EventSink> event_sink();

  // From any thread: the exit path (run event, windows closed, loop ended) with `code`.
  void exit(int code);
  // From any thread: exit with 0, then restart (see restart_requested).
  void restart();

  // GTK thread only.
  base::Result<void> create_window(const WindowSpec& spec);
  base::Result<void> set_menu(std::string_view window_label, const Menu& menu);
  bool has_window(std::string_view label) const;
  // Un-minimises, shows and focuses the window; false when there is no such window.
  bool focus_window(std::string_view label);
  void destroy_window(std::string_view label);
  // The GtkWindow* of the window, or nullptr.
  void* native_window(std::string_view label);
  // Asks the page whether the window may close (the event "window-close-requested").
  void request_close(std::string_view label);

  // Runs `fn` on the GTK thread later (from any thread).
  static void post_to_main(std::function<void()> fn);

  struct Impl;

 private:
  friend class Builder;
  Application();
  StateRegistry state_;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> restart_requested_{false};
};

// Replaces this process with a fresh start of the same program and arguments; returns only
// when that fails. Descriptors other than 0-2 are closed across the exec.
base::Error exec_self(const std::vector<std::string>& argv);

// Sends GLib's and GTK's log messages into base::log (target "gtk").
void route_glib_logs();

}  // namespace shell
