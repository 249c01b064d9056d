// Bodies of the seven application commands and the detached program start they share.
#include "app/startup/app_commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <libtorrent/version.hpp>

#include "app/startup/wiring.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"

// The process environment, handed to posix_spawnp so the child inherits it.
extern char** environ;

namespace app::commands {

namespace {

constexpr std::string_view kTarget = "velkora_player_lib::commands";

// Clang also defines the __GNUC__ macros, so it has to be tested first; __DATE__ is the build
// date.
std::string compiler_version() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{} ({})", __clang_major__, __clang_minor__, __clang_patchlevel__, __DATE__);
#else
  return fmt::format("g++ {}.{}.{} ({})", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, __DATE__);
#endif
}

}  // namespace

std::string path_text_lossy(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  // A bad byte is replaced on its own and the scan moves on by one byte: "a\xFFb" becomes "a",
  // U+FFFD, "b", and two bad bytes give two replacements.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto n = base::utf8_sequence_length(bytes, i);
    if (n == 0) {
      // U+FFFD encoded as UTF-8.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

nlohmann::ordered_json app_info(const std::string& mpv_version, const std::filesystem::path& settings_path,
                                const std::filesystem::path& download_dir) {
  // ordered_json keeps insertion order, so the keys come out in the order written below.
  nlohmann::ordered_json info;
  info["version"] = std::string(base::kVersion);
  info["identifier"] = "com.velkora.player";
  info["targetOs"] = "linux";
  info["vorccVersion"] = compiler_version();
  // The libtorrent version is the one from the headers this build was compiled against.
  info["torvexVersion"] =
      fmt::format("{}.{}.{}", LIBTORRENT_VERSION_MAJOR, LIBTORRENT_VERSION_MINOR, LIBTORRENT_VERSION_TINY);
  info["mpvVersion"] = mpv_version;
  info["settingsPath"] = path_text_lossy(settings_path);
  info["downloadDir"] = path_text_lossy(download_dir);
  return info;
}

base::Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Closes every descriptor from 3 upward in the child, leaving only standard input, output and
  // error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for `program`, and argv[0] is the program as given.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports failure through its return value, not through errno.
  if (rc != 0) return base::Error(base::fs::system_error_text(rc));
  // Reaped by a waiter of its own; nobody looks at the status.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::ok();
}

CommandResult force_exit(AppHandle& app) {
  base::log::warn(kTarget, "force_exit invoked");
  // The players are shut down before the exit is requested.
  wiring::shutdown_players(app);
  app.exit(0);
  return nlohmann::ordered_json();
}

void get_app_info(AppHandle& app, shell::Reply reply) {
  auto state = managed<AppState>(app, "state", "get_app_info");
  if (!state) {
    reply.reject(state.error().message());
    return;
  }
  std::filesystem::path download_dir;
  std::string mpv_path;
  {
    std::lock_guard lock((*state)->settings_mutex);
    download_dir = (*state)->settings.download_dir;
    mpv_path = (*state)->settings.mpv_path;
  }
  // The probe may take seconds: it runs on a thread of its own and answers from there.
  std::thread([reply = std::move(reply), state = *state, download_dir, mpv_path]() mutable {
    const auto version = wiring::probe_mpv_version(mpv_path);
    reply.resolve_ordered(app_info(version, state->settings_path, download_dir));
  }).detach();
}

CommandResult get_settings(AppState& state) {
  const auto settings = state.settings_copy();
  // Unlike get_app_info, a download folder that is not valid UTF-8 is refused here instead of
  // being made lossy.
  if (!base::is_valid_utf8(settings.download_dir.native()))
    return base::Error("path contains invalid UTF-8 characters");
  auto text = settings.to_compact_json();
  if (!text) return std::move(text).error();
  // The reply is parsed back from the compact text, so its keys keep that serialization's order.
  return nlohmann::ordered_json::parse(*text);
}

CommandResult set_settings(AppState& state, const core::Settings& settings,
                           const std::function<void(std::string_view level)>& reload) {
  // Validation runs before the write lock, so a rejected record touches neither the file nor the
  // state.
  if (auto valid = settings.validate(); !valid) {
    base::log::warn(kTarget, "set_settings: validation failed", {base::log::plain("error", valid.error().message())});
    return valid.error();
  }
  // One writer at a time, so the file and the record in force never disagree.
  std::lock_guard write_lock(state.settings_write_mutex);
  if (auto saved = settings.save(state.settings_path); !saved) {
    base::log::error(kTarget, "set_settings: save failed",
                     {base::log::plain("error", saved.error().alternate()), base::log::quoted("path", state.settings_path)});
    return base::Error(saved.error().alternate());
  }
  base::log::info(kTarget, "settings.json written", {base::log::quoted("path", state.settings_path)});
  // The log level is reloaded after the save and before the new record is in force; readers under
  // settings_mutex still see the old record until the assignment below.
  if (reload) reload(settings.log_level);
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings = settings;
  }
  return nlohmann::ordered_json();
}

