/*
 * Works out the start-up choices only from the inputs passed in: the level from arguments or
 * environment, the runtime directory from the executable path and environment, and colour from
 * NO_COLOR. An environment value that is not valid UTF-8 counts as unset.
 */
#include "app/logging/startup_choices.hpp"

#include "app/logging/log_filter.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace app::logging {
namespace {

std::optional<std::string> utf8_env(const base::EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (value && !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Scans every argument, including the program path at index 0. "--log-level" takes the next
// argument as its value even when it starts with "--".
std::optional<std::string> level_argument(std::span<const std::string> args) {
  constexpr std::string_view option = "--log-level";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "--log-level=" with nothing after it is accepted and gives an empty value, which
    // level_to_filter turns into "info", still pinned.
    if (arg.size() >= option.size() + 1 && arg.starts_with(option) && arg[option.size()] == '=') {
      return std::string(arg.substr(option.size() + 1));
    }
    if (arg == option) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

LevelChoice choose_log_level(std::span<const std::string> args, const base::EnvLookup& env) {
  if (auto level = level_argument(args)) return {level_to_filter(*level), true};
  if (auto directive = utf8_env(env, "VORC_LOG")) return {*directive, true};
  return {level_to_filter("info"), false};
}

std::filesystem::path choose_runtime_dir(const std::optional<std::filesystem::path>& executable,
                                         const base::EnvLookup& env) {
  if (executable && executable->has_parent_path()) {
    const auto folder = executable->parent_path();
    if (base::fs::probe_writable(folder, kWriteProbeName)) return folder;
  }
  std::filesystem::path base = ".";
  // An empty XDG_CONFIG_HOME is skipped, but an empty HOME yields the relative path
  // ".config/com.velkora.player".
  if (auto xdg = utf8_env(env, "XDG_CONFIG_HOME"); xdg && !xdg->empty()) base = *xdg;
  else if (auto home = utf8_env(env, "HOME")) base = std::filesystem::path(*home) / ".config";
  return base / std::string(kAppFolderName);
}

bool stderr_colour(const base::EnvLookup& env) {
  const auto no_color = env("NO_COLOR");
  return !no_color || no_color->empty();
}

}  // namespace app::logging
