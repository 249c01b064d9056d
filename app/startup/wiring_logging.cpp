// Wiring of the log pipeline: choices before the single-instance decision, the pipeline after
// it, the capture's page events and the two log commands.
#include "app/logging/log_capture.hpp"
#include "app/logging/start_logging.hpp"
#include "app/logging/startup_choices.hpp"
#include "app/startup/dispatcher.hpp"
#include "app/startup/wiring.hpp"

namespace app::wiring {

// Forwards to the logging module and copies its directive and pinned flag into this header's own
// struct, so callers do not need the logging headers.
LogLevelChoice choose_log_level(const std::vector<std::string>& args, const base::EnvLookup& env) {
  auto choice = logging::choose_log_level(args, env);
  return {std::move(choice.directive), choice.pinned};
}

std::filesystem::path choose_runtime_dir(const std::optional<std::filesystem::path>& executable,
                                         const base::EnvLookup& env) {
  return logging::choose_runtime_dir(executable, env);
}

base::Result<void> start_logging(shell::StateRegistry& state, const std::vector<std::string>& args,
                                 std::optional<std::filesystem::path> executable) {
  logging::StartInputs inputs;
  inputs.args = args;
  inputs.executable = std::move(executable);
  auto started = logging::start_logging(inputs);
  // On failure nothing is registered, so later calls to reload_log_level and attach_log_events
  // find no state and do nothing.
  if (!started) return std::move(started).error();
  state.manage(started->capture);
  // The reloader is wrapped in a shared_ptr so it can be registered as managed state and looked up
  // by type in reload_log_level.
  state.manage(std::make_shared<logging::LogReloader>(started->reloader));
  // The pipeline stays installed for the life of the process.
  static std::shared_ptr<logging::LogPipeline> keep;
  keep = started->pipeline;
  return base::ok();
}

void reload_log_level(AppHandle& app, std::string_view level) {
  if (auto reloader = app.state().get<logging::LogReloader>()) (*reloader)(level);
}

void attach_log_events(AppHandle& app, std::shared_ptr<shell::EventSink> sink) {
  if (auto capture = app.state().get<logging::LogCapture>()) capture->set_event_sink(std::move(sink));
}

void attach_log_commands(Dispatcher& d) {
  d.attach("get_log_history", SyncBody([](AppHandle& app, const Args&) -> CommandResult {
             // When no LogCapture is registered because logging never started, the command returns
             // the lookup's error, not an empty history.
             auto capture = managed<logging::LogCapture>(app, "state", "get_log_history");
             if (!capture) return std::move(capture).error();
             return nlohmann::ordered_json(logging::get_log_history(**capture));
           }));
  d.attach("clear_log_history", SyncBody([](AppHandle& app, const Args&) -> CommandResult {
             auto capture = managed<logging::LogCapture>(app, "state", "clear_log_history");
             if (!capture) return std::move(capture).error();
             return nlohmann::ordered_json(logging::clear_log_history(**capture));
           }));
}

}  // namespace app::wiring
