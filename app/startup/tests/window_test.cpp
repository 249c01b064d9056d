// The whole window under a virtual display: the page bridge with the real dispatcher and
// manifest, menu accelerators, events, refusals, navigation and the close request.
// Run under `xvfb-run -a dbus-run-session --`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "app/startup/startup.hpp"
#include "app/startup/wiring.hpp"
#include "base/log.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Uses a per-process root, wiping leftovers from an earlier run with the same pid. HOME and the
// XDG config, data and cache variables point inside it, so anything resolved through them lands
// under root.
fs::path make_temp_root() {
  auto root = fs::temp_directory_path() / ("velkora-window-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  return root;
}

// Depth-first search for the first web view. The loop stops at the first hit, and only the list
// from gtk_container_get_children is freed, not the widgets in it.
WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// Spins the main loop until `done` or the bound passes.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE makes each iteration non-blocking, so the deadline is rechecked even when no source is
    // ready. Script results, events and dialogs are delivered on this thread only by these
    // iterations.
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) std::this_thread::yield();
  }
  return true;
}

// Runs an async function body in the page and returns its result as JSON text.
std::string js(WebKitWebView* view, const std::string& body) {
  // Outcome lives in this frame and reaches the callback by pointer. js does not return until the
  // callback has set done.
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  // With no arguments, world or source URI, body runs as an async function body, so it may use
  // await and return.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          // Results come back as JSON text: a string is quoted, as in "\"function\"", and a number
          // is bare digits, as in 3.
          char* json = jsc_value_to_json(value, 0);
          out->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          // Failures become text instead of failing here, so the caller's comparison shows the
          // message.
          out->text = std::string("JS error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  // The message carries the script body, showing which call timed out.
  EXPECT_TRUE(spin_until([&] { return outcome.done; })) << body;
  return outcome.text;
}

// Both outcomes come back as JSON: {"ok": result} or {"error": rejection}. cmd is pasted into a
// single-quoted JS string, so it must not contain a single quote.
std::string invoke_outcome(WebKitWebView* view, const std::string& cmd, const std::string& args_json) {
  return js(view, "try { return {ok: await window.__VELKORA__.invoke('" + cmd + "', " + args_json +
                      ")}; } catch (e) { return {error: e}; }");
}

// Yields an empty string while the file cannot be opened, so searches in it simply fail until it
// exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keys go to the window under the pointer (no window manager gives focus otherwise).
void press(const char* keys) {
  // Moving to 200,200 puts the pointer over the window; each space-separated chord is then sent in
  // turn.
  const std::string command = std::string("xdotool mousemove 200 200 key ") + keys;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Window, PageBridgeMenuEventsAndCloseFlow) {
  const auto root = make_temp_root();
  // No executable folder is offered to the runtime-directory choice: the user's config folder.
  const auto runtime_dir = root / "config" / "com.velkora.player";
  // ASSERTs inside the posted body only leave that body. drove, checked after run returns, proves
  // the body ran at all.
  bool drove = false;
  auto assembled = assemble(SetupContext{runtime_dir, false}, [&](shell::Application& app) {
    // Deferred to the main loop started by app.run below. The checks then drive that loop
    // themselves through nested iterations in spin_until.
    shell::Application::post_to_main([&] {
      drove = true;
      auto* window = static_cast<GtkWindow*>(app.native_window("main"));
      ASSERT_NE(window, nullptr);
      WebKitWebView* view = find_view(GTK_WIDGET(window));
      ASSERT_NE(view, nullptr);
      // Waits for loading to end with progress 1.0, so the page's bridge exists before the first
      // call.
      ASSERT_TRUE(spin_until([&] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0;
      }));
      ASSERT_EQ(js(view, "return typeof window.__VELKORA__.invoke"), R"("function")");

      // Commands through the capability check and the dispatcher.
      const auto info = nlohmann::json::parse(invoke_outcome(view, "get_app_info", "{}"));
      EXPECT_EQ(info["ok"]["version"], "0.2.8");
      EXPECT_EQ(info["ok"]["settingsPath"], (runtime_dir / "settings.json").string());
      // Each row holds a command, a JS argument literal and the expected JSON text. An empty
      // expectation only requires ok to be an array. Rows cover access refusals, unknown and
      // wrong-case names, a wrong argument type and a non-https URL.
      const struct {
        std::string cmd, args, outcome;
      } calls[] = {
          {"apply_network_policy", "{isWifi: true}", R"({"error":"Command apply_network_policy not allowed by ACL"})"},
          {"check_update_android", "{}", R"({"error":"Command check_update_android not allowed by ACL"})"},
          {"no_such_command", "{}", R"({"error":"Command no_such_command not found"})"},
          {"Get_App_Info", "{}", R"({"error":"Command Get_App_Info not found"})"},
          {"open_external_url", "{url: 5}",
           R"({"error":"invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"})"},
          {"open_external_url", "{url: 'http://example.org'}", R"({"error":"only https:// URLs are allowed"})"},
          {"plugin:window|set_title", "{title: 'x'}", R"({"error":"Command plugin:window|set_title not allowed by ACL"})"},
          {"get_log_history", "{}", ""},
      };
      for (const auto& c : calls) {
        const auto got = invoke_outcome(view, c.cmd, c.args);
        if (c.outcome.empty()) EXPECT_TRUE(nlohmann::json::parse(got)["ok"].is_array()) << got;
        else EXPECT_EQ(got, c.outcome) << c.cmd;
      }

      // Menu accelerators reach the page as "menu" events.
      js(view, "window.__menus = []; window.__VELKORA__.listen('menu', e => window.__menus.push(e.payload)); return 0");
      // Presented before typing. press places the pointer on the window because nothing else gives
      // it focus.
      gtk_window_present(window);
      press("ctrl+t ctrl+shift+l ctrl+comma");
      // Three chords give three events, in the order of the chords pressed.
      EXPECT_TRUE(spin_until([&] { return js(view, "return window.__menus.length") == "3"; }));
      EXPECT_EQ(js(view, "return window.__menus"), R"(["seeding","console","settings"])");

      // A burst of events arrives whole and in order, and the window still answers calls.
      js(view, "window.__burst = []; window.__VELKORA__.listen('burst', e => window.__burst.push(e.payload)); return 0");
      // The producer is joined before any spinning, so all 5000 events are queued before the page
      // receives one. Payloads are JSON text: "7" arrives as the number 7, which lets every((v, i)
      // => v === i) prove none were lost or reordered.
      std::thread producer([&] {
        for (int i = 0; i < 5000; ++i) app.events().emit_event("burst", std::to_string(i));
      });
      producer.join();
      EXPECT_TRUE(spin_until([&] { return js(view, "return window.__burst.length") == "5000"; }));
      EXPECT_EQ(js(view, "return window.__burst.every((v, i) => v === i)"), "true");

      // Log lines logged after set-up arrive as "log" events.
      js(view, "window.__logs = []; window.__VELKORA__.listen('log', e => window.__logs.push(e.payload)); return 0");
      base::log::info("velkora_player_lib", "window test marker");
      EXPECT_TRUE(spin_until([&] { return js(view, "return window.__logs.some(l => l.includes('window test marker'))") == "true"; }));

      // Navigation away from our page is refused; the page and its bridge stay.
      js(view, "location.href = 'https://example.invalid/'; return 0");
      // The refusal is not visible to the page, so the test looks for it in console.log in the
      // runtime folder, rereading the whole file on each pass.
      EXPECT_TRUE(spin_until([&] { return read_file(runtime_dir / "console.log").find("navigation away from the page refused") != std::string::npos; }));
      EXPECT_EQ(js(view, "return location.href"), R"("velkora://app/index.html")");

      // Only our own scripts run: an inline script is refused by the page's policy.
      EXPECT_EQ(js(view, "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                         "document.head.appendChild(s); return window.__inline === undefined"),
                "true");

      // Dialogs answer the page from their response, without holding up the loop.
      js(view, "window.__asked = window.__VELKORA__.invoke('plugin:dialog|message', "
               "{message: 'Restart now?', buttons: 'okCancel'}); return 0");
      // Finds a visible message dialog among the toplevels. The loop must keep running while the
      // page's call waits, or the dialog would never show.
      GtkWidget* box = nullptr;
      EXPECT_TRUE(spin_until([&] {
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next)
          if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) box = GTK_WIDGET(t->data);
        g_list_free(tops);
        return box != nullptr;
      }));
      // OK resolves the earlier call, so awaiting it returns true.
      if (box) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      EXPECT_EQ(js(view, "return await window.__asked"), "true");

      // The close request goes to the page, which keeps the window, then destroys it.
      js(view, "window.__closes = 0; window.__VELKORA__.listen('window-close-requested', () => window.__closes++); return 0");
      // This asks to close instead of destroying. The page gets exactly one close event and the
      // window stays until the page destroys it through the bridge.
      gtk_window_close(window);
      EXPECT_TRUE(spin_until([&] { return js(view, "return window.__closes") == "1"; }));
      EXPECT_TRUE(app.has_window("main"));
      js(view, "window.__VELKORA__.invoke('plugin:window|destroy'); return 0");
    });
  });
  ASSERT_TRUE(assembled.has_value()) << assembled.error().message();
  auto& app = *assembled->app;
  // The run must be the primary instance before it can run.
  ASSERT_EQ(app.claim_instance().value(), true);
  // Logging starts before run, so log events reach the page and console.log exists for the
  // navigation check.
  ASSERT_TRUE(wiring::start_logging(app.state(), {"startup_window_test"}, std::nullopt).has_value());
  bool exit_seen = false;
  // Records whether an exit run event arrived before run returned.
  const int status = app.run([&](shell::Application&, shell::RunEvent e) { exit_seen |= e == shell::RunEvent::exit; });
  EXPECT_TRUE(drove);
  EXPECT_TRUE(exit_seen);
  EXPECT_EQ(status, 0);  // destroying the last window ends the application normally
  // Set-up leaves the settings file and the torvex folder in the runtime folder.
  EXPECT_TRUE(fs::exists(runtime_dir / "settings.json"));
  EXPECT_TRUE(fs::is_directory(runtime_dir / "torvex"));
  fs::remove_all(root);
}

TEST(Window, FailedSetupEndsWithStatus101) {
  shell::Builder builder;
  // A failing set-up hook makes run return 101 and print "Failed to setup app: " followed by the
  // error. Each context comes before its cause, joined by ": ", giving "torrent engine failed to
  // start: bind stream server".
  builder.setup([](shell::Application&) -> base::Result<void> {
    return base::Error("bind stream server").context("torrent engine failed to start");
  });
  auto app = builder.build(manifest::identity(), manifest::capability());
  ASSERT_TRUE(app.has_value());
  ASSERT_EQ((*app)->claim_instance().value(), true);
  ::testing::internal::CaptureStderr();
  const int status = (*app)->run({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("Failed to setup app: "), std::string::npos) << err;
  EXPECT_NE(err.find("torrent engine failed to start: bind stream server"), std::string::npos) << err;
}

TEST(Window, EngineThatCannotStartEndsSetUp) {
  const auto root = make_temp_root();
  // The third field replaces the engine start with one that fails. The error chain then reaches
  // stderr twice: as a log line and through the set-up failure.
  SetupContext context{root / "config" / "com.velkora.player", false,
                       [](AppHandle&, fs::path, core::Settings)
                           -> boost::asio::awaitable<base::Result<std::shared_ptr<core::TorrentEngine>>> {
                         co_return base::Error("address in use").context("bind stream server");
                       }};
  auto assembled = assemble(context);
  ASSERT_TRUE(assembled.has_value());
  auto& app = *assembled->app;
  ASSERT_EQ(app.claim_instance().value(), true);
  ASSERT_TRUE(wiring::start_logging(app.state(), {"startup_window_test"}, std::nullopt).has_value());
  ::testing::internal::CaptureStderr();
  const int status = app.run({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  // Here context "bind stream server" wraps cause "address in use", printed as "bind stream
  // server: address in use".
  EXPECT_NE(err.find("velkora_player_lib: torrent engine failed to start: bind stream server\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: bind stream server: address in use"),
            std::string::npos) << err;
  // Set-up stopped before the main window was made.
  EXPECT_FALSE(app.has_window("main"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace app
