// The bodies of the eight torrent commands: each calls the engine and answers the page's JSON
// (records in their fixed key order) or an error whose outermost message the page shows.
// Decoding arguments and running the task are the dispatcher's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/torrent/torrent_engine.hpp"

namespace core {

// The bytes of the service's ".torrent" file for a service torrent id.
using TorrentBytesFetcher =
    std::function<boost::asio::awaitable<base::Result<std::vector<char>>>(std::string service_id)>;

using CommandReply = base::Result<nlohmann::ordered_json>;

boost::asio::awaitable<CommandReply> prepare_torrent(TorrentEngine& engine, const TorrentBytesFetcher& fetch,
                                                     std::string service_id);
boost::asio::awaitable<CommandReply> list_torrents(TorrentEngine& engine);
boost::asio::awaitable<CommandReply> torrent_stats(TorrentEngine& engine, TorrentId id);
boost::asio::awaitable<CommandReply> list_torrent_files(TorrentEngine& engine, TorrentId id);
boost::asio::awaitable<CommandReply> pause_torrent(TorrentEngine& engine, TorrentId id);
boost::asio::awaitable<CommandReply> resume_torrent(TorrentEngine& engine, TorrentId id);
boost::asio::awaitable<CommandReply> remove_torrent(TorrentEngine& engine, TorrentId id, bool delete_files);
// Clears what the engine downloaded, in the folder the engine runs with.
boost::asio::awaitable<CommandReply> clear_downloads(TorrentEngine& engine);

}  // namespace core
