// Finding the mpv executable: the configured path as written, else next to our executable,
// else in PATH. Only looks at the file system; runs nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace player {

// The search with its inputs handed in: `exe_dir` is the running executable's folder (none
// when unknown), `path_env` the value of PATH (none when unset).
base::Result<std::filesystem::path> locate_mpv_in(std::string_view configured,
                                                  const std::optional<std::filesystem::path>& exe_dir,
                                                  const std::optional<std::string>& path_env);

// The same search for this process (/proc/self/exe and the environment's PATH).
base::Result<std::filesystem::path> locate_mpv(std::string_view configured);

}  // namespace player
