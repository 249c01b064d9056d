// The engine operations the wrapper uses, as one small interface returning error values:
// the real one calls the session and its handles (whose getters throw on a removed torrent);
// tests derive from it to make one operation fail.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "base/error.hpp"
#include "core/torrent/session_config.hpp"

namespace core {

class SessionOps {
 public:
  virtual ~SessionOps() = default;

  // Adds the torrent, or answers the handle of the same torrent when the session already
  // manages it.
  virtual base::Result<lt::torrent_handle> add(lt::add_torrent_params params) = 0;
  // The session's handle for an info-hash; invalid when it has none.
  virtual lt::torrent_handle find(const lt::sha1_hash& key) = 0;
  virtual std::vector<lt::torrent_handle> torrents() = 0;

  virtual base::Result<lt::torrent_status> status(const lt::torrent_handle& h) = 0;
  // The torrent's metadata; "torrent is not resolved" while it has none.
  virtual base::Result<std::shared_ptr<const lt::torrent_info>> metadata(const lt::torrent_handle& h) = 0;

  virtual base::Result<void> pause(const lt::torrent_handle& h) = 0;
  virtual base::Result<void> resume(const lt::torrent_handle& h) = 0;
  // Asks the session to remove the torrent; completion comes as an alert.
  virtual base::Result<void> request_delete(const lt::torrent_handle& h, bool with_files) = 0;
  virtual base::Result<void> save_resume(const lt::torrent_handle& h, lt::resume_data_flags_t flags) = 0;
  virtual base::Result<void> connect_peer(const lt::torrent_handle& h, const boost::asio::ip::tcp::endpoint& peer) = 0;

  virtual base::Result<bool> have_piece(const lt::torrent_handle& h, lt::piece_index_t piece) = 0;
  // Asks for the piece's data; it comes as a read_piece alert.
  virtual base::Result<void> read_piece(const lt::torrent_handle& h, lt::piece_index_t piece) = 0;
  virtual void set_piece_deadline(const lt::torrent_handle& h, lt::piece_index_t piece, int deadline_ms) = 0;
  virtual void reset_piece_deadline(const lt::torrent_handle& h, lt::piece_index_t piece) = 0;

  virtual void set_upload_policy(const UploadPolicy& policy) = 0;
  virtual std::uint16_t listen_port() = 0;
};

class LibtorrentOps : public SessionOps {
 public:
  explicit LibtorrentOps(lt::session& session) : session_(session) {}

  base::Result<lt::torrent_handle> add(lt::add_torrent_params params) override;
  lt::torrent_handle find(const lt::sha1_hash& key) override;
  std::vector<lt::torrent_handle> torrents() override;
  base::Result<lt::torrent_status> status(const lt::torrent_handle& h) override;
  base::Result<std::shared_ptr<const lt::torrent_info>> metadata(const lt::torrent_handle& h) override;
  base::Result<void> pause(const lt::torrent_handle& h) override;
  base::Result<void> resume(const lt::torrent_handle& h) override;
  base::Result<void> request_delete(const lt::torrent_handle& h, bool with_files) override;
  base::Result<void> save_resume(const lt::torrent_handle& h, lt::resume_data_flags_t flags) override;
  base::Result<void> connect_peer(const lt::torrent_handle& h, const boost::asio::ip::tcp::endpoint& peer) override;
  base::Result<bool> have_piece(const lt::torrent_handle& h, lt::piece_index_t piece) override;
  base::Result<void> read_piece(const lt::torrent_handle& h, lt::piece_index_t piece) override;
  void set_piece_deadline(const lt::torrent_handle& h, lt::piece_index_t piece, int deadline_ms) override;
  void reset_piece_deadline(const lt::torrent_handle& h, lt::piece_index_t piece) override;
  void set_upload_policy(const UploadPolicy& policy) override;
  std::uint16_t listen_port() override;

 private:
  lt::session& session_;
};

// The key the wrapper uses for a torrent: its v1 info-hash, or the truncated v2 one.
lt::sha1_hash torrent_key(const lt::info_hash_t& hashes);

}  // namespace core
