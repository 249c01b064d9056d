// Every command body this build has, attached to the table by name: one line per command.
#include "app/startup/app_commands.hpp"
#include "app/startup/dispatcher.hpp"
#include "app/startup/wiring.hpp"
#include "core/torrent/torrent_commands.hpp"

namespace app {

namespace {

// An engine command: the engine of AppState, kept alive for the whole call.
template <class Fn>
AsyncBody with_engine(std::string_view command, Fn fn) {
  return [command, fn](AppHandle& app, Args args) -> boost::asio::awaitable<CommandResult> {
    auto state = managed<AppState>(app, "state", command);
    if (!state) co_return std::move(state).error();
    const std::shared_ptr<core::TorrentEngine> engine = (*state)->engine;
    if (!engine) co_return base::Error("the torrent engine is not running");
    co_return co_await fn(*engine, args);
  };
}

}  // namespace

Dispatcher make_dispatcher() {
  using core::TorrentEngine;
  Dispatcher d;
  commands::attach(d);
  wiring::attach_log_commands(d);
  d.attach("list_torrents", with_engine("list_torrents", [](TorrentEngine& e, const Args&) { return core::list_torrents(e); }));
  d.attach("torrent_stats", with_engine("torrent_stats", [](TorrentEngine& e, const Args& a) { return core::torrent_stats(e, a.u64(0)); }));
  d.attach("list_torrent_files",
           with_engine("list_torrent_files", [](TorrentEngine& e, const Args& a) { return core::list_torrent_files(e, a.u64(0)); }));
  d.attach("pause_torrent", with_engine("pause_torrent", [](TorrentEngine& e, const Args& a) { return core::pause_torrent(e, a.u64(0)); }));
  d.attach("resume_torrent", with_engine("resume_torrent", [](TorrentEngine& e, const Args& a) { return core::resume_torrent(e, a.u64(0)); }));
  d.attach("remove_torrent", with_engine("remove_torrent", [](TorrentEngine& e, const Args& a) {
             return core::remove_torrent(e, a.u64(0), a.boolean(1));
           }));
  d.attach("clear_downloads", with_engine("clear_downloads", [](TorrentEngine& e, const Args&) { return core::clear_downloads(e); }));
  return d;
}

}  // namespace app
