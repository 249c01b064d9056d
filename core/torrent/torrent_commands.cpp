#include "core/torrent/torrent_commands.hpp"

namespace core {

namespace {

template <class T>
CommandReply as_reply(base::Result<T> result) {
  if (!result) return std::move(result).error();
  if constexpr (std::is_same_v<T, base::Unit>) {
    return nlohmann::ordered_json(nullptr);
  } else {
    return to_json(*result);
  }
}

}  // namespace

boost::asio::awaitable<CommandReply> prepare_torrent(TorrentEngine& engine, const TorrentBytesFetcher& fetch,
                                                     std::string service_id) {
  auto bytes = co_await fetch(std::move(service_id));
  if (!bytes) co_return std::move(bytes).error();
  co_return as_reply(co_await engine.add_bytes(std::move(*bytes)));
}

boost::asio::awaitable<CommandReply> list_torrents(TorrentEngine& engine) {
  co_return to_json(co_await engine.list_all());
}

boost::asio::awaitable<CommandReply> torrent_stats(TorrentEngine& engine, TorrentId id) {
  co_return as_reply(co_await engine.stats(id));
}

boost::asio::awaitable<CommandReply> list_torrent_files(TorrentEngine& engine, TorrentId id) {
  co_return as_reply(co_await engine.list_files(id));
}

boost::asio::awaitable<CommandReply> pause_torrent(TorrentEngine& engine, TorrentId id) {
  co_return as_reply<base::Unit>(co_await engine.pause(id));
}

boost::asio::awaitable<CommandReply> resume_torrent(TorrentEngine& engine, TorrentId id) {
  co_return as_reply<base::Unit>(co_await engine.resume(id));
}

boost::asio::awaitable<CommandReply> remove_torrent(TorrentEngine& engine, TorrentId id, bool delete_files) {
  // Two statements: g++ 12 miscompiles co_await inside a conditional expression.
  if (delete_files) co_return as_reply<base::Unit>(co_await engine.remove_with_files(id));
  co_return as_reply<base::Unit>(co_await engine.remove(id));
}

boost::asio::awaitable<CommandReply> clear_downloads(TorrentEngine& engine) {
  co_await engine.clear_all();
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace core
