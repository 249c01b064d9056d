// The command-line entry used until the window arrives: sets up logging and the settings file
// as start-up does, says where everything is, and exits.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/logging/start_logging.hpp"
#include "base/version.hpp"

int main(int argc, char** argv) {
  app::logging::StartInputs inputs;
  inputs.args.assign(argv, argv + argc);
  auto logging = app::logging::start_logging(inputs);
  if (!logging) {
    fmt::print(stderr, "{}\n", logging.error().alternate());
    return 101;
  }
  const auto settled = app::logging::settle_settings(logging->runtime_dir, logging->pinned, logging->reloader);
  fmt::print("Velkora Player {}\n", base::kVersion);
  fmt::print("runtime directory: {}\n", logging->runtime_dir.string());
  fmt::print("settings file:     {}\n", settled.settings_path.string());
  fmt::print("log file:          {}\n", logging->log_file.string());
  fmt::print("engine folder:     {}\n", (logging->runtime_dir / app::logging::kEngineFolderName).string());
  fmt::print("download folder:   {}\n", settled.settings.download_dir.string());
  return 0;
}
