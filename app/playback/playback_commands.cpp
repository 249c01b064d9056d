// Playback command bodies, the exit callback and the torrent removal after a player's end.

#include "app/playback/playback_commands.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/async.hpp"
#include "base/log.hpp"
#include "player-mpv/chapter_skip.hpp"
#include "player-mpv/player.hpp"

namespace app {

namespace asio = boost::asio;
namespace log = base::log;
using nlohmann::json;

// Target used by every log line in this file.
constexpr std::string_view kTarget = "velkora_player_lib::commands";

namespace {

// Holds a player's exit report back until its start has been registered and announced, so
// that a player ending at once still leaves no entry behind and "player-exited" follows
// "player-started".
class StartGate {
 public:
  // The flag is set under the lock and waiters are notified after it is released; notify_all wakes
  // every exit callback that is waiting.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Returns once the gate is open or the limit has passed. On a timeout the exit is still handled.
  void wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The payload is the session id as decimal text, which is also a valid JSON number. Without a sink
// nothing is sent.
void emit(const PlaybackContext& ctx, std::string_view event, std::uint64_t session_id) {
  if (ctx.events) ctx.events->emit_event(event, std::to_string(session_id));
}

// The torrents pointer is held by value, so it stays alive across the co_await. A failed removal
// is only logged.
asio::awaitable<void> remove_torrent_after_exit(std::shared_ptr<PlaybackTorrents> torrents, std::uint64_t torrent_id) {
  auto removed = co_await torrents->remove(torrent_id);
  if (!removed) {
    log::warn(kTarget, "failed to remove torrent on player exit",
              {log::plain("torrent_id", torrent_id), log::plain("error", removed.error().message())});
  }
}

// The session is ended first, so last_on_torrent reflects the players still running; with no
// registry this exit counts as the last. The seeding setting is checked first, then other players,
// and only then is the torrent removed. Without state the torrent is left alone, but the event is
// still sent.
void on_player_exit(const PlaybackContext& ctx, std::uint64_t torrent_id, std::uint64_t session_id) {
  bool last_on_torrent = true;
  if (ctx.sessions) last_on_torrent = ctx.sessions->end(session_id, torrent_id).last_on_torrent;
  if (ctx.state) {
    bool keep_seeding = true;
    {
      std::lock_guard lock(ctx.state->settings_mutex);
      keep_seeding = ctx.state->settings.continue_seeding_after_playback;
    }
    if (keep_seeding) {
      log::info(kTarget, "keeping torrent seeding after player exit", {log::plain("torrent_id", torrent_id)});
    } else if (!last_on_torrent) {
      log::info(kTarget, "keeping torrent for its other players", {log::plain("torrent_id", torrent_id)});
    } else if (ctx.torrents && ctx.runtime) {
      // The removal runs as a task on runtime; the exit callback does not wait for it.
      base::spawn(ctx.runtime, remove_torrent_after_exit(ctx.torrents, torrent_id), "remove torrent after player exit");
    }
  }
  emit(ctx, "player-exited", session_id);
}

struct PlaybackSettings {
  std::uint64_t buffer_bytes = 0;
  std::string mpv_path;
  bool skip_chapters = false;
};

PlaybackSettings read_playback_settings(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  // The size is widened to 64 bits before the multiply, so 5000 MB gives 5242880000 bytes without
  // wrapping at 32 bits.
  return {std::uint64_t{state.settings.buffer_size_mb} * 1048576u, state.settings.mpv_path,
          state.settings.auto_skip_intro_outro};
}

}  // namespace

// The stream URL is fetched before mpv starts, so a bad torrent or file index fails without
// starting a player. Settings are copied under their lock once.
base::Result<std::uint64_t> spawn_player(const std::shared_ptr<PlaybackContext>& ctx, std::uint64_t torrent_id,
                                         std::uint64_t file_index, const std::string& filename) {
  if (!ctx->state || !ctx->torrents) return base::Error("the application is not set up yet");
  auto url = ctx->torrents->stream_url(torrent_id, file_index);
  if (!url) return std::move(url).error();
  const PlaybackSettings settings = read_playback_settings(*ctx->state);
  log::info(kTarget, "spawn_player: handing off to mpv",
            {log::plain("torrent_id", torrent_id), log::plain("file_index", file_index),
             log::plain("filename", filename), log::plain("url", *url), log::plain("buffer_bytes", settings.buffer_bytes),
             log::quoted("mpv_path", settings.mpv_path)});

  // The destructor opens the gate on every return path, including the error returns. Because it
  // runs after the session is registered and "player-started" is sent, a player that exits at once
  // waits for both.
  auto gate = std::make_shared<StartGate>();
  struct OpenOnReturn {
    std::shared_ptr<StartGate> gate;
    ~OpenOnReturn() { gate->open(); }
  } open_on_return{gate};
  // The context is captured weakly and the gate shared, so an exit after teardown only waits and
  // then does nothing.
  player::ExitCallback on_exit = [weak = std::weak_ptr<PlaybackContext>(ctx), torrent_id, gate](std::uint64_t id) {
    gate->wait(std::chrono::seconds(60));
    if (auto alive = weak.lock()) on_player_exit(*alive, torrent_id, id);
  };

  auto session = player::default_player()->start(*url, filename, {settings.mpv_path, settings.buffer_bytes},
                                                  std::move(on_exit));
  if (!session) return std::move(session).error();
  const std::uint64_t session_id = session->session_id;
  log::info(kTarget, "player started", {log::plain("session_id", session_id), log::plain("pid", session->pid)});
  // The session is registered before "player-started" is sent, so the exit handling finds it.
  if (ctx->sessions) ctx->sessions->insert(torrent_id, std::move(session->control));
  emit(*ctx, "player-started", session_id);
  // Chapter skipping needs the player's IPC path and an executor to run on.
  if (settings.skip_chapters && !session->ipc_path.empty() && ctx->runtime) {
    player::start_chapter_skip(ctx->runtime, session->ipc_path);
  }
  return session_id;
}

// The file list is fetched to check that the index exists and to get the file's name. If an index
// appears twice, the last entry is used.
asio::awaitable<base::Result<json>> start_playback(std::shared_ptr<PlaybackContext> ctx, std::uint64_t id,
                                                   std::uint64_t file_index) {
  if (!ctx->torrents) co_return base::Error("the application is not set up yet");
  auto files = co_await ctx->torrents->list_files(id);
  if (!files) co_return std::move(files).error();
  const PlaybackFile* file = nullptr;
  for (const auto& f : *files) {
    if (f.index == file_index) file = &f;
  }
  if (!file) co_return base::Error(fmt::format("file index {} not in torrent {}", file_index, id));
  auto session_id = spawn_player(ctx, id, file->index, file->name);
  if (!session_id) co_return std::move(session_id).error();
  co_return json(*session_id);
}

// take_all empties the registry first, so each control is killed once even if this is called
// again.
void shutdown_all_players(const PlaybackContext& ctx) {
  if (!ctx.sessions) return;
  for (auto& control : ctx.sessions->take_all()) {
    log::info(kTarget, "killing player on app exit", {log::plain("session_id", control->session_id())});
    control->kill();
  }
}

// Differs from kill_all_players only by the log line. Both reply with JSON null.
base::Result<json> cancel_playback(const PlaybackContext& ctx) {
  log::info(kTarget, "cancel_playback");
  shutdown_all_players(ctx);
  return json();
}

base::Result<json> kill_all_players(const PlaybackContext& ctx) {
  shutdown_all_players(ctx);
  return json();
}

}  // namespace app
