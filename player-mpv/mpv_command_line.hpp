// The arguments mpv is started with and where its IPC sockets live: a private folder of
// ours (mode 0700) in TMPDIR or /tmp, one socket per player session inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace player {

// mpv expands "${...}" property references in its title: every "$" becomes "$$".
std::string escape_mpv_title(std::string_view title);

// The full argument vector, argv[0] (the program) first. `buffer_bytes` 0 leaves mpv's cache
// options alone.
std::vector<std::string> mpv_arguments(const std::filesystem::path& program, std::string_view url,
                                       std::string_view title, std::string_view ipc_path,
                                       std::uint64_t buffer_bytes);

// This process's private IPC folder, made on first use with mkdtemp (so mode 0700, owned by
// us, a name nobody else can hold) in TMPDIR or /tmp. It and the sockets in it are removed
// when the process ends normally.
base::Result<std::filesystem::path> private_ipc_folder();

// "velkora-player-{id}.sock" inside `folder`.
std::string ipc_socket_path(const std::filesystem::path& folder, std::uint64_t session_id);

}  // namespace player
