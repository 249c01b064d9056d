// The player registry and its per-torrent running counts.

#include "app/playback/player_sessions.hpp"

namespace app {

void PlayerSessions::insert(std::uint64_t torrent_id, std::unique_ptr<player::PlayerControl> control) {
  // The id is read before `control` is moved into the slot and before the lock is taken.
  const std::uint64_t id = control->session_id();
  // Declared before the lock, so a replaced player is destroyed only after the lock is released.
  std::unique_ptr<player::PlayerControl> replaced;
  std::lock_guard lock(mutex_);
  auto& slot = players_[id];
  replaced = std::move(slot);
  slot = std::move(control);
  // Only an empty slot counts, so re-inserting a running id does not count the torrent twice.
  if (!replaced) ++running_on_torrent_[torrent_id];
}

PlayerSessions::Ended PlayerSessions::end(std::uint64_t session_id, std::uint64_t torrent_id) {
  Ended ended;
  std::lock_guard lock(mutex_);
  if (auto it = players_.find(session_id); it != players_.end()) {
    ended.control = std::move(it->second);
    players_.erase(it);
  }
  // The count drops even when take_all already took the entry; with two players on torrent 7, the
  // first end leaves 1 and is not last, the second erases it.
  if (auto it = running_on_torrent_.find(torrent_id); it != running_on_torrent_.end()) {
    if (--it->second == 0) running_on_torrent_.erase(it);
    else ended.last_on_torrent = false;
  }
  return ended;
}

std::vector<std::unique_ptr<player::PlayerControl>> PlayerSessions::take_all() {
  std::vector<std::unique_ptr<player::PlayerControl>> taken;
  std::lock_guard lock(mutex_);
  taken.reserve(players_.size());
  for (auto& [id, control] : players_) taken.push_back(std::move(control));
  players_.clear();
  return taken;
}

std::size_t PlayerSessions::size() const {
  std::lock_guard lock(mutex_);
  return players_.size();
}

}  // namespace app
