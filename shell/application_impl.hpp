// Internals shared by the shell's GTK files: the builder's parts, one window's widgets and the
// application's state. Main thread only, apart from what says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "shell/application.hpp"
#include "shell/page_events.hpp"

namespace shell {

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
    close_all_windows();
    if (web_context) g_object_unref(web_context);
    if (gapp) g_object_unref(gapp);
  }

  void begin_exit(int code);
  // Destroys every window without telling anyone (their handlers are disconnected first).
  void close_all_windows();
  void handle_call(WindowData* wd, std::string_view text, Reply reply);
  void window_operation(WindowData* wd, std::string_view operation, Reply& reply);
  WebKitWebContext* context();
};

// Our page scheme on the web context and the view's navigation rules (page_scheme.cpp).
void watch_navigation(WebKitWebView* view);

// Disconnects the window's handlers (window and page messages) and frees its record; the
// widgets go with the window.
void forget_window(WindowData* wd);

// True on the thread that runs the main loop.
bool on_main_thread();

}  // namespace shell
