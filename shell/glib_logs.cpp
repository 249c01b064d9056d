// GLib's and GTK's own log messages, routed into our log with the target "gtk".
#include <glib.h>

#include <mutex>
#include <string_view>

#include "base/log.hpp"
#include "shell/application.hpp"

namespace shell {

namespace {

constexpr std::string_view kTarget = "gtk";

// Bits are tested from most to least severe, so a record carrying several level bits gets the
// highest; DEBUG and anything unlisted become debug.
base::log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return base::log::Level::error;
  if (flags & G_LOG_LEVEL_WARNING) return base::log::Level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return base::log::Level::info;
  return base::log::Level::debug;
}

// Records filtered out by level still report HANDLED, so GLib does not print them itself. A
// negative field length means NUL-terminated text; otherwise the value is exactly that many bytes.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  const auto level = level_of(flags);
  if (!base::log::enabled(level, kTarget)) return G_LOG_WRITER_HANDLED;
  std::string_view message, domain;
  for (gsize i = 0; i < n; ++i) {
    const std::string_view key = fields[i].key;
    const auto* text = static_cast<const char*>(fields[i].value);
    const std::string_view value = fields[i].length < 0 ? std::string_view(text)
                                                        : std::string_view(text, static_cast<std::size_t>(fields[i].length));
    if (key == "MESSAGE") message = value;
    else if (key == "GLIB_DOMAIN") domain = value;
  }
  // A record without MESSAGE or GLIB_DOMAIN is logged with that part empty.
  base::log::emit(level, kTarget, message, {base::log::plain("domain", domain)});
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() {
  static std::once_flag once;
  // call_once lets any caller, on any thread, invoke route_glib_logs repeatedly while the writer
  // is installed only once.
  std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace shell
