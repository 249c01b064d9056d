// Every command body this build has, attached to the table by name: one line per command.
#include "app/playback/playback_commands.hpp"
#include "app/startup/app_commands.hpp"
#include "app/startup/dispatcher.hpp"
#include "app/startup/wiring.hpp"
#include "app/velkora/commands.hpp"
#include "app/velkora/torrent_download.hpp"
#include "core/torrent/torrent_commands.hpp"

namespace app {

namespace {

namespace service = velkora::commands;
using velkora::Client;
using velkora::TokenStore;

// Keeps a body's object keys in the order it wrote them.
CommandResult ordered(base::Result<nlohmann::json> reply) {
  // An error passes through unchanged.
  if (!reply) return std::move(reply).error();
  return nlohmann::ordered_json(std::move(*reply));
}

// An engine command: the engine of AppState, kept alive for the whole call.
template <class Fn>
AsyncBody with_engine(std::string_view command, Fn fn) {
  // `command` is a string_view capture, so it has to outlive the body, as the literals passed here
  // do.
  return [command, fn](AppHandle& app, Args args) -> boost::asio::awaitable<CommandResult> {
    auto state = managed<AppState>(app, "state", command);
    if (!state) co_return std::move(state).error();
    // The local copy keeps the engine alive across the co_await, even if AppState drops it
    // meanwhile.
    const std::shared_ptr<core::TorrentEngine> engine = (*state)->engine;
    if (!engine) co_return base::Error("the torrent engine is not running");
    // `args` is a coroutine parameter, so `fn` gets a reference into the frame's own copy.
    co_return co_await fn(*engine, args);
  };
}

// prepare_torrent: the .torrent bytes come from the service. The fetcher lives in this frame,
// as long as the engine's call that borrows it.
boost::asio::awaitable<CommandResult> prepare(core::TorrentEngine& engine, std::shared_ptr<const Client> client,
                                              std::string service_id) {
  // The fetcher holds its own shared_ptr to the client.
  const core::TorrentBytesFetcher fetch = [client](std::string id) {
    return velkora::download_torrent_bytes(*client, std::move(id));
  };
  // `fetch` lives in this coroutine's frame, which stays alive until prepare_torrent completes.
  co_return co_await core::prepare_torrent(engine, fetch, std::move(service_id));
}

// A service command that needs no state: the client stays alive for the whole call.
template <class Fn>
AsyncBody with_client(std::shared_ptr<const Client> client, Fn fn) {
  return [client, fn](AppHandle&, Args args) -> boost::asio::awaitable<CommandResult> {
    // The closure's captures belong to the closure object, not the coroutine frame; copying the
    // client into a local ties it to the frame.
    const auto held = client;
    co_return ordered(co_await fn(*held, args));
  };
}

// A service command with the settings and the token store, each held for the whole call.
template <class Fn>
AsyncBody with_service(std::string_view command, std::shared_ptr<const Client> client, Fn fn) {
  return [command, client, fn](AppHandle& app, Args args) -> boost::asio::awaitable<CommandResult> {
    auto state = managed<AppState>(app, "state", command);
    if (!state) co_return std::move(state).error();
    auto store = managed<TokenStore>(app, "tokenStore", command);
    if (!store) co_return std::move(store).error();
    const auto held = client;
    co_return ordered(co_await fn(*held, **state, **store, args));
  };
}

// A playback command that runs at once; with no players registered there is nothing to stop.
template <class Fn>
SyncBody with_players(Fn fn) {
  return [fn](AppHandle& app, const Args&) -> CommandResult {
    const auto context = app.state().get<PlaybackContext>();
    // With no PlaybackContext registered, `fn` gets an empty default context.
    return ordered(fn(context ? *context : PlaybackContext{}));
  };
}

AsyncBody start_playback_body() {
  return [](AppHandle& app, Args args) -> boost::asio::awaitable<CommandResult> {
    // AppState must be registered even though only the playback context is passed on.
    auto state = managed<AppState>(app, "state", "start_playback");
    if (!state) co_return std::move(state).error();
    auto context = managed<PlaybackContext>(app, "app", "start_playback");
    if (!context) co_return std::move(context).error();
    // u64(0) is the torrent id and u64(1) the file index, in the order the shape lists them.
    co_return ordered(co_await start_playback(*context, args.u64(0), args.u64(1)));
  };
}

}  // namespace

Dispatcher make_dispatcher(std::shared_ptr<const Client> client) {
  using core::TorrentEngine;
  // A null client is replaced by one for the service.
  if (!client) client = std::make_shared<const Client>(Client::for_service());
  Dispatcher d;
  // attach uses insert_or_assign, so a name attached again later would replace the earlier body.
  commands::attach(d);
  wiring::attach_log_commands(d);
  // The reader for search_torrents' record argument, which a.record<velkora::SearchParams>(0)
  // relies on.
  d.reader("SearchParams", [](const nlohmann::json& v) -> base::Result<std::any> {
    auto params = velkora::SearchParams::from_json(v);
    if (!params) return std::move(params).error();
    return std::any(std::move(*params));
  });

  d.attach("list_torrents", with_engine("list_torrents", [](TorrentEngine& e, const Args&) { return core::list_torrents(e); }));
  d.attach("torrent_stats", with_engine("torrent_stats", [](TorrentEngine& e, const Args& a) { return core::torrent_stats(e, a.u64(0)); }));
  d.attach("list_torrent_files",
           with_engine("list_torrent_files", [](TorrentEngine& e, const Args& a) { return core::list_torrent_files(e, a.u64(0)); }));
  // The shared client is captured, so each call passes it on to prepare.
  d.attach("prepare_torrent",
           with_engine("prepare_torrent", [client](TorrentEngine& e, const Args& a) { return prepare(e, client, a.text(0)); }));
  d.attach("pause_torrent", with_engine("pause_torrent", [](TorrentEngine& e, const Args& a) { return core::pause_torrent(e, a.u64(0)); }));
  d.attach("resume_torrent", with_engine("resume_torrent", [](TorrentEngine& e, const Args& a) { return core::resume_torrent(e, a.u64(0)); }));
  d.attach("remove_torrent", with_engine("remove_torrent", [](TorrentEngine& e, const Args& a) {
             return core::remove_torrent(e, a.u64(0), a.boolean(1));
           }));
  d.attach("clear_downloads", with_engine("clear_downloads", [](TorrentEngine& e, const Args&) { return core::clear_downloads(e); }));

  d.attach("start_playback", start_playback_body());
  d.attach("cancel_playback", with_players([](const PlaybackContext& c) { return cancel_playback(c); }));
  d.attach("kill_all_players", with_players([](const PlaybackContext& c) { return kill_all_players(c); }));

  d.attach("validate_api_key", with_service("validate_api_key", client, [](const Client& c, AppState& s, TokenStore& t, const Args& a) {
             return service::validate_api_key(c, s, t, a.text(0));
           }));
  d.attach("login_velkora", with_service("login_velkora", client, [](const Client& c, AppState& s, TokenStore& t, const Args& a) {
             return service::login_velkora(c, s, t, a.text(0), a.text(1), a.optional_text(2));
           }));
  d.attach("anime_search", with_service("anime_search", client, [](const Client& c, AppState& s, TokenStore& t, const Args& a) {
             return service::anime_search(c, s, t, a.text(0), a.optional_u32(1));
           }));
  d.attach("list_groups", with_service("list_groups", client, [](const Client& c, AppState& s, TokenStore& t, const Args&) {
             return service::list_groups(c, s, t);
           }));
  d.attach("search_torrents", with_service("search_torrents", client, [](const Client& c, AppState& s, TokenStore& t, const Args& a) {
             return service::search_torrents(c, s, t, a.record<velkora::SearchParams>(0));
           }));
  // download_torrent and check_update_android need no AppState or token store.
  d.attach("download_torrent", with_client(client, [](const Client& c, const Args& a) {
             return service::download_torrent(c, a.text(0), a.text(1));
           }));
  d.attach("check_update_android",
           with_client(client, [](const Client& c, const Args&) { return service::check_update_android(c); }));
  return d;
}

}  // namespace app
