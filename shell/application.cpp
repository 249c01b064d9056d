// The GtkApplication, its window (menu bar above a web view), our page scheme, the page's
// message handler and the exit path. Every GTK and WebKit call here runs on the main thread.
#include "shell/application.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/version.hpp"
#include "shell/bridge.hpp"
#include "shell/page_events.hpp"
#include "shell/page_script.hpp"

namespace shell {

namespace {
constexpr std::string_view kTarget = "velkora_shell";
constexpr std::string_view kScheme = "velkora";

struct IdleCall {
  std::function<void()> fn;
};

gboolean run_idle_call(gpointer data) {
  auto* call = static_cast<IdleCall*>(data);
  call->fn();
  return G_SOURCE_REMOVE;
}

void free_idle_call(gpointer data) { delete static_cast<IdleCall*>(data); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

void Application::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_call, new IdleCall{std::move(fn)}, free_idle_call);
}

// ---------------------------------------------------------------------------------------------

struct Builder::Parts {
  StateRegistry state;
  SecondInstanceHandler second_instance;
  std::vector<std::unique_ptr<Plugin>> plugins;
  MenuEventHandler menu_handler;
  SetupHook setup;
  InvokeHandler invoke;
  KnownCommand known;
};

struct WindowData {
  Application::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* menubar = nullptr;
};

struct Application::Impl {
  Application* self = nullptr;
  GtkApplication* gapp = nullptr;
  Builder::Parts parts;
  manifest::Capability capability;
  boost::asio::thread_pool pool{std::max(2u, std::thread::hardware_concurrency())};
  // Main thread only: null once the shell is gone, so late event batches go nowhere.
  std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);
  std::shared_ptr<PageEvents> events;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, WindowData*, std::less<>> windows;
  RunEventHandler on_event;
  bool activated = false;
  bool exiting = false;
  int exit_code = 0;

  ~Impl() {
    *alive = nullptr;
    for (auto& [label, wd] : windows) {
      g_signal_handlers_disconnect_by_data(wd->window, wd);
      gtk_widget_destroy(wd->window);
      delete wd;
    }
    windows.clear();
    if (web_context) g_object_unref(web_context);
    if (gapp) g_object_unref(gapp);
  }

  void begin_exit(int code);
  void handle_call(WindowData* wd, std::string_view text, Reply reply);
  void window_operation(WindowData* wd, std::string_view operation, Reply& reply);
  WebKitWebContext* context();
};

// ---------------------------------------------------------------------------------------------
// The page scheme: files from the manifest's table, with their media type and our policy.

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = asset_path_for_uri(webkit_uri_scheme_request_get_uri(request));
  const manifest::Asset* asset = path.empty() ? nullptr : manifest::find_asset(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto type = manifest::media_type_for(asset->path);
  const std::string mime(type.substr(0, type.find(';')));
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                             static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only our own pages may load, in the main frame or any other; new windows never open.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    base::log::warn(kTarget, "navigation away from the page refused", {base::log::quoted("uri", uri ? uri : "")});
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                           gpointer data) {
  auto* wd = static_cast<WindowData*>(data);
  webkit_script_message_reply_ref(message_reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Reply reply([message_reply, context](bool ok, std::string text) {
    auto answer = [message_reply, context, envelope = reply_envelope(ok, text)] {
      JSCValue* result = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(message_reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(message_reply);
      g_object_unref(context);
    };
    if (on_main_thread()) answer();
    else Application::post_to_main(std::move(answer));
  });
  if (!jsc_value_is_string(value)) {
    reply.reject("invalid call message: not a string");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  wd->impl->handle_call(wd, text, std::move(reply));
  g_free(text);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* wd = static_cast<WindowData*>(data);
  wd->impl->self->request_close(wd->label);
  return TRUE;  // the page decides
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* wd = static_cast<WindowData*>(data);
  Application::Impl* impl = wd->impl;
  impl->windows.erase(wd->label);
  delete wd;
  if (impl->windows.empty() && !impl->exiting) impl->begin_exit(0);
}

struct MenuActivation {
  Application::Impl* impl;
  std::string id;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<MenuActivation*>(data);
  if (activation->impl->parts.menu_handler) activation->impl->parts.menu_handler(*activation->impl->self, activation->id);
}

void free_menu_activation(gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }

void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  if (impl->activated) {
    if (impl->parts.second_instance) impl->parts.second_instance(*impl->self, {}, {});
    return;
  }
  impl->activated = true;
  if (impl->on_event) impl->on_event(*impl->self, RunEvent::ready);
  if (!impl->parts.setup) return;
  auto result = impl->parts.setup(*impl->self);
  if (!result) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 result.error().alternate().c_str());
    impl->begin_exit(101);
  }
}

}  // namespace

