// The playback commands: play one file of a torrent in mpv, stop all players, and what
// happens when a player ends (the session leaves, the torrent keeps seeding or leaves the
// engine, the page hears of it). The player itself is player-mpv's; the engine is behind
// PlaybackTorrents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/playback/playback_torrents.hpp"
#include "app/playback/player_sessions.hpp"
#include "base/error.hpp"
#include "shell/event_sink.hpp"

namespace app {

// What the playback commands use. Made once at set-up and shared. A player's exit callback
// holds it weakly: once the context is gone, late exits do nothing. Destroy it before the
// runtime's io_context, since exit callbacks start tasks on `runtime`.
struct PlaybackContext {
  std::shared_ptr<AppState> state;               // settings: buffer, mpv path, skip and seeding flags
  std::shared_ptr<PlaybackTorrents> torrents;
  std::shared_ptr<PlayerSessions> sessions;
  std::shared_ptr<shell::EventSink> events;      // "player-started", "player-exited"
  boost::asio::any_io_executor runtime;          // where removal and chapter-skip tasks run
};

// Command start_playback {id, fileIndex}: checks the file, starts mpv on its stream URL.
// Replies with the new player session's id.
boost::asio::awaitable<base::Result<nlohmann::json>> start_playback(std::shared_ptr<PlaybackContext> ctx,
                                                                    std::uint64_t id, std::uint64_t file_index);

// Command cancel_playback: logs "cancel_playback", stops every player. Replies null.
base::Result<nlohmann::json> cancel_playback(const PlaybackContext& ctx);

// Command kill_all_players: stops every player. Replies null.
base::Result<nlohmann::json> kill_all_players(const PlaybackContext& ctx);

// Starts mpv on file `file_index` of torrent `torrent_id`, registers the session, sends
// "player-started" and, when the setting is on, starts chapter skipping. The session id.
base::Result<std::uint64_t> spawn_player(const std::shared_ptr<PlaybackContext>& ctx, std::uint64_t torrent_id,
                                         std::uint64_t file_index, const std::string& filename);

// Takes every session out and kills its player; each player's exit is then reported as
// usual. Called by the commands above, by force_exit and when the event loop ends.
void shutdown_all_players(const PlaybackContext& ctx);

}  // namespace app
