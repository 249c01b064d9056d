// TorrentEngine: the one engine session of the process built from the settings, the registry
// of our torrent ids, persistence, the alert pump, and the operations the commands call.
// Serving files over HTTP is the stream server's; the engine only lends it readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "base/async.hpp"
#include "base/error.hpp"
#include "core/file_stream.hpp"
#include "core/settings/settings.hpp"
#include "core/torrent/alert_hub.hpp"
#include "core/torrent/peer_source.hpp"
#include "core/torrent/records.hpp"
#include "core/torrent/resume_store.hpp"
#include "core/torrent/session_config.hpp"
#include "core/torrent/session_ops.hpp"
#include "core/torrent/upload_gate.hpp"

namespace core {

namespace asio = boost::asio;

// Starts the stream server over the engine's readers; answers its base URL
// ("http://127.0.0.1:PORT"). The app passes the real server's start.
using StreamServerStarter = std::function<base::Result<std::string>(std::shared_ptr<StreamSource>)>;

struct EngineOptions {
  NetworkOptions network;
  // Where peers come from besides trackers; none when the DHT is off.
  std::shared_ptr<PeerDiscovery> peer_discovery;
  // Wraps the session in the operations the engine calls (tests inject failures here).
  std::function<std::unique_ptr<SessionOps>(lt::session&)> make_ops;
  std::chrono::steady_clock::duration resume_save_interval = std::chrono::seconds(30);
  // How long a new torrent may take to be checked, and a reader to wait for one piece.
  std::chrono::steady_clock::duration initialise_limit = std::chrono::minutes(15);
  std::chrono::steady_clock::duration piece_wait_limit = std::chrono::minutes(5);
  // How long removal waits for the engine to confirm it.
  std::chrono::steady_clock::duration removal_limit = std::chrono::minutes(2);
};

class TorrentEngine final : public StreamSource, public std::enable_shared_from_this<TorrentEngine> {
 public:
  // Builds the session from `settings` (restoring the torrents saved in `engine_folder` when
  // uploading is enabled), then starts the stream server through `start_server`.
  static asio::awaitable<base::Result<std::shared_ptr<TorrentEngine>>> start(
      asio::any_io_executor executor, std::filesystem::path engine_folder, Settings settings,
      StreamServerStarter start_server, EngineOptions options = {});

  // Enters the torrents the session restored at start into the registry.
  asio::awaitable<void> rehydrate_persisted();

  ~TorrentEngine() override;
  TorrentEngine(const TorrentEngine&) = delete;
  TorrentEngine& operator=(const TorrentEngine&) = delete;

  const std::string& stream_base_url() const { return stream_base_url_; }
  std::string stream_url(TorrentId id, std::uint64_t file_index) const;

  // Adds a ".torrent" file, waits until the torrent is checked and records it. The same
  // torrent added again answers the same id.
  asio::awaitable<base::Result<PreparedTorrent>> add_bytes(std::vector<char> bytes);
  // Every registered torrent's snapshot, sorted by name; removed ones are skipped.
  asio::awaitable<std::vector<TorrentSnapshot>> list_all();
  asio::awaitable<base::Result<TorrentSnapshot>> stats(TorrentId id);
  asio::awaitable<base::Result<std::vector<TorrentFile>>> list_files(TorrentId id);
  base::Result<lt::torrent_handle> require_handle(TorrentId id);
  asio::awaitable<base::Result<void>> pause(TorrentId id);
  asio::awaitable<base::Result<void>> resume(TorrentId id);
  asio::awaitable<base::Result<void>> remove(TorrentId id);
  asio::awaitable<base::Result<void>> remove_with_files(TorrentId id);
  // Deletes every torrent of the session with its files (each confirmed by the engine), then
  // the folders inside each torrent's save folder that this left empty; nothing else in the
  // download folder is touched. Never fails (failures are logged).
  asio::awaitable<void> clear_all();
  // The run-time upload policy; applies at once.
  void set_upload_allowed(const Settings& settings, bool allowed);

  // Ends the session without waiting for trackers. Idempotent; the destructor calls it.
  void shutdown();

  // StreamSource
  base::Result<StreamFileInfo> describe(std::uint64_t id, std::uint64_t file_index) override;
  base::Result<std::unique_ptr<FileStream>> open(std::uint64_t id, std::uint64_t file_index) override;

  std::uint16_t listen_port();
  const std::filesystem::path& download_dir() const { return download_dir_; }
  // The session's settings as the engine runs them.
  lt::settings_pack session_settings() const;
  // How many of the torrent's pieces readers hold deadlines on.
  std::size_t held_deadlines(TorrentId id) const;

 private:
  friend class TorrentFileStream;
  struct Passkey {};

 public:
  TorrentEngine(Passkey, asio::any_io_executor executor, EngineOptions options);

 private:
  struct PeerFeed;
  struct Registered {
    lt::sha1_hash key;
    lt::torrent_handle handle;
  };

  struct FileAt {
    Registered torrent;
    std::shared_ptr<const lt::torrent_info> info;
    lt::file_index_t file;
  };
  // The registered torrent's file at an index: "unknown torrent {}", the engine's error
  // without metadata, or "unknown file index {}".
  base::Result<FileAt> file_at(std::uint64_t id, std::uint64_t file_index);

  base::Result<void> create_session(const Settings& settings, const std::filesystem::path& engine_folder);
  void restore_saved();

  // The alert pump.
  void drain_alerts();
  void handle_alert(lt::alert* a);
  asio::awaitable<void> save_resume_periodically();

  TorrentId id_for(const lt::sha1_hash& key);
  std::optional<lt::sha1_hash> key_for(TorrentId id) const;
  std::optional<Registered> lookup(TorrentId id) const;

  asio::awaitable<base::Result<void>> wait_initialised(const lt::torrent_handle& h, lt::sha1_hash key);
  base::Result<std::vector<TorrentFile>> collect_files(TorrentId id, const lt::torrent_handle& h);
  base::Result<TorrentSnapshot> snapshot(TorrentId id, const lt::torrent_handle& h);
  asio::awaitable<base::Result<void>> delete_torrent(TorrentId id, bool with_files);
  asio::awaitable<base::Result<void>> delete_confirmed(TorrentId id, const lt::sha1_hash& key, bool with_files);

  void start_peer_source(const lt::sha1_hash& key, const lt::torrent_handle& h);
  void stop_peer_source(const lt::sha1_hash& key);
  void on_peer(const lt::sha1_hash& key, const boost::asio::ip::tcp::endpoint& peer);
  void on_checked(const lt::sha1_hash& key);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;       // the alert pump
  asio::strand<asio::any_io_executor> save_strand_;  // resume-file writes
  EngineOptions options_;
  std::string stream_base_url_;
  std::filesystem::path download_dir_;
  std::unique_ptr<lt::session> session_;
  std::unique_ptr<SessionOps> ops_;
  std::shared_ptr<UploadGate> upload_gate_;
  std::shared_ptr<AlertHub> hub_ = AlertHub::create();
  std::optional<ResumeStore> resume_store_;
  base::CancellationToken stop_;
  std::once_flag shutdown_once_;

  mutable std::shared_mutex torrents_mutex_;
  std::unordered_map<TorrentId, Registered> torrents_;

  mutable std::mutex ids_mutex_;
  std::map<lt::sha1_hash, TorrentId> ids_;
  std::unordered_map<TorrentId, lt::sha1_hash> keys_;
  TorrentId next_id_ = 1;

  std::mutex feeds_mutex_;
  std::map<lt::sha1_hash, std::shared_ptr<PeerFeed>> feeds_;
};

}  // namespace core