WebKitWebContext* Application::Impl::context() {
  if (web_context) return web_context;
  web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  return web_context;
}

void Application::Impl::begin_exit(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  if (on_event) on_event(*self, RunEvent::exit);
  while (!windows.empty()) {
    WindowData* wd = windows.begin()->second;
    windows.erase(windows.begin());
    g_signal_handlers_disconnect_by_data(wd->window, wd);
    gtk_widget_destroy(wd->window);
    delete wd;
  }
  g_application_quit(G_APPLICATION(gapp));
}

void Application::Impl::handle_call(WindowData* wd, std::string_view text, Reply reply) {
  auto call = parse_call_message(text);
  if (!call) {
    reply.reject(call.error().message());
    return;
  }
  const char* uri = webkit_web_view_get_uri(wd->view);
  const Caller caller{wd->label, uri != nullptr && is_own_page(uri)};
  const auto route = route_call(*call, caller, capability, parts.known);
  if (const auto* refused = std::get_if<Refused>(&route)) {
    reply.reject(refused->text);
    return;
  }
  if (const auto* op = std::get_if<ToShellOperation>(&route)) {
    const std::string_view operation = op->operation;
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
  InvokeRequest request{call->cmd, std::move(call->args), std::move(reply)};
  const bool handled = parts.invoke && parts.invoke(*self, request);
  if (!handled) request.reply.reject(not_found_text(request.name));
}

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

base::Result<std::unique_ptr<Application>> Builder::build(const manifest::Identity& identity,
                                                          const manifest::Capability& capability) {
  const std::string id(identity.identifier);
  if (!g_application_id_is_valid(id.c_str()))
    return base::Error(fmt::format("invalid application id \"{}\"", id));
  std::unique_ptr<Application> app(new Application());
  auto& impl = *app->impl_;
  impl.self = app.get();
  impl.capability = capability;
  impl.parts.second_instance = std::move(parts_->second_instance);
  impl.parts.plugins = std::move(parts_->plugins);
  impl.parts.menu_handler = std::move(parts_->menu_handler);
  impl.parts.setup = std::move(parts_->setup);
  impl.parts.invoke = std::move(parts_->invoke);
  impl.parts.known = std::move(parts_->known);
  app->state_.take_all(parts_->state);
  impl.gapp = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!impl.gapp) return base::Error("the toolkit refused to create the application");
  g_signal_connect(impl.gapp, "activate", G_CALLBACK(on_activate), &impl);
  // Batches are drained on the main thread; a pending drain keeps the queue alive.
  auto alive = impl.alive;
  auto self_ref = std::make_shared<std::weak_ptr<PageEvents>>();
  impl.events = std::make_shared<PageEvents>(
      [self_ref] {
        if (auto events = self_ref->lock()) Application::post_to_main([events] { events->drain(); });
      },
      [alive](const std::vector<PageEvent>& batch) {
        if (!*alive) return;
        const std::string script = batch_script(batch);
        for (auto& [label, wd] : (*alive)->windows)
          webkit_web_view_evaluate_javascript(wd->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
      });
  *self_ref = impl.events;
  return app;
}

// ---------------------------------------------------------------------------------------------

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() {
  impl_->pool.stop();
  impl_->pool.join();
  state_.clear();
}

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
  g_application_hold(G_APPLICATION(impl_->gapp));
  char program[] = "Velkora_Player";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(impl_->gapp), 1, argv);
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
  post_to_main([alive = impl_->alive, code] {
    if (*alive) (*alive)->begin_exit(code);
  });
}

void Application::restart() {
  restart_requested_ = true;
  exit(0);
}

