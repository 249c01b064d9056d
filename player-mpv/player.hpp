// The player seen by the rest of the program: a kind of player that starts sessions
// (`Player`) and one running session that can be stopped (`PlayerControl`). Knows nothing of
// torrents, settings or the page; the mpv implementation is in mpv_process.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace player {

// One running player. Owned by one holder at a time; may move between threads.
class PlayerControl {
 public:
  virtual ~PlayerControl() = default;
  virtual std::uint64_t session_id() const = 0;
  // Stops the player at once. Does not wait for its end: the exit callback reports that.
  virtual void kill() = 0;
};

struct PlayerOptions {
  std::string mpv_path;           // as configured by the user; may be empty
  std::uint64_t buffer_bytes = 0;  // mpv's demuxer cache; 0 leaves mpv's cache options alone
};

struct PlayerSession {
  std::string ipc_path;
  std::uint64_t session_id = 0;
  std::uint32_t pid = 0;
  std::unique_ptr<PlayerControl> control;
};

// Called exactly once with the session id when the player has ended, on a thread of the
// player's own; dropped uncalled when `start` fails.
using ExitCallback = std::function<void(std::uint64_t session_id)>;

class Player {
 public:
  virtual ~Player() = default;
  virtual base::Result<PlayerSession> start(std::string_view url, std::string_view title,
                                            const PlayerOptions& options, ExitCallback on_exit) = 0;
  // The first line the player prints for "--version", or none.
  virtual std::optional<std::string> version(std::string_view configured_path) = 0;
};

// The process-wide session counter: 0 at program start, one id per session that gets one.
std::atomic<std::uint64_t>& session_counter();

// An mpv player drawing its ids from session_counter().
std::unique_ptr<Player> default_player();

}  // namespace player
