// mpv start, its three threads, kill through the pidfd, and the bounded version probe.

#include "player-mpv/mpv_process.hpp"

#include <poll.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "player-mpv/mpv_command_line.hpp"
#include "player-mpv/mpv_locate.hpp"
#include "player-mpv/output_lines.hpp"
#include "player-mpv/text.hpp"

namespace player {

namespace log = base::log;
constexpr std::string_view kTarget = "zu_player_mpv";

std::atomic<std::uint64_t>& session_counter() {
  // The counter is shared by every MpvProcessPlayer built with the default argument and starts at
  // 0.
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::unique_ptr<Player> default_player() { return std::make_unique<MpvProcessPlayer>(); }

void MpvProcessControl::kill() {
  // Killing through the pidfd reaches the process that was started even if its pid number has
  // since been reused. A control with pid 0 or no pidfd does nothing.
  if (pid_ == 0 || !pidfd_) return;
  kill_child(*pidfd_);
}

namespace {

void wait_and_report(ChildProcess child, std::uint64_t session_id, ExitCallback on_exit) {
  // This blocks on the waiter thread until mpv ends. on_exit then runs once, whether the wait
  // succeeded or failed.
  auto status = wait_child(child.pid);
  if (status) {
    log::info(kTarget, "mpv exited",
              {log::plain("session_id", session_id), log::plain("status", describe_wait_status(*status))});
  } else {
    log::error(kTarget, "mpv wait failed",
               {log::plain("session_id", session_id), log::plain("error", status.error().message())});
  }
  try {
    on_exit(session_id);
  } catch (const std::exception& e) {
    // Escaping this thread would end the whole program.
    log::error(kTarget, "mpv exit callback failed",
               {log::plain("session_id", session_id), log::plain("error", e.what())});
  }
}

// Starts one forwarder; without a thread the pipe is closed and mpv's output on it is lost.
void start_forwarder(UniqueFd fd, log::Level level, std::uint64_t session_id) {
  try {
    // The raw descriptor moves into the thread, and forward_output closes it when the pipe ends.
    std::thread([fd = fd.release(), level] { forward_output(fd, level); }).detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "mpv output forwarder could not start",
              {log::plain("session_id", session_id), log::plain("error", e.what())});
  }
}

}  // namespace

base::Result<PlayerSession> spawn_mpv_process(const std::filesystem::path& program, std::uint64_t session_id,
                                              std::string_view url, std::string_view title,
                                              const std::string& ipc_path, std::uint64_t buffer_bytes,
                                              ExitCallback on_exit) {
  log::info(kTarget, "spawning mpv",
            {log::quoted("bin", program), log::plain("stream_url", url), log::plain("title", title),
             log::plain("ipc", ipc_path), log::plain("buffer_bytes", buffer_bytes)});
  auto child = spawn_child(program, mpv_arguments(program, url, title, ipc_path, buffer_bytes));
  if (!child) {
    return base::Error(fmt::format("failed to spawn mpv at {}: {}", log::debug_quote(program.string()),
                                   child.error().alternate()));
  }
  const auto pid = static_cast<std::uint32_t>(child->pid);
  // The shared pidfd is copied before `*child` is moved into the waiter, so the control keeps it
  // for kill.
  auto pidfd = child->pidfd;
  // Standard output is logged at info and standard error at warn.
  start_forwarder(std::move(child->out), log::Level::info, session_id);
  start_forwarder(std::move(child->err), log::Level::warn, session_id);
  try {
    std::thread(wait_and_report, std::move(*child), session_id, std::move(on_exit)).detach();
  } catch (const std::system_error& e) {
    // Nobody would ever reap or report this mpv: stop it and fail the start instead.
    kill_child(*pidfd);
    (void)wait_child(static_cast<pid_t>(pid));
    return base::Error(fmt::format("failed to start the mpv waiter: {}", e.what()));
  }
  PlayerSession session;
  session.ipc_path = ipc_path;
  session.session_id = session_id;
  session.pid = pid;
  session.control = std::make_unique<MpvProcessControl>(session_id, pid, std::move(pidfd));
  return session;
}

base::Result<PlayerSession> MpvProcessPlayer::start(std::string_view url, std::string_view title,
                                                    const PlayerOptions& options, ExitCallback on_exit) {
  auto program = locate_mpv(options.mpv_path);
  if (!program) return std::move(program).error();
  auto folder = private_ipc_folder();
  if (!folder) return std::move(folder).error();
  // fetch_add returns the old value, so the first session gets 0 and the next 1, even across
  // threads. A failed spawn still uses up its id, while a failed search or folder does not.
  const std::uint64_t session_id = counter_.fetch_add(1);
  // Each session gets its own socket name in the shared folder, so parallel sessions do not
  // collide.
  return spawn_mpv_process(*program, session_id, url, title, ipc_socket_path(*folder, session_id),
                           options.buffer_bytes, std::move(on_exit));
}

std::optional<std::string> MpvProcessPlayer::version(std::string_view configured_path) {
  return detect_mpv_version(configured_path);
}

namespace {

// What the version probe keeps of one pipe: the first 64 KiB; the rest is read and dropped.
struct Capture {
  static constexpr std::size_t kKeep = 64 * 1024;
  UniqueFd fd;
  std::string text;
  bool open() const { return static_cast<bool>(fd); }
  void read_some() {
    char buffer[8192];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // On EINTR the descriptor stays open for the next poll. End of stream (0) or any other error
    // closes it.
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      fd = UniqueFd();
      return;
    }
    // Only the first 64 KiB is kept. With 65000 bytes held and 8192 read, room is 536, so 536
    // bytes are appended and the rest dropped.
    const auto room = kKeep - std::min(kKeep, text.size());
    text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
};

// Runs `child` to its end, collecting its output; false when `limit` passed first.
bool collect_until_exit(ChildProcess& child, Capture& out, Capture& err, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  // The loop runs until the child has ended and both pipes reached their end, so output written
  // just before exit is still read.
  while (!exited || out.open() || err.open()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A negative fd makes poll skip that entry. The pidfd turns readable when the child ends.
    pollfd fds[3] = {{out.open() ? out.fd.get() : -1, POLLIN, 0},
                     {err.open() ? err.fd.get() : -1, POLLIN, 0},
                     {exited ? -1 : child.pidfd->get(), POLLIN, 0}};
    // `left` is truncated to whole milliseconds and is above zero here. Adding 1 lets poll wait up
    // to the deadline rather than wake just short of it.
    const int n = ::poll(fds, 3, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) return false;
    // A timeout or EINTR loops back to the deadline check.
    if (n <= 0) continue;
    // Any revents, POLLHUP included, leads to a read, which sees the end and closes the pipe.
    if (fds[0].revents) out.read_some();
    if (fds[1].revents) err.read_some();
    if (fds[2].revents) exited = true;
  }
  return true;
}

}  // namespace

std::optional<std::string> detect_mpv_version(std::string_view configured_path, std::chrono::milliseconds limit) {
  auto program = locate_mpv(configured_path);
  if (!program) return std::nullopt;
  auto child = spawn_child(*program, {program->string(), "--version"});
  if (!child) return std::nullopt;
  Capture out{std::move(child->out), {}};
  Capture err{std::move(child->err), {}};
  const bool finished = collect_until_exit(*child, out, err, limit);
  if (!finished) kill_child(*child->pidfd);
  (void)wait_child(child->pid);
  if (!finished) return std::nullopt;

  // Standard error is used only when standard output is empty.
  const std::string& text = out.text.empty() ? err.text : out.text;
  if (text.empty()) return std::nullopt;
  std::string_view first = text;
  // Without an LF, find gives npos and the whole text is kept.
  first = first.substr(0, first.find('\n'));
  // Each invalid byte is replaced and the line is trimmed, so the result is valid UTF-8.
  return std::string(trim_ascii(base::replace_invalid_utf8(first, base::Utf8Replacement::each_byte)));
}

}  // namespace player
