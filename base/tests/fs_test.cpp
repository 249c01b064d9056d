/*
 * Exercises the file-system primitives against real folders, each test in its own fresh temporary
 * folder, checking content, modes, leftover entries and failures.
 */
#include "base/fs.hpp"

#include <gtest/gtest.h>

#include "base/test_support.hpp"

#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir() { return base::testing::fresh_dir("velkora-base-fs"); }
using base::testing::read_file;

}  // namespace

TEST(AtomicWrite, ReplacesWholeWithModeAndLeavesNoTemporaryFiles) {
  const auto dir = fresh_dir();
  const auto file = dir / "state.json";
  // The old file is longer and has mode 0644, so the checks show a whole replacement and that the
  // default 0600 is applied rather than inherited.
  std::ofstream(file) << "old content that is longer";
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(base::fs::write_file_atomic(file, "new").has_value());
  EXPECT_EQ(read_file(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One entry left means the temporary was renamed away, not left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, FailureKeepsTheOldFileAndReportsTheSystemText) {
  const auto dir = fresh_dir();
  // Renaming a file over a folder fails with EISDIR; the expected message is the bare system text
  // because it is the outermost, and the single entry left shows the temporary was removed.
  fs::create_directories(dir / "taken" / "child");  // a folder where the file should go
  auto r = base::fs::write_file_atomic(dir / "taken", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "child"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A missing parent makes mkostemp fail before any file exists.
  EXPECT_FALSE(base::fs::write_file_atomic(dir / "missing" / "f", "x").has_value());
}

TEST(AtomicWrite, ConcurrentWritersNeverMixContents) {
  const auto dir = fresh_dir();
  const auto file = dir / "f";
  // The lengths differ, so a mixed or partial file could equal neither string.
  const std::string a(100000, 'a'), b(50000, 'b');
  std::vector<std::thread> writers;
  for (const auto* text : {&a, &b}) {
    writers.emplace_back([&, text] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(base::fs::write_file_atomic(file, *text).has_value());
    });
  }
  for (auto& w : writers) w.join();
  const auto content = read_file(file);
  EXPECT_TRUE(content == a || content == b);
}

TEST(WriteProbe, SucceedsInAWritableFolderAndLeavesNothing) {
  const auto dir = fresh_dir();
  EXPECT_TRUE(base::fs::probe_writable(dir, ".probe").has_value());
  EXPECT_FALSE(fs::exists(dir / ".probe"));
}

TEST(WriteProbe, NeverFollowsASymbolicLinkOrWritesIntoAFolder) {
  const auto dir = fresh_dir();
  std::ofstream(dir / "victim") << "keep me";
  // A link with the probe's name points at a file with content; O_NOFOLLOW must refuse it and
  // leave that file unchanged.
  fs::create_symlink(dir / "victim", dir / ".probe");
  EXPECT_FALSE(base::fs::probe_writable(dir, ".probe").has_value());
  EXPECT_EQ(read_file(dir / "victim"), "keep me");

  // A folder with the probe's name cannot be opened for writing.
  fs::create_directories(dir / "sub" / ".probe");
  EXPECT_FALSE(base::fs::probe_writable(dir / "sub", ".probe").has_value());
}

TEST(CreateDirectories, GivesNewFoldersTheModeAndKeepsExistingOnes) {
  const auto dir = fresh_dir();
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(base::fs::create_directories(dir / "a" / "b", 0700).has_value());
  struct stat st {};
  for (const auto& [p, mode] : {std::pair{dir / "a", 0700u}, {dir / "a" / "b", 0700u}, {dir, 0755u}}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << p;
  }
  std::ofstream(dir / "file") << "";
  // The recursion reaches dir/file, which exists but is not a folder, so ENOTDIR is returned.
  EXPECT_FALSE(base::fs::create_directories(dir / "file" / "x", 0700).has_value());
}
