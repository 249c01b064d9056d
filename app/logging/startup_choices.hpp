// The choices start-up makes before anything is logged: the filter directive and whether it is
// pinned (command line, then VORC_LOG, then "info"), the runtime directory (the executable's
// folder when writable, else the user's config folder), and colour on standard error.
// Arguments, environment and executable path come in, so tests can give any of them.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/env.hpp"

namespace app::logging {

struct LevelChoice {
  std::string directive;
  bool pinned = false;  // the saved log_level is then not applied at set-up
  friend bool operator==(const LevelChoice&, const LevelChoice&) = default;
};

// `args` are all process arguments, the program path included. The first "--log-level=X" (12
// or more characters) or "--log-level X" gives level_to_filter(X), pinned; a "--log-level" as
// the last argument gives none and ends the search. Else VORC_LOG, when set and valid UTF-8,
// is the directive verbatim, pinned. Else "info", not pinned.
LevelChoice choose_log_level(std::span<const std::string> args, const base::EnvLookup& env);

inline constexpr std::string_view kWriteProbeName = ".zu-write-test";
inline constexpr std::string_view kAppFolderName = "com.velkora.player";

// The executable's folder when a probe file can be written there (not through a symbolic
// link; the probe is removed again), else $XDG_CONFIG_HOME (set, UTF-8, not empty) or
// $HOME/.config ($HOME set and UTF-8, even empty) or ".", joined with "com.velkora.player".
std::filesystem::path choose_runtime_dir(const std::optional<std::filesystem::path>& executable,
                                         const base::EnvLookup& env);

// False when NO_COLOR is set to a non-empty value.
bool stderr_colour(const base::EnvLookup& env);

}  // namespace app::logging
