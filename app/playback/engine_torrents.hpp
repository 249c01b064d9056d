// The torrent engine as playback sees it: a torrent's files, a file's stream URL and removal
// with the files kept. One small adapter over core::TorrentEngine.
#pragma once

#include <memory>

#include "app/playback/playback_torrents.hpp"

namespace core {
class TorrentEngine;
}

namespace app {

std::shared_ptr<PlaybackTorrents> engine_torrents(std::shared_ptr<core::TorrentEngine> engine);

}  // namespace app
