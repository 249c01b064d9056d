// Start-up's logging and settings steps as functions the entry point calls: choose the level
// and the runtime directory, open "console.log", install the pipeline; later, once the window
// shell is ready, load (or first write) "settings.json" and apply its log level.
// The window, the engine and the commands are the shell's and the start-up's.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/logging/pipeline.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "core/settings/settings.hpp"

namespace app::logging {

struct StartInputs {
  std::vector<std::string> args;  // all process arguments, the program path included
  base::EnvLookup env = base::process_env;
  std::optional<std::filesystem::path> executable = base::fs::executable_path();
  std::function<void(std::string_view)> stderr_writer;  // default: file descriptor 2
  Clock clock;                                           // default: the system clock
};

struct Logging {
  std::shared_ptr<LogCapture> capture;
  std::shared_ptr<LogPipeline> pipeline;
  LogReloader reloader;
  bool pinned = false;
  std::filesystem::path runtime_dir;
  std::filesystem::path log_file;  // "console.log" in the runtime directory (may not exist)
};

// Chooses the directive and the runtime directory, creates that directory (mode 0700 for
// folders it makes; failures ignored), opens "console.log", installs the pipeline and logs
// INFO "logging to file". Fails only when a pipeline is installed already.
base::Result<Logging> start_logging(const StartInputs& inputs);

// The folder of the engine's state inside the runtime directory.
inline constexpr std::string_view kEngineFolderName = "torvex";

struct SettledSettings {
  std::filesystem::path settings_path;
  core::Settings settings;
};

// Loads "settings.json" from the runtime directory (defaults when missing or invalid), applies
// its log_level unless pinned, writes the file when it does not exist yet (an existing one,
// valid or not, is left alone), creates the engine folder and logs where everything is.
SettledSettings settle_settings(const std::filesystem::path& runtime_dir, bool pinned, const LogReloader& reloader);

}  // namespace app::logging
