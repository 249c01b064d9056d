// The process's log pipeline: the reloadable filter in front of three outputs (standard error,
// the capture, the log file), installed as the base::log sink; the reload callable; and the
// one entry for records of other logging systems (GLib, engine alerts, mpv's lines).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/logging/file_logger.hpp"
#include "app/logging/line_format.hpp"
#include "app/logging/log_capture.hpp"
#include "app/logging/log_filter.hpp"
#include "base/log.hpp"

namespace app::logging {

struct Outputs {
  // Receives each line meant for standard error; the default writes to file descriptor 2.
  std::function<void(std::string_view)> stderr_writer;
  bool colour = true;                     // colour the level word on standard error
  std::shared_ptr<LogCapture> capture;    // may be null
  std::shared_ptr<FileLogger> file;       // null when "console.log" could not be created
  Clock clock;                            // the default is the system clock
};

class LogPipeline final : public base::log::Sink {
 public:
  LogPipeline(std::shared_ptr<ReloadableFilter> filter, Outputs outputs);

  bool enabled(base::log::Level level, std::string_view target) const override;
  // Formats the event and writes it to standard error, then the capture, then the file.
  void write(const base::log::Event& event) override;

  const std::shared_ptr<ReloadableFilter>& filter() const { return filter_; }

 private:
  std::shared_ptr<ReloadableFilter> filter_;
  Outputs outputs_;
};

// Installs `pipeline` as the process's sink. Fails with "failed to set global default
// subscriber" when a LogPipeline is installed already (that one stays).
base::Result<void> install_pipeline(std::shared_ptr<LogPipeline> pipeline);

// Re-levels the installed filter by level name (level_to_filter). Holds the filter weakly:
// once the pipeline is gone, a call logs WARN "failed to reload log filter".
class LogReloader {
 public:
  explicit LogReloader(std::weak_ptr<ReloadableFilter> filter) : filter_(std::move(filter)) {}
  void operator()(std::string_view level) const;

 private:
  std::weak_ptr<ReloadableFilter> filter_;
};

// The entry for records that other logging systems hand us: GLib messages (target
// targets::kWindow, sub-target the log domain), engine alerts (targets::kEngine), mpv's lines.
// Filtered like our own events.
void forward(base::log::Level level, std::string_view target, std::string_view message);

}  // namespace app::logging
