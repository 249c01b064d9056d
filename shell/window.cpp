// The window: a menu bar above a web view, the page's message handler with reply, the close
// request handed to the page, and the menu with its accelerators.
#include <fmt/format.h>

#include "shell/application_impl.hpp"
#include "shell/bridge.hpp"
#include "shell/page_script.hpp"

namespace shell {

namespace {

// Every page call arrives here. The message reply and JS context are referenced so they outlive
// this handler. The Reply's callback wraps the outcome in an envelope and returns it on the main
// thread, posting it there when the answer comes from another thread. Sending the answer releases
// both references. Returning TRUE tells WebKit an answer will follow.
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
  // A non-string message is refused at once; the page script always sends JSON text.
  if (!jsc_value_is_string(value)) {
    reply.reject("invalid call message: not a string");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  // The Reply moves into handle_call, which may answer now or later. The string copy from JSC is
  // freed once the call returns.
  wd->impl->handle_call(wd, text, std::move(reply));
  g_free(text);
  return TRUE;
}

// Closing the window never destroys it directly. The close-requested event goes to the page, and
// with no listener the page script calls plugin:window|destroy itself.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* wd = static_cast<WindowData*>(data);
  wd->impl->self->request_close(wd->label);
  return TRUE;  // the page decides
}

// Removes the window from the table, then disconnects and frees its data. When the last window
// goes, exit begins with status 0, unless an exit is already under way.
void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* wd = static_cast<WindowData*>(data);
  Application::Impl* impl = wd->impl;
  impl->windows.erase(wd->label);
  forget_window(wd);
  if (impl->windows.empty() && !impl->exiting) impl->begin_exit(0);
}

// One per menu item, allocated on the heap and freed by free_menu_activation when its handler is
// disconnected, e.g. when the menu bar is destroyed.
struct MenuActivation {
  Application::Impl* impl;
  std::string id;
};

// The click is reported by item id. Without a menu handler it is ignored.
void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<MenuActivation*>(data);
  if (activation->impl->parts.menu_handler) activation->impl->parts.menu_handler(*activation->impl->self, activation->id);
}

void free_menu_activation(gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }

}  // namespace

// Disconnects every handler that took wd as data on the window and on the content manager before
// deleting wd, so no later signal reaches freed data.
void forget_window(WindowData* wd) {
  g_signal_handlers_disconnect_by_data(wd->window, wd);
  g_signal_handlers_disconnect_by_data(wd->content, wd);
  delete wd;
}

base::Result<void> Application::create_window(const WindowSpec& spec) {
  // Labels are unique; a duplicate is refused before any widget is built.
  if (impl_->windows.contains(spec.label))
    return base::Error(fmt::format("a window labelled \"{}\" already exists", spec.label));
  auto* wd = new WindowData{impl_.get(), spec.label};
  wd->window = gtk_application_window_new(impl_->gapp);
  gtk_window_set_title(GTK_WINDOW(wd->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(wd->window), spec.width, spec.height);
  // Minimum-size hints are set only when at least one minimum is positive.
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
  // The message handler and page script are registered before the view exists, so both are in
  // place for its first load.
  webkit_user_content_manager_register_script_message_handler_with_reply(wd->content, handler.c_str(), nullptr);
  g_signal_connect(wd->content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), wd);
  // The page script goes only into top frames whose URL is under our origin, at document start, so
  // it runs before the page's own scripts.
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
  // Scripts cannot open windows automatically, and developer tools are off.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  watch_navigation(wd->view);
  // Packed at the end so a menu bar packed at the start later sits above it.
  gtk_box_pack_end(GTK_BOX(wd->box), GTK_WIDGET(wd->view), TRUE, TRUE, 0);

  g_signal_connect(wd->window, "delete-event", G_CALLBACK(on_delete_event), wd);
  g_signal_connect(wd->window, "destroy", G_CALLBACK(on_window_destroyed), wd);
  // The window is registered before its page starts loading.
  impl_->windows.emplace(spec.label, wd);

  std::string page = spec.page;
  // A relative page gets a leading slash, e.g. "index.html" becomes "/index.html", before the
  // origin is prepended.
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
      // gtk_accelerator_parse leaves key at 0 for a string it cannot read, so a translated
      // accelerator can still be refused here.
      gtk_accelerator_parse(accel->c_str(), &key, &mods);
      if (key == 0) return base::Error(fmt::format("invalid accelerator \"{}\"", item->accelerator));
      // Keyed by the original string, so items that share an accelerator reuse one parse.
      keys[item->accelerator] = {key, mods};
    }
  }
  // The window keeps its own reference to the group once it is added, so the local reference is
  // released after the menu is built.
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
  // An existing bar is destroyed and replaced. This disconnects its items' handlers and frees
  // their MenuActivation data.
  if (wd->menubar) gtk_widget_destroy(wd->menubar);
  wd->menubar = bar;
  // Packed at the start of the box, so the bar sits above the web view.
  gtk_box_pack_start(GTK_BOX(wd->box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  return base::ok();
}

bool Application::has_window(std::string_view label) const { return impl_->windows.contains(label); }

// Restores a minimized window, shows a hidden one, and raises it. Returns false for an unknown
// label.
bool Application::focus_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return false;
  GtkWindow* window = GTK_WINDOW(it->second->window);
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
  return true;
}

// Unknown labels are ignored. Destroying the window fires on_window_destroyed, which updates the
// table and may begin exit.
void Application::destroy_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) gtk_widget_destroy(it->second->window);
}

void Application::request_close(std::string_view label) {
  // The payload is the label as a JSON string, e.g. main becomes "main" in quotes, and it passes
  // through the page event queue like any other event.
  events().emit_event(kCloseRequestedEvent, to_json_text(std::string(label)));
}

// Null for an unknown label; the dialogs then open without a parent.
void* Application::native_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second->window;
}

}  // namespace shell
