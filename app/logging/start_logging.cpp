/*
 * Runs the logging steps of start-up in order: pick the directive, build the filter, pick and
 * create the runtime directory, open the log file, install the pipeline, then log what was chosen.
 * settle_settings runs later, using the runtime directory, the pinned flag and the reloader
 * returned in Logging.
 */
#include "app/logging/start_logging.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/logging/startup_choices.hpp"
#include "app/logging/targets.hpp"

namespace app::logging {

namespace log = base::log;

base::Result<Logging> start_logging(const StartInputs& inputs) {
  auto capture = LogCapture::create();
  const auto choice = choose_log_level(inputs.args, inputs.env);
  std::vector<std::string> problems;
  // Parse problems are only gathered here. They are logged once the pipeline is installed, so they
  // reach every output.
  auto filter = std::make_shared<ReloadableFilter>(LogFilter::parse(choice.directive, &problems));

  const auto runtime_dir = choose_runtime_dir(inputs.executable, inputs.env);
  (void)base::fs::create_directories(runtime_dir, 0700);
  const auto log_file = runtime_dir / "console.log";
  // May be null; the pipeline then writes no file.
  auto file = FileLogger::create(log_file);

  auto pipeline = std::make_shared<LogPipeline>(
      filter, Outputs{inputs.stderr_writer, stderr_colour(inputs.env), capture, std::move(file), inputs.clock});
  // By this point "console.log" has already been opened and emptied, even if installing fails.
  if (auto installed = install_pipeline(pipeline); !installed) return std::move(installed).error();

  for (const auto& problem : problems) {
    log::warn(targets::kApp, "ignored part of the log filter directive", {log::plain("problem", problem)});
  }
  log::info(targets::kApp, "logging to file", {log::plain("path", log_file)});
  return Logging{std::move(capture), std::move(pipeline), LogReloader(filter), choice.pinned, runtime_dir, log_file};
}

SettledSettings settle_settings(const std::filesystem::path& runtime_dir, bool pinned, const LogReloader& reloader) {
  (void)base::fs::create_directories(runtime_dir, 0700);
  SettledSettings out{runtime_dir / "settings.json", {}};
  out.settings = core::Settings::load_or_default(out.settings_path);
  // A level pinned by --log-level or VORC_LOG wins over the saved one. Otherwise the saved
  // log_level goes through level_to_filter, so an unknown name becomes "info".
  if (pinned) log::info(targets::kApp, "log level pinned by --log-level / VORC_LOG override");
  else reloader(out.settings.log_level);

  struct stat st {};
  // Any stat failure, not only a missing file, leads to a write attempt; an existing file is never
  // overwritten here.
  if (::stat(out.settings_path.c_str(), &st) != 0) {
    if (auto saved = out.settings.save(out.settings_path)) {
      log::info(targets::kApp, "wrote initial settings.json", {log::quoted("settings_path", out.settings_path)});
    } else {
      log::warn(targets::kApp, "failed to write initial settings.json",
                {log::quoted("settings_path", out.settings_path), log::plain("error", saved.error().message())});
    }
  }
  (void)base::fs::create_directories(runtime_dir / std::string(kEngineFolderName), 0700);
  log::info(targets::kApp, "runtime directory chosen",
            {log::quoted("runtime_dir", runtime_dir), log::quoted("settings_path", out.settings_path)});
  return out;
}

}  // namespace app::logging
