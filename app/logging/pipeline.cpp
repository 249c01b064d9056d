/*
 * Puts the filter in front of the outputs. base::log asks enabled first and hands accepted events
 * to write, which formats the line and writes it to each output in turn. install_pipeline
 * registers the sink, LogReloader swaps in a new filter later, and forward sends records from
 * other systems down the same path.
 */
#include "app/logging/pipeline.hpp"

#include <cerrno>
#include <unistd.h>

#include "app/logging/targets.hpp"

namespace app::logging {
namespace {

// Retries after EINTR and stops silently on any other failure, which can leave part of a line
// written.
void write_stderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LogPipeline::LogPipeline(std::shared_ptr<ReloadableFilter> filter, Outputs outputs)
    : filter_(std::move(filter)), outputs_(std::move(outputs)) {
  if (!outputs_.stderr_writer) outputs_.stderr_writer = write_stderr;
  if (!outputs_.clock) outputs_.clock = [] { return std::chrono::system_clock::now(); };
}

bool LogPipeline::enabled(base::log::Level level, std::string_view target) const {
  return filter_->enabled(level, target);
}

void LogPipeline::write(const base::log::Event& event) {
  // The time is read once so all three outputs carry the same timestamp.
  const auto now = outputs_.clock();
  const std::string line = format_line(event, now, false);
  // Only standard error gets the coloured form; the capture and the file always get plain text.
  outputs_.stderr_writer(outputs_.colour ? format_line(event, now, true) : line);
  if (outputs_.capture) outputs_.capture->write(line);
  // A failed file write loses this line from the file only.
  if (outputs_.file) (void)outputs_.file->write(line);
}

base::Result<void> install_pipeline(std::shared_ptr<LogPipeline> pipeline) {
  // install returns the sink it replaced. If that sink was a LogPipeline it is put back, so the
  // first pipeline stays in force.
  auto previous = base::log::install(pipeline);
  if (std::dynamic_pointer_cast<LogPipeline>(previous)) {
    base::log::install(previous);
    return base::Error("a log pipeline is already installed").context("failed to set global default subscriber");
  }
  return base::ok();
}

void LogReloader::operator()(std::string_view level) const {
  const std::string directive = level_to_filter(level);
  auto filter = filter_.lock();
  if (!filter) {
    base::log::warn(targets::kApp, "failed to reload log filter",
                    {base::log::plain("error", "the log pipeline no longer exists")});
    return;
  }
  // Problems are not collected here; events already in flight finish under the old filter.
  filter->replace(LogFilter::parse(directive));
  // Logged after the swap, so this message is judged by the new filter.
  base::log::info(targets::kApp, "log level changed",
                  {base::log::quoted("level", level), base::log::plain("directive", directive)});
}

void forward(base::log::Level level, std::string_view target, std::string_view message) {
  // Checks the filter before emit, so rejected records are never formatted.
  if (base::log::enabled(level, target)) base::log::emit(level, target, message);
}

}  // namespace app::logging
