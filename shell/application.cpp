// The GtkApplication: single instance on the session bus, the set-up hook on the first
// activation, page calls routed past the capability check, the exit path and the builder.
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/version.hpp"
#include "shell/application_impl.hpp"
#include "shell/bridge.hpp"

namespace shell {

namespace {

// Boxes the callable so it can travel through GLib's single gpointer; the idle source owns the
// box, and free_idle_call deletes it when the source goes away.
struct IdleCall {
  std::function<void()> fn;
};

// Runs the callable once; returning G_SOURCE_REMOVE makes the idle source one-shot, after which
// GLib calls the destroy notify that frees the box.
gboolean run_idle_call(gpointer data) {
  auto* call = static_cast<IdleCall*>(data);
  call->fn();
  return G_SOURCE_REMOVE;
}

void free_idle_call(gpointer data) { delete static_cast<IdleCall*>(data); }

}  // namespace

// g_main_context_is_owner is true only on the thread that has acquired the default context, which
// is the thread running the main loop.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Callable from any thread: the idle source is attached to the default context, so `fn` runs later
// on the loop thread, and the destroy notify frees the box whether or not it ever ran.
void Application::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_call, new IdleCall{std::move(fn)}, free_idle_call);
}

namespace {

// The first activation marks the application ready and runs the setup hook. Any later activation,
// such as another launch forwarded over the bus by claim_instance, goes to the second-instance
// handler with empty arguments and directory instead.
void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  if (impl->activated) {
    if (impl->parts.second_instance) impl->parts.second_instance(*impl->self, {}, {});
    return;
  }
  // Set before the hook runs, so an activation that arrives during setup takes the second-instance
  // branch rather than running setup twice.
  impl->activated = true;
  if (impl->on_event) impl->on_event(*impl->self, RunEvent::ready);
  if (!impl->parts.setup) return;
  auto result = impl->parts.setup(*impl->self);
  // A failing setup hook prints its message and leaves through the ordinary exit path with code
  // 101, which run() later returns.
  if (!result) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 result.error().alternate().c_str());
    impl->begin_exit(101);
  }
}

}  // namespace

// Only the first call records the code and fires RunEvent::exit. A later call, such as run()'s
// after the loop ends, therefore cannot overwrite the code.
void Application::Impl::begin_exit(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  if (on_event) on_event(*self, RunEvent::exit);
  close_all_windows();
  g_application_quit(G_APPLICATION(gapp));
}

// Each entry is erased from the map before its widget is destroyed, so nothing reached during
// destruction finds a record that is being torn down. The loop runs until the map is empty, one
// window per pass.
void Application::Impl::close_all_windows() {
  while (!windows.empty()) {
    WindowData* wd = windows.begin()->second;
    windows.erase(windows.begin());
    // The widget pointer is read before forget_window frees the record that holds it.
    GtkWidget* window = wd->window;
    forget_window(wd);
    gtk_widget_destroy(window);
  }
}

// Decodes the message, routes it through the capability check, then sends it to a built-in
// window/app operation, a plugin chosen by group, or the application's invoke handler. Each
// refusal or unknown name rejects `reply` with its text.
void Application::Impl::handle_call(WindowData* wd, std::string_view text, Reply reply) {
  auto call = parse_call_message(text);
  if (!call) {
    reply.reject(call.error().message());
    return;
  }
  const char* uri = webkit_web_view_get_uri(wd->view);
  // The caller counts as our embedded page only when the view's current URI is one of our pages; a
  // null URI, when nothing is loaded, does not count.
  const Caller caller{wd->label, uri != nullptr && is_own_page(uri)};
  const auto route = route_call(*call, caller, capability, parts.known);
  if (const auto* refused = std::get_if<Refused>(&route)) {
    reply.reject(refused->text);
    return;
  }
  if (const auto* op = std::get_if<ToShellOperation>(&route)) {
    const std::string_view operation = op->operation;
    // For example, "dialog|open" splits into group "dialog" and name "open"; an operation without
    // '|' becomes the group, and the name is left empty.
    const auto bar = operation.find('|');
    const auto group = operation.substr(0, bar);
    const auto name = bar == std::string_view::npos ? std::string_view{} : operation.substr(bar + 1);
    if (group == "window" || group == "app") {
      window_operation(wd, operation, reply);
    } else {
      bool handled = false;
      for (auto& plugin : parts.plugins)
        if (plugin->group() == group) handled = plugin->handle(*self, name, call->args, reply);
      if (!handled) reply.reject(not_found_text(call->cmd));
    }
    return;
  }
  // The arguments move into the request together with the reply, so the invoke handler may keep
  // the request and answer it later.
  InvokeRequest request{call->cmd, std::move(call->args), std::move(reply)};
  const bool handled = parts.invoke && parts.invoke(*self, request);
  // When no invoke handler is set, or it reports the name as unknown, the shell answers "Command …
  // not found" itself.
  if (!handled) request.reply.reject(not_found_text(request.name));
}

// Receives the full "group|operation" text. Unknown operations are answered with the name the page
// sent, prefix included, e.g. "Command plugin:window|foo not found".
void Application::Impl::window_operation(WindowData* wd, std::string_view operation, Reply& reply) {
  if (operation == "app|version") {
    reply.resolve(std::string(base::kVersion));
  } else if (operation == "window|close") {
    reply.resolve(nullptr);
    self->request_close(wd->label);
  } else if (operation == "window|destroy") {
    reply.resolve(nullptr);
    // After the answer has left: the page goes with its window.
    post_to_main([alive = alive, label = wd->label] {
      if (*alive) (*alive)->self->destroy_window(label);
    });
  } else {
    reply.reject(not_found_text(fmt::format("plugin:{}", operation)));
  }
}

