// run, setup_app, on_run_event and on_second_instance.
#include "app/startup/startup.hpp"

#include <cstdio>
#include <future>

#include "app/app_state.hpp"
#include "app/logging/start_logging.hpp"
#include "app/startup/dispatcher.hpp"
#include "app/startup/menu.hpp"
#include "app/startup/wiring.hpp"
#include "app/velkora/token_store.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "manifest/manifest.hpp"

namespace app {

namespace {

// Log target for this file's start-up, engine-failure, restart and second-instance messages.
constexpr std::string_view kTarget = "velkora_player_lib";

// The running shell as the commands see it. Lives as long as the application.
class ShellHandle final : public AppHandle {
 public:
  // Must run before any override is used, because each one dereferences app_, which starts null.
  // assemble binds it right after the shell is built, before run starts the loop.
  void bind(shell::Application* app) { app_ = app; }
  shell::StateRegistry& state() override { return app_->state(); }
  boost::asio::any_io_executor executor() override { return app_->executor(); }
  shell::EventSink& events() override { return app_->events(); }
  void exit(int code) override { app_->exit(code); }

 private:
  shell::Application* app_ = nullptr;
};

// Writes what failed and the cause's alternate text to stderr, and gives status 101, the same
// status run returns when logging cannot start.
int fail_start(std::string_view what, const base::Error& cause) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), cause.alternate().c_str());
  return 101;
}

}  // namespace

shell::WindowSpec main_window_spec() {
  return shell::WindowSpec{"main", "index.html", "Velkora-Player", 1280, 800, 900, 600, true};
}

base::Result<void> setup_app(AppHandle& handle, shell::Application& app, const SetupContext& context) {
  namespace log = base::log;
  // Steps 1-6: settings loaded (or first written), the level applied unless pinned, the engine
  // folder made, where everything is logged.
  const auto reloader = app.state().get<logging::LogReloader>();
  // A reloader already managed by the shell is passed on. Without one, an empty reloader is built
  // so settling still proceeds.
  auto settled = logging::settle_settings(context.runtime_dir, context.pinned,
                                          reloader ? *reloader : logging::LogReloader({}));
  const auto& settings_path = settled.settings_path;
  auto& settings = settled.settings;
  const auto engine_dir = context.runtime_dir / std::string(logging::kEngineFolderName);

  // The window waits for the engine: block on its start, which runs on the async runtime.
  using Started = base::Result<std::shared_ptr<core::TorrentEngine>>;
  // The promise is shared by the coroutine and its completion handler, so it lives as long as
  // either needs it. The calling thread then blocks on the future until the start finishes on the
  // executor.
  auto promise = std::make_shared<std::promise<Started>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(
      handle.executor(),
      [&handle, promise, engine_dir, settings, start = context.start_engine]() -> boost::asio::awaitable<void> {
        // A starter given in the context replaces wiring::start_engine; both are awaited with the
        // same folder and settings.
        if (start) promise->set_value(co_await start(handle, engine_dir, settings));
        else promise->set_value(co_await wiring::start_engine(handle, engine_dir, settings));
      },
      [promise](std::exception_ptr failure) {
        // A normal finish has already set the value. Only an escaped exception reaches the promise
        // here, as an error built from its what() text.
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          promise->set_value(base::Error(e.what()));
        }
      });
  Started engine = future.get();
  if (!engine) {
    log::error(kTarget, fmt::format("torrent engine failed to start: {}", engine.error().message()));
    return std::move(engine).error();
  }

  // State is managed only after the engine has started, so a failed start leaves nothing
  // registered. Player state and log events are wired after it because they go through this state.
  auto state = std::make_shared<AppState>();
  state->settings_path = settings_path;
  state->engine = std::move(*engine);
  state->settings = std::move(settings);
  app.state().manage(std::move(state));
  wiring::manage_player_state(handle, app.event_sink());
  wiring::attach_log_events(handle, app.event_sink());

  // The menu is built, then the window "main" is created, then the menu is set on that window. The
  // first failure is returned and the later steps are skipped.
  auto menu = menu::build();
  if (!menu) return std::move(menu).error();
  if (auto made = app.create_window(main_window_spec()); !made) return made;
  return app.set_menu("main", *menu);
}

