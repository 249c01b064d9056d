// The mpv implementation of Player: locates mpv, starts it on a stream URL with an IPC
// socket, forwards its output to the log, reports its end once, kills it through a pidfd.
// The command line and IPC folder are in mpv_command_line.hpp; the search in mpv_locate.hpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "player-mpv/child_process.hpp"
#include "player-mpv/player.hpp"

namespace player {

class MpvProcessControl final : public PlayerControl {
 public:
  // A control without a process handle (pid 0) does nothing on kill.
  MpvProcessControl(std::uint64_t session_id, std::uint32_t pid, std::shared_ptr<const UniqueFd> pidfd)
      : session_id_(session_id), pid_(pid), pidfd_(std::move(pidfd)) {}

  std::uint64_t session_id() const override { return session_id_; }
  std::uint32_t pid() const { return pid_; }
  void kill() override;

 private:
  std::uint64_t session_id_;
  std::uint32_t pid_;
  std::shared_ptr<const UniqueFd> pidfd_;
};

class MpvProcessPlayer final : public Player {
 public:
  // Session ids come from `counter` (tests hand in their own).
  explicit MpvProcessPlayer(std::atomic<std::uint64_t>& counter = session_counter()) : counter_(counter) {}

  base::Result<PlayerSession> start(std::string_view url, std::string_view title, const PlayerOptions& options,
                                    ExitCallback on_exit) override;
  std::optional<std::string> version(std::string_view configured_path) override;

 private:
  std::atomic<std::uint64_t>& counter_;
};

// Starts mpv at `program` for session `session_id` and its three threads (two output
// forwarders, the waiter that calls `on_exit`).
base::Result<PlayerSession> spawn_mpv_process(const std::filesystem::path& program, std::uint64_t session_id,
                                              std::string_view url, std::string_view title,
                                              const std::string& ipc_path, std::uint64_t buffer_bytes,
                                              ExitCallback on_exit);

// The first line mpv prints for "--version" (standard output, else standard error), trimmed.
// mpv reads nothing from us; after `limit` it is killed and the answer is none.
std::optional<std::string> detect_mpv_version(std::string_view configured_path,
                                              std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace player