// ---------------------------------------------------------------------------------------------

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

StateRegistry& Builder::state() { return parts_->state; }

Builder& Builder::single_instance(SecondInstanceHandler handler) {
  parts_->second_instance = std::move(handler);
  return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  parts_->menu_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler, KnownCommand known) {
  parts_->invoke = std::move(handler);
  parts_->known = std::move(known);
  return *this;
}

// The id is checked with GLib before anything is created. Only after that check are the builder's
// parts moved into the new application, so a builder is spent by a successful build.
base::Result<std::unique_ptr<Application>> Builder::build(const manifest::Identity& identity,
                                                          const manifest::Capability& capability) {
  const std::string id(identity.identifier);
  if (!g_application_id_is_valid(id.c_str()))
    return base::Error(fmt::format("invalid application id \"{}\"", id));
  std::unique_ptr<Application> app(new Application());
  auto& impl = *app->impl_;
  // `self` lets callbacks that hold only the Impl pointer reach the public Application.
  impl.self = app.get();
  impl.capability = capability;
  impl.parts.second_instance = std::move(parts_->second_instance);
  impl.parts.plugins = std::move(parts_->plugins);
  impl.parts.menu_handler = std::move(parts_->menu_handler);
  impl.parts.setup = std::move(parts_->setup);
  impl.parts.invoke = std::move(parts_->invoke);
  impl.parts.known = std::move(parts_->known);
  app->state_.take_all(parts_->state);
  // No command-line flag is set, and run() passes only the program name, so the toolkit never
  // parses the process's real arguments.
  impl.gapp = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!impl.gapp) return base::Error("the toolkit refused to create the application");
  // The Impl is heap-owned through impl_, so its address stays fixed; its destructor unrefs gapp,
  // so the signal cannot outlive the pointer it was given.
  g_signal_connect(impl.gapp, "activate", G_CALLBACK(on_activate), &impl);
  // Batches are drained on the main thread; a pending drain keeps the queue alive.
  auto alive = impl.alive;
  // The schedule callback needs the queue, which does not exist yet. It therefore reads a shared
  // weak_ptr cell that is filled after construction; being weak, the cell does not keep the queue
  // alive through its own callback.
  auto self_ref = std::make_shared<std::weak_ptr<PageEvents>>();
  impl.events = std::make_shared<PageEvents>(
      [self_ref] {
        // The posted lambda holds a strong reference, so the queue survives until its drain runs
        // on the main thread.
        if (auto events = self_ref->lock()) Application::post_to_main([events] { events->drain(); });
      },
      [alive](const std::vector<PageEvent>& batch) {
        // Batches that arrive after the shell is destroyed are dropped here.
        if (!*alive) return;
        const std::string script = batch_script(batch);
        // Every batch goes to every window's view, and the script's result is not awaited.
        for (auto& [label, wd] : (*alive)->windows)
          webkit_web_view_evaluate_javascript(wd->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
      });
  *self_ref = impl.events;
  return app;
}

// ---------------------------------------------------------------------------------------------

Application::Application() : impl_(std::make_unique<Impl>()) {}

// The pool is stopped and joined before the state registry is cleared, so no background task is
// still using managed state when it goes.
Application::~Application() {
  impl_->pool.stop();
  impl_->pool.join();
  state_.clear();
}

// On registration failure, returns the GLib message as an error. As the primary instance, returns
// true. As a remote instance, activating forwards the launch to the primary, the bus is flushed so
// that message leaves before this process ends, and false is returned.
base::Result<bool> Application::claim_instance() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->gapp), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::Error(fmt::format("registering the application failed: {}", text));
  }
  if (!g_application_get_is_remote(G_APPLICATION(impl_->gapp))) return true;
  g_application_activate(G_APPLICATION(impl_->gapp));
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl_->gapp)))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return false;
}

int Application::run(RunEventHandler on_event) {
  impl_->on_event = std::move(on_event);
  // The hold keeps the loop running while no window is open; begin_exit's g_application_quit is
  // what ends it.
  g_application_hold(G_APPLICATION(impl_->gapp));
  // A writable array is needed because g_application_run takes char**; with argc 1 the toolkit
  // sees only the program name.
  char program[] = "Velkora_Player";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(impl_->gapp), 1, argv);
  // When the loop ended without the exit path, the path runs here with the loop's status, so
  // RunEvent::exit still fires once. Otherwise the code stored by begin_exit is returned.
  if (!impl_->exiting) impl_->begin_exit(status);
  // The runtime stops before the state goes, so no task still uses the engine.
  impl_->pool.stop();
  impl_->pool.join();
  state_.clear();
  return impl_->exit_code;
}

boost::asio::any_io_executor Application::executor() { return impl_->pool.get_executor(); }

EventSink& Application::events() { return *impl_->events; }

void Application::exit(int code) {
  // Posted rather than called directly so any thread may use it; nothing happens once the shell
  // has been destroyed.
  post_to_main([alive = impl_->alive, code] {
    if (*alive) (*alive)->begin_exit(code);
  });
}

void Application::restart() {
  // The flag is set before the exit is posted, so the caller sees it as soon as run() returns.
  restart_requested_ = true;
  exit(0);
}

std::shared_ptr<EventSink> Application::event_sink() { return impl_->events; }

}  // namespace shell
