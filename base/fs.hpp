// File-system primitives shared by modules that persist state: the running executable's path,
// the no-follow write probe, private folder creation and the atomic file replace.
// What is written, and where, is the callers' business.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace base::fs {

// The path of the running executable (/proc/self/exe), or nullopt when unknown.
std::optional<std::filesystem::path> executable_path();

// Creates (or truncates) the empty file `dir`/`name` without following a symbolic link of that
// name, then removes it again (a failed removal is ignored). Ok when `dir` is writable.
Result<void> probe_writable(const std::filesystem::path& dir, std::string_view name);

// Creates `dir` and its missing parents; the folders it creates get `mode` (before the
// process mask). Existing folders keep their mode. Error text: the system's.
Result<void> create_directories(const std::filesystem::path& dir, mode_t mode);

// Replaces `path` with `bytes` so that a reader sees the old or the new content, never a part:
// a temporary file in the same folder, written whole, given `mode`, fsynced, renamed over
// `path`, then the folder fsynced. The message of an error is the system's error text.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode = 0600);

// The system's text for an errno value ("Permission denied").
std::string system_error_text(int error_number);

}  // namespace base::fs