base::Result<void> Application::create_window(const WindowSpec& spec) {
  if (impl_->windows.contains(spec.label))
    return base::Error(fmt::format("a window labelled \"{}\" already exists", spec.label));
  auto* wd = new WindowData{impl_.get(), spec.label};
  wd->window = gtk_application_window_new(impl_->gapp);
  gtk_window_set_title(GTK_WINDOW(wd->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(wd->window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(wd->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  wd->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(wd->window), wd->box);

  wd->content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(wd->content, handler.c_str(), nullptr);
  g_signal_connect(wd->content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), wd);
  const std::string own_pages = std::string(kPageOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(std::string(kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(wd->content, script);
  webkit_user_script_unref(script);

  wd->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context(),
                                          "user-content-manager", wd->content, nullptr));
  g_object_unref(wd->content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(wd->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(wd->view, "decide-policy", G_CALLBACK(decide_policy), wd);
  g_signal_connect(wd->view, "create", G_CALLBACK(refuse_new_view), wd);
  gtk_box_pack_end(GTK_BOX(wd->box), GTK_WIDGET(wd->view), TRUE, TRUE, 0);

  g_signal_connect(wd->window, "delete-event", G_CALLBACK(on_delete_event), wd);
  g_signal_connect(wd->window, "destroy", G_CALLBACK(on_window_destroyed), wd);
  impl_->windows.emplace(spec.label, wd);

  std::string page = spec.page;
  if (!page.starts_with('/')) page.insert(page.begin(), '/');
  webkit_web_view_load_uri(wd->view, (std::string(kPageOrigin) + page).c_str());
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(wd->window));
  gtk_widget_show_all(wd->window);
  return base::ok();
}

base::Result<void> Application::set_menu(std::string_view window_label, const Menu& menu) {
  auto it = impl_->windows.find(window_label);
  if (it == impl_->windows.end()) return base::Error(fmt::format("no window labelled \"{}\"", window_label));
  WindowData* wd = it->second;
  // Check every accelerator first: a menu is attached whole or not at all.
  std::map<std::string, std::pair<guint, GdkModifierType>> keys;
  for (const auto& submenu : menu.submenus) {
    for (const auto& entry : submenu.entries) {
      const auto* item = std::get_if<MenuItem>(&entry);
      if (!item || item->accelerator.empty()) continue;
      auto accel = to_toolkit_accelerator(item->accelerator);
      if (!accel) return std::move(accel).error();
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel->c_str(), &key, &mods);
      if (key == 0) return base::Error(fmt::format("invalid accelerator \"{}\"", item->accelerator));
      keys[item->accelerator] = {key, mods};
    }
  }
  GtkAccelGroup* accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(wd->window), accel_group);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    gtk_widget_set_sensitive(top, submenu.enabled);
    GtkWidget* list = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(list), accel_group);
    for (const auto& entry : submenu.entries) {
      GtkWidget* widget = nullptr;
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        widget = gtk_menu_item_new_with_label(item->label.c_str());
        gtk_widget_set_sensitive(widget, item->enabled);
        if (!item->accelerator.empty()) {
          const auto& [key, mods] = keys[item->accelerator];
          gtk_widget_add_accelerator(widget, "activate", accel_group, key, mods, GTK_ACCEL_VISIBLE);
        }
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_activate),
                              new MenuActivation{impl_.get(), item->id}, free_menu_activation, GConnectFlags{});
      } else {
        widget = gtk_separator_menu_item_new();
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(list), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  g_object_unref(accel_group);
  if (wd->menubar) gtk_widget_destroy(wd->menubar);
  wd->menubar = bar;
  gtk_box_pack_start(GTK_BOX(wd->box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  return base::ok();
}

bool Application::has_window(std::string_view label) const { return impl_->windows.contains(label); }

bool Application::focus_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return false;
  GtkWindow* window = GTK_WINDOW(it->second->window);
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
  return true;
}

void Application::destroy_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) gtk_widget_destroy(it->second->window);
}

void Application::request_close(std::string_view label) {
  events().emit_event(kCloseRequestedEvent, to_json_text(std::string(label)));
}

void* Application::native_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second->window;
}

std::shared_ptr<EventSink> Application::event_sink() { return impl_->events; }

}  // namespace shell
