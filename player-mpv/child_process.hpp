// Starting an outside program with its output on pipes and a pidfd for it, and waiting for
// it. Knows nothing of mpv: the mpv player and the version probe build on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace player {

// An owned file descriptor; closed when the owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ChildProcess {
  pid_t pid = 0;
  // Refers to this very process even after it has been reaped and its id reused. Shared by
  // whoever may signal it; signals through it can never reach another process.
  std::shared_ptr<const UniqueFd> pidfd;
  UniqueFd out;  // read end of the child's standard output
  UniqueFd err;  // read end of the child's standard error
};

// Starts `program` with `args` (argv[0] included) and the inherited environment and working
// folder. Standard input is /dev/null; standard output and error are pipes to us; no other
// descriptor of ours reaches the child; signal mask and dispositions start at their defaults.
// The error message is the system's text (e.g. "Permission denied").
base::Result<ChildProcess> spawn_child(const std::filesystem::path& program,
                                       const std::vector<std::string>& args);

// Sends SIGKILL through the pidfd; failures (the process is already gone) are ignored.
void kill_child(const UniqueFd& pidfd);

// Waits for `pid` to end and reaps it; the raw wait status, or the system error.
base::Result<int> wait_child(pid_t pid);

// The wait status as text: "exit status: 3" or "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status);

}  // namespace player
