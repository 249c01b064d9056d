#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/application.hpp"

namespace shell {
namespace {

constexpr const char* kChildMarker = "VELKORA_EXEC_SELF_FD";

// Runs only in the re-executed process: the descriptor the parent left open must be gone.
TEST(ExecSelf, ChildSide) {
  const char* fd = std::getenv(kChildMarker);
  if (!fd) GTEST_SKIP() << "runs only inside ExecSelf.RestartsTheSameProgramWithoutOurDescriptors";
  EXPECT_EQ(::fcntl(std::atoi(fd), F_GETFD), -1);
}

TEST(ExecSelf, RestartsTheSameProgramWithoutOurDescriptors) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int leaky = ::open("/dev/null", O_RDONLY);  // not close-on-exec, like an engine socket
    ::setenv(kChildMarker, std::to_string(leaky).c_str(), 1);
    (void)exec_self({"shell_tests", "--gtest_filter=ExecSelf.ChildSide", "--gtest_also_run_disabled_tests"});
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the child ran our tests again, and its check passed
}

}  // namespace
}  // namespace shell
