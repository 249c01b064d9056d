// What playback needs of the torrent engine: a torrent's files, a file's stream URL, and
// removing a torrent with its files kept. The engine's adapter implements it; tests fake it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace app {

struct PlaybackFile {
  std::uint64_t index = 0;
  std::string name;  // the file's name as the page shows it; the player's title
};

class PlaybackTorrents {
 public:
  virtual ~PlaybackTorrents() = default;

  // The files of torrent `id`; the engine's error for an unknown or unresolved torrent
  // (e.g. "unknown torrent id {id}").
  virtual boost::asio::awaitable<base::Result<std::vector<PlaybackFile>>> list_files(std::uint64_t id) = 0;

  // The loopback URL that serves file `file_index` of torrent `id` ("…/stream/{id}/{file_index}").
  virtual base::Result<std::string> stream_url(std::uint64_t id, std::uint64_t file_index) = 0;

  // Takes torrent `id` out of the engine; its files stay on disk.
  virtual boost::asio::awaitable<base::Result<void>> remove(std::uint64_t id) = 0;
};

}  // namespace app