CommandResult open_data_folder(const AppState& state) {
  // Empty when settings_path has no directory part.
  const auto folder = state.settings_path.parent_path();
  if (folder.empty()) return base::Error("could not resolve data folder");
  // The folder is created first, so xdg-open always has a folder to open.
  if (auto made = base::fs::create_directories(folder, 0777); !made) return base::Error(made.error().message());
  if (auto started = start_detached("xdg-open", {folder.string()}); !started) return started.error();
  return nlohmann::ordered_json();
}

CommandResult open_external_url(std::string_view url) {
  if (!url.starts_with("https://")) return base::Error("only https:// URLs are allowed");
  if (auto started = start_detached("xdg-open", {std::string(url)}); !started) return started.error();
  return nlohmann::ordered_json();
}

CommandResult apply_network_policy(AppState& state, bool is_wifi) {
  std::lock_guard lock(state.settings_mutex);
  // Upload is allowed on Wi-Fi, or off Wi-Fi when upload_without_wifi is set; the lock stays held
  // while the engine is told, so the settings cannot change during the call.
  const bool allowed = is_wifi || state.settings.upload_without_wifi;
  wiring::set_upload_allowed(state.engine.get(), state.settings, allowed);
  return nlohmann::ordered_json();
}

namespace {

template <class Fn>
SyncBody with_state(std::string_view command, Fn fn) {
  // AppState is looked up on every call; when it is not registered, the command fails with
  // managed's error and `fn` never runs.
  return [command, fn](AppHandle& app, const Args& args) -> CommandResult {
    auto state = managed<AppState>(app, "state", command);
    if (!state) return std::move(state).error();
    return fn(app, **state, args);
  };
}

}  // namespace

void attach(Dispatcher& d) {
  // bind_args uses this reader to turn set_settings' record argument into core::Settings, which
  // a.record<core::Settings>(0) relies on.
  d.reader("Settings", [](const nlohmann::json& v) -> base::Result<std::any> {
    auto s = core::Settings::from_json_value(v);
    if (!s) return std::move(s).error();
    return std::any(std::move(*s));
  });
  d.attach("force_exit", SyncBody([](AppHandle& app, const Args&) { return force_exit(app); }));
  // The reply is moved into the body, which answers on its own thread.
  d.attach("get_app_info", DeferredBody([](AppHandle& app, const Args&, shell::Reply r) { get_app_info(app, std::move(r)); }));
  d.attach("get_settings", with_state("get_settings", [](AppHandle&, AppState& s, const Args&) { return get_settings(s); }));
  d.attach("set_settings", with_state("set_settings", [](AppHandle& app, AppState& s, const Args& a) {
             return set_settings(s, a.record<core::Settings>(0),
                                 [&app](std::string_view level) { wiring::reload_log_level(app, level); });
           }));
  d.attach("open_data_folder",
           with_state("open_data_folder", [](AppHandle&, AppState& s, const Args&) { return open_data_folder(s); }));
  d.attach("open_external_url", SyncBody([](AppHandle&, const Args& a) { return open_external_url(a.text(0)); }));
  d.attach("apply_network_policy", with_state("apply_network_policy", [](AppHandle&, AppState& s, const Args& a) {
             return apply_network_policy(s, a.boolean(0));
           }));
}

}  // namespace app::commands