void on_run_event(AppHandle& handle, shell::RunEvent event) {
  // Only the exit event acts, by stopping the players; every other run event is ignored.
  if (event == shell::RunEvent::exit) wiring::shutdown_players(handle);
}

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  base::log::info(kTarget, "second instance launched \u2014 focusing existing main window");
  app.focus_window("main");
}

// The handle starts unbound and is shared by the set-up, invoke and run callbacks. The dispatcher
// is built once and shared by the invoke handler and the name check.
base::Result<Assembly> assemble(const SetupContext& context, std::function<void(shell::Application&)> after_setup) {
  auto handle = std::make_shared<ShellHandle>();
  auto dispatcher = std::make_shared<const Dispatcher>(make_dispatcher());
  shell::Builder builder;
  builder.single_instance([](shell::Application& app, std::vector<std::string> a, std::string cwd) {
           on_second_instance(app, a, cwd);
         })
      .plugin(shell::make_dialog_plugin())
      .plugin(shell::make_process_plugin())
      .manage(std::make_shared<velkora::TokenStore>())
      .on_menu_event([](shell::Application& app, std::string_view id) { menu::on_menu_event(app.events(), id); })
      .setup([handle, context, after_setup](shell::Application& app) -> base::Result<void> {
        // after_setup runs only when set-up succeeded, and the set-up result is returned unchanged
        // either way.
        auto done = setup_app(*handle, app, context);
        if (done && after_setup) after_setup(app);
        return done;
      })
      .invoke_handler(
          [handle, dispatcher](shell::Application&, shell::InvokeRequest& request) {
            return dispatcher->handle_invoke(*handle, request);
          },
          [dispatcher](std::string_view name) { return dispatcher->knows(name); });

  auto built = builder.build(manifest::identity(), manifest::capability());
  if (!built) return std::move(built).error();
  // Bound only after a successful build, so the handle points at the application that the Assembly
  // owns.
  handle->bind(built->get());
  return Assembly{std::move(*built), handle};
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto level = wiring::choose_log_level(args, base::process_env);
  const auto executable = base::fs::executable_path();
  const auto runtime_dir = wiring::choose_runtime_dir(executable, base::process_env);

  // This context has no engine starter, so set-up uses the real engine.
  auto assembled = assemble(SetupContext{runtime_dir, level.pinned});
  if (!assembled) return fail_start("error while building application", assembled.error());
  auto& app = *assembled->app;
  auto handle = assembled->handle;

  // Decide about a second launch before "console.log" is opened: a second launch hands over
  // to the running instance and leaves that instance's log alone.
  auto claimed = app.claim_instance();
  if (!claimed) return fail_start("error while building application", claimed.error());
  // A false claim means the launch was handed to the running instance, so this process ends with
  // status 0 and never opens its own log.
  if (!*claimed) return 0;

  if (auto logging = wiring::start_logging(app.state(), args, executable); !logging) {
    std::fprintf(stderr, "%s\n", logging.error().alternate().c_str());  // names the failure itself
    return 101;
  }
  shell::route_glib_logs();

  // run blocks until the loop ends. The restart flag is read before the application is destroyed
  // below.
  const int status = app.run([handle](shell::Application&, shell::RunEvent event) { on_run_event(*handle, event); });
  const bool restart = app.restart_requested();
  // Gone before a restart: the application gives up its name on the bus, so the new start is
  // the running instance instead of handing over to this ending one.
  assembled->app.reset();
  if (restart) {
    const auto error = shell::exec_self(args);
    // Reached only when exec_self comes back with an error. The error is logged and the loop's
    // status is still returned.
    base::log::error(kTarget, "restart failed", {base::log::plain("error", error.message())});
  }
  return status;
}

}  // namespace app
