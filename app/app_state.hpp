// The state most commands receive: where the settings live, the settings in force and the one
// torrent engine. Made once by the set-up hook and never replaced.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/settings/settings.hpp"

namespace core {
class TorrentEngine;
}

namespace app {

struct AppState {
  std::filesystem::path settings_path;
  std::shared_ptr<core::TorrentEngine> engine;

  // The settings in force. Hold the mutex for one short step; never across a network wait,
  // another lock or an event send.
  std::mutex settings_mutex;
  core::Settings settings;

  // Serialises every writer of "settings.json" (validate, save, swap in), so two saves can
  // neither interleave nor leave the file and memory disagreeing. Taken before settings_mutex.
  std::mutex settings_write_mutex;

  core::Settings settings_copy() {
    std::lock_guard lock(settings_mutex);
    return settings;
  }
};

}  // namespace app
