// Restart through the process plugin's path: the first run asks for a restart once set up; the
// program then ends its run and executes itself again in the same process, which must become
// the running instance (not hand over to the one that just ended) and finish its own set-up.
// Exit status 0 when all of that held. Run under tests/isolated.sh.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup/startup.hpp"
#include "app/startup/wiring.hpp"

namespace {

constexpr const char* kFirstPid = "VELKORA_RESTART_TEST_PID";

int check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "FAIL: %s\n", what);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const char* first_pid = std::getenv(kFirstPid);
  const bool second_run = first_pid != nullptr;
  if (!second_run) ::setenv(kFirstPid, std::to_string(::getpid()).c_str(), 1);

  char root_template[] = "/tmp/velkora-restart-XXXXXX";
  const std::filesystem::path root = second_run ? std::filesystem::path(std::getenv("VELKORA_RESTART_TEST_ROOT"))
                                                : std::filesystem::path(::mkdtemp(root_template));
  ::setenv("VELKORA_RESTART_TEST_ROOT", root.c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  auto assembled = app::assemble(app::SetupContext{root / "config" / "com.velkora.player", false},
                                 [second_run](shell::Application& a) {
                                   if (second_run) a.exit(0);
                                   else a.restart();
                                 });
  if (!assembled) return check(false, "assemble");
  auto& application = *assembled->app;
  auto primary = application.claim_instance();
  if (!primary || !*primary) return check(false, "the run is the running instance");
  if (auto logging = app::wiring::start_logging(application.state(), args, std::nullopt); !logging)
    return check(false, "logging");
  const int status = application.run({});
  const bool restart = application.restart_requested();
  assembled->app.reset();
  if (restart) {
    if (second_run) return check(false, "restart asked only once");
    shell::exec_self(args);
    return check(false, "exec");
  }
  std::filesystem::remove_all(root);
  if (!second_run) return check(false, "a restart happened");
  return check(std::to_string(::getpid()) == first_pid, "same process") | check(status == 0, "second run ended with 0");
}
