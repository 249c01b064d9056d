// The engine's saved torrents in its folder "torvex": one resume file per torrent, written
// atomically, deleted when the torrent is removed, read back at start. Knows nothing of the
// session; a removed torrent's late save is dropped rather than written again.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/sha1_hash.hpp>

#include "base/error.hpp"

namespace core {

// Writes `bytes` to `path` through a temporary file in the same folder, fsync and rename.
base::Result<void> write_file_atomic(const std::filesystem::path& path, const std::vector<char>& bytes);

class ResumeStore {
 public:
  explicit ResumeStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path path_of(const lt::sha1_hash& key) const;

  // The torrent's saves are wanted from now on (it was added or restored).
  void track(const lt::sha1_hash& key);
  // The torrent was removed: its file goes, and later saves of it are dropped.
  void forget(const lt::sha1_hash& key);

  // Writes the torrent's resume data when it is tracked; false when the save was dropped.
  base::Result<bool> save(const lt::sha1_hash& key, const std::vector<char>& bytes);

  struct Saved {
    std::filesystem::path path;
    std::vector<char> bytes;
  };
  // Every resume file in the folder (unreadable ones are reported as errors beside).
  std::vector<base::Result<Saved>> load_all() const;

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::set<lt::sha1_hash> tracked_;
};

}  // namespace core
