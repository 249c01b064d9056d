// The running players: session id to the player's control, and how many players are still
// running on each torrent. Guarded by its own mutex; never held while a player starts or is
// killed, nor while an event is sent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "player-mpv/player.hpp"

namespace app {

class PlayerSessions {
 public:
  // A player has started on `torrent_id`. An older entry under the same id is replaced.
  void insert(std::uint64_t torrent_id, std::unique_ptr<player::PlayerControl> control);

  struct Ended {
    std::unique_ptr<player::PlayerControl> control;  // null when shutdown had taken it already
    bool last_on_torrent = true;                     // no other player of the torrent still runs
  };
  // The player of `session_id` on `torrent_id` has ended: its entry leaves (if still there)
  // and it no longer counts as running on the torrent.
  Ended end(std::uint64_t session_id, std::uint64_t torrent_id);

  // Takes every entry out, by ascending session id. The players keep counting as running on
  // their torrents until each one's end is reported.
  std::vector<std::unique_ptr<player::PlayerControl>> take_all();

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::unique_ptr<player::PlayerControl>> players_;
  std::map<std::uint64_t, std::size_t> running_on_torrent_;
};

}  // namespace app
