#include "core/torrent/session_ops.hpp"

#include <exception>

#include <libtorrent/torrent_flags.hpp>

namespace core {

namespace {

// Runs one engine call; its exceptions (a removed torrent, a refused operation) become errors.
template <class F>
auto guarded(F&& f) -> base::Result<decltype(f())> {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return base::ok();
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

}  // namespace

lt::sha1_hash torrent_key(const lt::info_hash_t& hashes) { return hashes.get_best(); }

base::Result<lt::torrent_handle> LibtorrentOps::add(lt::add_torrent_params params) {
  if (params.ti) {
    if (auto existing = find(torrent_key(params.ti->info_hashes())); existing.is_valid()) return existing;
  }
  lt::error_code ec;
  auto handle = session_.add_torrent(std::move(params), ec);
  if (ec) return base::Error(ec.message());
  return handle;
}

lt::torrent_handle LibtorrentOps::find(const lt::sha1_hash& key) {
  auto h = guarded([&] { return session_.find_torrent(key); });
  return h ? *h : lt::torrent_handle();
}

std::vector<lt::torrent_handle> LibtorrentOps::torrents() {
  auto list = guarded([&] { return session_.get_torrents(); });
  return list ? std::move(*list) : std::vector<lt::torrent_handle>{};
}

base::Result<lt::torrent_status> LibtorrentOps::status(const lt::torrent_handle& h) {
  return guarded([&] { return h.status(lt::torrent_handle::query_name | lt::torrent_handle::query_save_path); });
}

base::Result<std::shared_ptr<const lt::torrent_info>> LibtorrentOps::metadata(const lt::torrent_handle& h) {
  auto info = guarded([&] { return h.torrent_file(); });
  if (!info) return std::move(info).error();
  if (!*info || !(*info)->is_valid()) return base::Error("torrent is not resolved");
  return *info;
}

base::Result<void> LibtorrentOps::pause(const lt::torrent_handle& h) {
  return guarded([&] {
    h.unset_flags(lt::torrent_flags::auto_managed);
    h.pause();
  });
}

base::Result<void> LibtorrentOps::resume(const lt::torrent_handle& h) {
  return guarded([&] {
    h.unset_flags(lt::torrent_flags::auto_managed);
    h.resume();
  });
}

base::Result<void> LibtorrentOps::request_delete(const lt::torrent_handle& h, bool with_files) {
  if (!h.is_valid()) return base::Error("no such torrent in the session");
  return guarded([&] { session_.remove_torrent(h, with_files ? lt::session::delete_files : lt::remove_flags_t{}); });
}

base::Result<void> LibtorrentOps::save_resume(const lt::torrent_handle& h, lt::resume_data_flags_t flags) {
  return guarded([&] { h.save_resume_data(flags); });
}

base::Result<void> LibtorrentOps::connect_peer(const lt::torrent_handle& h, const boost::asio::ip::tcp::endpoint& peer) {
  return guarded([&] { h.connect_peer(peer); });
}

base::Result<bool> LibtorrentOps::have_piece(const lt::torrent_handle& h, lt::piece_index_t piece) {
  return guarded([&] { return h.have_piece(piece); });
}

base::Result<void> LibtorrentOps::read_piece(const lt::torrent_handle& h, lt::piece_index_t piece) {
  return guarded([&] { h.read_piece(piece); });
}

void LibtorrentOps::set_piece_deadline(const lt::torrent_handle& h, lt::piece_index_t piece, int deadline_ms) {
  (void)guarded([&] { h.set_piece_deadline(piece, deadline_ms); });
}

void LibtorrentOps::reset_piece_deadline(const lt::torrent_handle& h, lt::piece_index_t piece) {
  (void)guarded([&] { h.reset_piece_deadline(piece); });
}

void LibtorrentOps::set_upload_policy(const UploadPolicy& policy) {
  lt::settings_pack pack;
  apply_upload_policy(pack, policy);
  (void)guarded([&] { session_.apply_settings(std::move(pack)); });
}

std::uint16_t LibtorrentOps::listen_port() {
  auto port = guarded([&] { return session_.listen_port(); });
  return port ? *port : 0;
}

}  // namespace core
