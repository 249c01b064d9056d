// The .torrent download: the file of one service torrent id, fetched without credentials and
// capped in size, and saving it atomically where the user chose. Parsing the bytes is the
// engine's business.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "app/velkora/client.hpp"
#include "base/error.hpp"

namespace app::velkora {

inline constexpr std::size_t kMaxTorrentFileBytes = std::size_t{64} << 20;

// GET <base>/torrents/<id>.torrent, the id percent-encoded as one path segment. A reply that
// is not 2xx fails without its body being read.
boost::asio::awaitable<base::Result<std::vector<char>>> download_torrent_bytes(const Client& client, std::string id);

// Whether `dest` may be written: an absolute path that is not an existing directory.
base::Result<void> check_torrent_destination(const std::filesystem::path& dest);

// Creates the missing parent folders, then writes `bytes` to `dest` through a temporary file
// in the same folder (fsync, rename); on failure the temporary file is removed.
base::Result<void> save_torrent_file(const std::filesystem::path& dest, std::span<const char> bytes);

}  // namespace app::velkora
