// Start-up, set-up and shutdown: `run` prepares logging and the runtime directory and hands the
// shell its plugins, state, handlers and manifest; `setup_app` runs once the loop is ready;
// `on_run_event` and `on_second_instance` act later.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/app_handle.hpp"
#include "core/settings/settings.hpp"
#include "shell/application.hpp"

namespace core {
class TorrentEngine;
}

namespace app {

// The process entry's whole work; the process's exit status.
int run(int argc, char** argv);

// Starts the engine in its folder with the settings (wiring::start_engine in the program).
using EngineStarter = std::function<boost::asio::awaitable<base::Result<std::shared_ptr<core::TorrentEngine>>>(
    AppHandle&, std::filesystem::path engine_dir, core::Settings settings)>;

struct SetupContext {
  std::filesystem::path runtime_dir;
  bool pinned = false;
  EngineStarter start_engine;  // empty: the real engine
};

base::Result<void> setup_app(AppHandle& handle, shell::Application& app, const SetupContext& context);

void on_run_event(AppHandle& handle, shell::RunEvent event);

void on_second_instance(shell::Application& app, const std::vector<std::string>& args, const std::string& cwd);

// The shell application with every plugin, handler and the set-up hook wired; `after_setup`
// runs once set-up has succeeded (tests drive the window from there).
struct Assembly {
  std::unique_ptr<shell::Application> app;
  std::shared_ptr<AppHandle> handle;
};
base::Result<Assembly> assemble(const SetupContext& context,
                                std::function<void(shell::Application&)> after_setup = {});

// The window "main".
shell::WindowSpec main_window_spec();

}  // namespace app
