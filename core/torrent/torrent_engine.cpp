#include "core/torrent/torrent_engine.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "core/torrent/torrent_file_stream.hpp"
#include "core/torrent/video.hpp"

// g++ 12 takes the sized delete of Asio's coroutine frames for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace core {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "zu_core::torrent";
constexpr auto kRecheckSlice = std::chrono::seconds(2);

TorrentStatusView view_of(const lt::torrent_status& st) {
  TorrentStatusView v;
  using S = TorrentStatusView::State;
  if (st.errc) {
    v.state = S::error;
    v.error = st.errc.message();
  } else if (st.flags & lt::torrent_flags::paused) {
    v.state = S::paused;
  } else if (st.state == lt::torrent_status::checking_files || st.state == lt::torrent_status::checking_resume_data ||
             st.state == lt::torrent_status::downloading_metadata) {
    v.state = S::initializing;
  } else {
    v.state = S::live;
  }
  v.name = st.name;
  v.progress_bytes = st.total_wanted_done;
  v.total_bytes = st.total_wanted;
  v.uploaded_bytes = st.all_time_upload;
  v.finished = st.is_finished;
  v.download_rate = st.download_payload_rate;
  v.upload_rate = st.upload_payload_rate;
  v.peers_known = st.list_peers;
  v.peers_connected = st.num_peers;
  return v;
}

bool is_checking(const lt::torrent_status& st) {
  return st.state == lt::torrent_status::checking_files || st.state == lt::torrent_status::checking_resume_data ||
         st.state == lt::torrent_status::downloading_metadata;
}

std::string_view base_url_address(std::string_view url) {
  constexpr std::string_view prefix = "http://";
  if (url.starts_with(prefix)) url.remove_prefix(prefix.size());
  return url;
}

PeerDiscovery::InfoHash v1_bytes(const lt::sha1_hash& key) {
  PeerDiscovery::InfoHash out{};
  std::copy(key.begin(), key.end(), reinterpret_cast<char*>(out.data()));
  return out;
}

}  // namespace

// Peers of one torrent from its peer source, held back while the torrent is being checked.
struct TorrentEngine::PeerFeed {
  static constexpr std::size_t kMaxPending = 500;
  lt::torrent_handle handle;
  std::unique_ptr<PeerSource> source;
  bool checked = false;
  std::vector<boost::asio::ip::tcp::endpoint> pending;
};

TorrentEngine::TorrentEngine(Passkey, asio::any_io_executor executor, EngineOptions options)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      save_strand_(asio::make_strand(executor)),
      options_(std::move(options)) {}

TorrentEngine::~TorrentEngine() {
  shutdown();
  ops_.reset();
  session_.reset();
}

asio::awaitable<base::Result<std::shared_ptr<TorrentEngine>>> TorrentEngine::start(
    asio::any_io_executor executor, std::filesystem::path engine_folder, Settings settings,
    StreamServerStarter start_server, EngineOptions options) {
  auto engine = std::make_shared<TorrentEngine>(Passkey{}, executor, std::move(options));
  if (auto created = engine->create_session(settings, engine_folder); !created) {
    co_return std::move(created).error();
  }
  auto base_url = start_server(engine);
  if (!base_url) {
    engine->shutdown();
    co_return std::move(base_url).error();
  }
  engine->stream_base_url_ = std::move(*base_url);
  log::info(kTarget, "torrent stream server bound", {log::plain("addr", base_url_address(engine->stream_base_url_))});
  if (engine->resume_store_) {
    base::spawn(executor, engine->save_resume_periodically(), "save resume data");
  }
  co_return engine;
}

base::Result<void> TorrentEngine::create_session(const Settings& settings, const std::filesystem::path& engine_folder) {
  std::error_code ec;
  std::filesystem::create_directories(settings.download_dir, ec);  // the engine meets any problem when it writes
  download_dir_ = settings.download_dir;

  const auto proxy = decide_proxy(settings);
  if (proxy.warning) log::warn(kTarget, *proxy.warning, {log::plain("proxy_url", proxy.loggable_url)});

  lt::session_params params(make_settings_pack(settings, options_.network, proxy.proxy));
  upload_gate_ = std::make_shared<UploadGate>(upload_policy(settings, true).uploads);
  params.extensions.push_back(upload_gate_);
  try {
    session_ = std::make_unique<lt::session>(std::move(params));
  } catch (const std::exception& e) {
    return base::Error(e.what()).context("failed to start torvex session");
  }
  ops_ = options_.make_ops ? options_.make_ops(*session_) : std::make_unique<LibtorrentOps>(*session_);
  // Runs on the engine's own thread: it only hands over to the strand and never takes a
  // reference, so the engine can never be destroyed on that thread.
  session_->set_alert_notify([strand = strand_, weak = weak_from_this()] {
    asio::post(strand, [weak] {
      if (auto self = weak.lock()) self->drain_alerts();
    });
  });
  if (settings.upload_enabled) {
    std::filesystem::create_directories(engine_folder, ec);
    resume_store_.emplace(engine_folder);
    restore_saved();
  }
  return base::ok();
}

void TorrentEngine::restore_saved() {
  for (auto& saved : resume_store_->load_all()) {
    if (!saved) {
      log::warn(kTarget, "cannot restore a saved torrent", {log::plain("error", saved.error().alternate())});
      continue;
    }
    lt::error_code ec;
    auto params = lt::read_resume_data(saved->bytes, ec);
    if (ec || !params.ti) {
      log::warn(kTarget, "cannot restore a saved torrent",
                {log::quoted("path", saved->path), log::plain("error", ec ? ec.message() : "no metadata")});
      continue;
    }
    const auto key = torrent_key(params.ti->info_hashes());
    if (params.save_path.empty()) params.save_path = download_dir_.string();
    resume_store_->track(key);
    auto added = ops_->add(std::move(params));
    if (!added) {
      resume_store_->forget(key);
      log::warn(kTarget, "cannot restore a saved torrent",
                {log::quoted("path", saved->path), log::plain("error", added.error().alternate())});
    }
  }
}

asio::awaitable<void> TorrentEngine::rehydrate_persisted() {
  std::vector<std::pair<TorrentId, Registered>> restored;
  for (const auto& h : ops_->torrents()) {
    lt::sha1_hash key;
    try {
      key = torrent_key(h.info_hashes());
    } catch (const std::exception&) {
      continue;  // removed meanwhile
    }
    restored.emplace_back(id_for(key), Registered{key, h});
  }
  {
    std::unique_lock lock(torrents_mutex_);
    for (auto& [id, reg] : restored) torrents_[id] = reg;
  }
  for (auto& [id, reg] : restored) {
    auto st = ops_->status(reg.handle);
    if (st && !(st->flags & lt::torrent_flags::paused)) start_peer_source(reg.key, reg.handle);
  }
  co_return;
}

void TorrentEngine::shutdown() {
  std::call_once(shutdown_once_, [this] {
    stop_.cancel();
    std::map<lt::sha1_hash, std::shared_ptr<PeerFeed>> feeds;
    {
      std::lock_guard lock(feeds_mutex_);
      feeds.swap(feeds_);
    }
    feeds.clear();  // outside the lock: a source may call back while it stops
    if (!session_) return;
    // No "stopped" announces: the session would otherwise wait for every tracker on exit.
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 0);
    try {
      session_->set_alert_notify({});
      session_->apply_settings(std::move(pack));
      session_->pause();
    } catch (const std::exception&) {
    }
  });
}

std::string TorrentEngine::stream_url(TorrentId id, std::uint64_t file_index) const {
  return fmt::format("{}/stream/{}/{}", stream_base_url_, id, file_index);
}

std::uint16_t TorrentEngine::listen_port() { return ops_->listen_port(); }

lt::settings_pack TorrentEngine::session_settings() const { return session_->get_settings(); }

std::size_t TorrentEngine::held_deadlines(TorrentId id) const {
  auto key = key_for(id);
  return key ? hub_->deadline_count(*key) : 0;
}

// ---- ids and the registry

TorrentId TorrentEngine::id_for(const lt::sha1_hash& key) {
  std::lock_guard lock(ids_mutex_);
  auto [it, inserted] = ids_.try_emplace(key, next_id_);
  if (inserted) keys_.emplace(next_id_++, key);
  return it->second;
}

std::optional<lt::sha1_hash> TorrentEngine::key_for(TorrentId id) const {
  std::lock_guard lock(ids_mutex_);
  auto it = keys_.find(id);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::optional<TorrentEngine::Registered> TorrentEngine::lookup(TorrentId id) const {
  std::shared_lock lock(torrents_mutex_);
  auto it = torrents_.find(id);
  if (it == torrents_.end()) return std::nullopt;
  return it->second;
}

base::Result<lt::torrent_handle> TorrentEngine::require_handle(TorrentId id) {
  auto reg = lookup(id);
  if (!reg) return base::Error(fmt::format("unknown torrent {}", id));
  return reg->handle;
}

// ---- add, list, status

asio::awaitable<base::Result<PreparedTorrent>> TorrentEngine::add_bytes(std::vector<char> bytes) {
  lt::error_code ec;
  auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                                                 ec, lt::from_span);
  if (ec) co_return base::Error(ec.message()).context("failed to add the torrent to the session");
  const auto key = torrent_key(info->info_hashes());

  lt::add_torrent_params params;
  params.ti = std::move(info);
  params.save_path = download_dir_.string();
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed | lt::torrent_flags::duplicate_is_error);
  params.flags |= lt::torrent_flags::update_subscribe;
  const bool was_managed = ops_->find(key).is_valid();
  if (resume_store_) resume_store_->track(key);
  auto handle = ops_->add(std::move(params));
  if (!handle) {
    if (resume_store_ && !was_managed) resume_store_->forget(key);
    co_return std::move(handle).error().context("failed to add the torrent to the session");
  }
  const TorrentId id = id_for(key);
  if (!was_managed) start_peer_source(key, *handle);

  if (auto ready = co_await wait_initialised(*handle, key); !ready) {
    co_return std::move(ready).error().context("torrent metadata never arrived");
  }
  auto files = collect_files(id, *handle);
  if (!files) co_return std::move(files).error().context("torrent metadata was gone after initialisation");
  auto st = ops_->status(*handle);
  if (!st) co_return std::move(st).error().context("torrent metadata was gone after initialisation");

  PreparedTorrent prepared{id, display_name(id, st->name), std::move(*files)};
  {
    std::unique_lock lock(torrents_mutex_);
    torrents_[id] = Registered{key, *handle};
  }
  co_return prepared;
}

asio::awaitable<base::Result<void>> TorrentEngine::wait_initialised(const lt::torrent_handle& h, lt::sha1_hash key) {
  const auto deadline = std::chrono::steady_clock::now() + options_.initialise_limit;
  for (;;) {
    auto sub = hub_->subscribe(key);
    auto st = ops_->status(h);
    if (!st) co_return std::move(st).error();
    if (st->errc) co_return base::Error(st->errc.message());
    if (st->has_metadata && !is_checking(*st)) co_return base::ok();
    // Paused by hand (not merely queued by the engine), it will never be checked.
    if ((st->flags & lt::torrent_flags::paused) && !(st->flags & lt::torrent_flags::auto_managed) &&
        st->state == lt::torrent_status::checking_files) {
      co_return base::Error("the torrent is paused and its files have not been checked");
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return base::Error("timed out waiting for the torrent's files to be checked");
    auto signal = co_await sub.wait_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kRecheckSlice));
    if (signal && signal->kind == TorrentSignal::Kind::removed) co_return base::Error("the torrent was removed");
  }
}

base::Result<std::vector<TorrentFile>> TorrentEngine::collect_files(TorrentId id, const lt::torrent_handle& h) {
  auto info = ops_->metadata(h);
  if (!info) return std::move(info).error();
  const auto& fs = (*info)->files();
  std::vector<TorrentFile> files;
  for (const auto f : fs.file_range()) {
    if (fs.pad_file_at(f)) continue;
    const auto path = fs.file_path(f);
    const auto index = static_cast<std::uint64_t>(static_cast<int>(f));
    files.push_back(TorrentFile{index, base::replace_invalid_utf8(path, base::Utf8Replacement::maximal_subpart),
                                static_cast<std::uint64_t>(fs.file_size(f)), is_video(path),
                                stream_url(id, index)});
  }
  return files;
}

base::Result<TorrentSnapshot> TorrentEngine::snapshot(TorrentId id, const lt::torrent_handle& h) {
  auto st = ops_->status(h);
  if (!st) return base::Error(fmt::format("unknown torrent {}", id));  // removed meanwhile
  return make_snapshot(id, view_of(*st));
}

asio::awaitable<std::vector<TorrentSnapshot>> TorrentEngine::list_all() {
  std::vector<std::pair<TorrentId, lt::torrent_handle>> copy;
  {
    std::shared_lock lock(torrents_mutex_);
    for (const auto& [id, reg] : torrents_) copy.emplace_back(id, reg.handle);
  }
  std::vector<TorrentSnapshot> list;
  for (const auto& [id, h] : copy) {
    if (auto s = snapshot(id, h)) list.push_back(std::move(*s));
  }
  sort_by_name(list);
  co_return list;
}

asio::awaitable<base::Result<TorrentSnapshot>> TorrentEngine::stats(TorrentId id) {
  auto h = require_handle(id);
  if (!h) co_return std::move(h).error();
  co_return snapshot(id, *h);
}

asio::awaitable<base::Result<std::vector<TorrentFile>>> TorrentEngine::list_files(TorrentId id) {
  auto reg = lookup(id);
  if (!reg) co_return base::Error(fmt::format("unknown torrent id {}", id));
  auto files = collect_files(id, reg->handle);
  if (!files && !reg->handle.is_valid()) co_return base::Error(fmt::format("unknown torrent {}", id));
  co_return files;
}

// ---- pause, resume, remove

asio::awaitable<base::Result<void>> TorrentEngine::pause(TorrentId id) {
  auto reg = lookup(id);
  if (!reg) co_return base::Error(fmt::format("unknown torrent {}", id));
  if (auto done = ops_->pause(reg->handle); !done) co_return std::move(done).context(fmt::format("pause torrent {}", id));
  stop_peer_source(reg->key);
  co_return base::ok();
}

asio::awaitable<base::Result<void>> TorrentEngine::resume(TorrentId id) {
  auto reg = lookup(id);
  if (!reg) co_return base::Error(fmt::format("unknown torrent {}", id));
  if (auto done = ops_->resume(reg->handle); !done) co_return std::move(done).context(fmt::format("unpause torrent {}", id));
  start_peer_source(reg->key, reg->handle);
  co_return base::ok();
}

asio::awaitable<base::Result<void>> TorrentEngine::remove(TorrentId id) { return delete_torrent(id, false); }

asio::awaitable<base::Result<void>> TorrentEngine::remove_with_files(TorrentId id) { return delete_torrent(id, true); }

asio::awaitable<base::Result<void>> TorrentEngine::delete_torrent(TorrentId id, bool with_files) {
  {
    std::unique_lock lock(torrents_mutex_);
    torrents_.erase(id);
  }
  const auto context = with_files ? fmt::format("delete torrent {} (with files)", id) : fmt::format("delete torrent {}", id);
  const auto key = key_for(id);
  if (!key) co_return base::Error(fmt::format("no torrent with id {} in the session", id)).context(context);
  co_return (co_await delete_confirmed(id, *key, with_files)).context(context);
}

asio::awaitable<base::Result<void>> TorrentEngine::delete_confirmed(TorrentId id, const lt::sha1_hash& key, bool with_files) {
  const auto h = ops_->find(key);
  if (!h.is_valid()) co_return base::Error(fmt::format("no torrent with id {} in the session", id));
  const auto deadline = std::chrono::steady_clock::now() + options_.removal_limit;
  // A removal is confirmed by the torrent leaving the session, a deletion by its outcome.
  const int slot = with_files ? AlertHub::kDeletion : AlertHub::kWholeTorrent;
  auto sub = hub_->subscribe(key, slot);
  if (auto asked = ops_->request_delete(h, with_files); !asked) co_return asked;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return base::Error("the engine did not confirm the removal in time");
    auto signal = co_await sub.wait_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kRecheckSlice));
    if (signal && signal->kind == TorrentSignal::Kind::delete_failed) co_return base::Error(signal->error);
    if (signal && (signal->kind == TorrentSignal::Kind::deleted || signal->kind == TorrentSignal::Kind::removed)) {
      co_return base::ok();
    }
    if (!with_files && !ops_->find(key).is_valid()) co_return base::ok();
    if (signal) sub = hub_->subscribe(key, slot);
  }
}

asio::awaitable<void> TorrentEngine::clear_all() {
  struct Doomed {
    TorrentId id;
    lt::sha1_hash key;
    std::filesystem::path save_path;
    std::vector<std::filesystem::path> files;
  };
  std::vector<Doomed> doomed;
  std::set<lt::sha1_hash> seen;
  {
    std::shared_lock lock(torrents_mutex_);
    for (const auto& [id, reg] : torrents_) {
      doomed.push_back({id, reg.key, {}, {}});
      seen.insert(reg.key);
    }
  }
  // Torrents the session holds outside the registry (a failed add) are ours too.
  for (const auto& h : ops_->torrents()) {
    try {
      const auto key = torrent_key(h.info_hashes());
      if (seen.insert(key).second) doomed.push_back({id_for(key), key, {}, {}});
    } catch (const std::exception&) {
    }
  }
  for (auto& d : doomed) {
    const auto h = ops_->find(d.key);
    auto st = ops_->status(h);
    auto info = ops_->metadata(h);
    if (st && info) {
      d.save_path = st->save_path;
      const auto& fs = (*info)->files();
      for (const auto f : fs.file_range()) {
        if (!fs.pad_file_at(f)) d.files.push_back(fs.file_path(f));
      }
    }
    if (auto deleted = co_await delete_confirmed(d.id, d.key, true); !deleted) {
      log::warn(kTarget, "delete torrent during clear_all",
                {log::plain("id", d.id), log::plain("error", deleted.error().alternate())});
    }
  }
  {
    std::unique_lock lock(torrents_mutex_);
    torrents_.clear();
  }
  // Only the folders inside each torrent's save folder that its deletion left empty go.
  for (const auto& d : doomed) {
    for (const auto& file : d.files) {
      std::error_code ec;
      for (auto dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const auto full = d.save_path / dir;
        if (!std::filesystem::is_empty(full, ec) || ec || !std::filesystem::remove(full, ec)) break;
      }
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(download_dir_, ec);
}

void TorrentEngine::set_upload_allowed(const Settings& settings, bool allowed) {
  const auto policy = upload_policy(settings, allowed);
  upload_gate_->set_open(policy.uploads);
  ops_->set_upload_policy(policy);
  log::info(kTarget, "upload policy applied",
            {log::plain("allow", allowed), log::plain("max_kbps", settings.max_upload_kbps)});
}

// ---- the stream source

base::Result<TorrentEngine::FileAt> TorrentEngine::file_at(std::uint64_t id, std::uint64_t file_index) {
  auto reg = lookup(id);
  if (!reg) return base::Error(fmt::format("unknown torrent {}", id));
  auto info = ops_->metadata(reg->handle);
  if (!info) return std::move(info).error();
  const auto& fs = (*info)->files();
  if (file_index >= static_cast<std::uint64_t>(fs.num_files()) ||
      fs.pad_file_at(lt::file_index_t(static_cast<int>(file_index)))) {
    return base::Error(fmt::format("unknown file index {}", file_index));
  }
  return FileAt{std::move(*reg), std::move(*info), lt::file_index_t(static_cast<int>(file_index))};
}

base::Result<StreamFileInfo> TorrentEngine::describe(std::uint64_t id, std::uint64_t file_index) {
  auto at = file_at(id, file_index);
  if (!at) return std::move(at).error();
  const auto& fs = at->info->files();
  return StreamFileInfo{fs.file_path(at->file), static_cast<std::uint64_t>(fs.file_size(at->file))};
}

base::Result<std::unique_ptr<FileStream>> TorrentEngine::open(std::uint64_t id, std::uint64_t file_index) {
  auto at = file_at(id, file_index);
  if (!at) return std::move(at).error();
  const auto& fs = at->info->files();
  TorrentFileStream::Layout layout{fs.file_offset(at->file), static_cast<std::uint64_t>(fs.file_size(at->file)),
                                   fs.piece_length(), fs.num_pieces()};
  return std::unique_ptr<FileStream>(std::make_unique<TorrentFileStream>(weak_from_this(), at->torrent.handle,
                                                                         at->torrent.key, layout, options_.piece_wait_limit));
}

// ---- peer sources

void TorrentEngine::start_peer_source(const lt::sha1_hash& key, const lt::torrent_handle& h) {
  if (!options_.peer_discovery || stop_.cancelled()) return;
  auto feed = std::make_shared<PeerFeed>();
  feed->handle = h;
  {
    std::lock_guard lock(feeds_mutex_);
    if (!feeds_.try_emplace(key, feed).second) return;  // already running
  }
  // Asked after the feed exists, so a check that ends meanwhile is seen either here or by
  // the pump's on_checked.
  if (auto st = ops_->status(h); st && !is_checking(*st)) on_checked(key);
  const auto port = ops_->listen_port();
  auto source = options_.peer_discovery->find_peers(
      v1_bytes(key), port ? std::optional<std::uint16_t>(port) : std::nullopt,
      [weak = weak_from_this(), key](const boost::asio::ip::tcp::endpoint& peer) {
        if (auto self = weak.lock()) self->on_peer(key, peer);
      });
  std::lock_guard lock(feeds_mutex_);
  auto it = feeds_.find(key);
  if (it != feeds_.end() && it->second == feed) feed->source = std::move(source);
}

void TorrentEngine::stop_peer_source(const lt::sha1_hash& key) {
  std::shared_ptr<PeerFeed> feed;
  {
    std::lock_guard lock(feeds_mutex_);
    auto it = feeds_.find(key);
    if (it == feeds_.end()) return;
    feed = std::move(it->second);
    feeds_.erase(it);
  }
  // The source is destroyed here, outside the lock, so its own shutdown may call back.
}

void TorrentEngine::on_peer(const lt::sha1_hash& key, const boost::asio::ip::tcp::endpoint& peer) {
  lt::torrent_handle h;
  {
    std::lock_guard lock(feeds_mutex_);
    auto it = feeds_.find(key);
    if (it == feeds_.end()) return;
    auto& feed = *it->second;
    if (!feed.checked) {
      if (feed.pending.size() < PeerFeed::kMaxPending &&
          std::find(feed.pending.begin(), feed.pending.end(), peer) == feed.pending.end()) {
        feed.pending.push_back(peer);
      }
      return;
    }
    h = feed.handle;
  }
  (void)ops_->connect_peer(h, peer);
}

void TorrentEngine::on_checked(const lt::sha1_hash& key) {
  std::vector<boost::asio::ip::tcp::endpoint> pending;
  lt::torrent_handle h;
  {
    std::lock_guard lock(feeds_mutex_);
    auto it = feeds_.find(key);
    if (it == feeds_.end()) return;
    it->second->checked = true;
    pending.swap(it->second->pending);
    h = it->second->handle;
  }
  for (const auto& peer : pending) (void)ops_->connect_peer(h, peer);
}

// ---- the alert pump

void TorrentEngine::drain_alerts() {
  if (!session_ || stop_.cancelled()) return;
  std::vector<lt::alert*> alerts;
  session_->pop_alerts(&alerts);
  for (auto* a : alerts) handle_alert(a);
}

void TorrentEngine::handle_alert(lt::alert* a) {
  using Kind = TorrentSignal::Kind;
  if (auto* r = lt::alert_cast<lt::torrent_removed_alert>(a)) {
    const auto key = torrent_key(r->info_hashes);
    stop_peer_source(key);
    if (resume_store_) resume_store_->forget(key);
    hub_->notify_all(key, {.kind = Kind::removed});
    return;
  }
  if (auto* d = lt::alert_cast<lt::torrent_deleted_alert>(a)) {
    hub_->notify(torrent_key(d->info_hashes), AlertHub::kDeletion, {.kind = Kind::deleted});
    return;
  }
  if (auto* d = lt::alert_cast<lt::torrent_delete_failed_alert>(a)) {
    hub_->notify(torrent_key(d->info_hashes), AlertHub::kDeletion,
                 {.kind = Kind::delete_failed, .error = d->error.message()});
    return;
  }
  auto* ta = dynamic_cast<lt::torrent_alert*>(a);
  if (!ta) return;
  lt::sha1_hash key;
  try {
    key = torrent_key(ta->handle.info_hashes());
  } catch (const std::exception&) {
    return;  // the torrent is gone; its removal alert wakes everyone
  }
  if (auto* p = lt::alert_cast<lt::piece_finished_alert>(a)) {
    hub_->notify(key, static_cast<int>(p->piece_index), {.kind = Kind::piece_finished});
    return;
  }
  if (auto* r = lt::alert_cast<lt::read_piece_alert>(a)) {
    if (r->error) {
      hub_->notify(key, static_cast<int>(r->piece), {.kind = Kind::piece_failed, .error = r->error.message()});
    } else {
      hub_->notify(key, static_cast<int>(r->piece), {.kind = Kind::piece_data, .data = r->buffer, .size = r->size});
    }
    return;
  }
  if (auto* s = lt::alert_cast<lt::save_resume_data_alert>(a)) {
    if (!resume_store_) return;
    // Written (with its fsync) off the pump, so piece data keeps flowing to readers; one
    // strand keeps the saves in order.
    asio::post(save_strand_, [weak = weak_from_this(), key, bytes = lt::write_resume_data_buf(s->params)] {
      auto self = weak.lock();
      if (!self) return;
      if (auto saved = self->resume_store_->save(key, bytes); !saved) {
        log::warn(kTarget, "cannot save resume data", {log::plain("error", saved.error().alternate())});
      }
    });
    return;
  }
  const bool checked = lt::alert_cast<lt::torrent_checked_alert>(a) != nullptr;
  const bool save = checked || lt::alert_cast<lt::torrent_paused_alert>(a) || lt::alert_cast<lt::torrent_resumed_alert>(a) ||
                    lt::alert_cast<lt::torrent_finished_alert>(a);
  if (checked) on_checked(key);
  if (save && resume_store_) (void)ops_->save_resume(ta->handle, lt::torrent_handle::save_info_dict);
  if (save || lt::alert_cast<lt::state_changed_alert>(a) || lt::alert_cast<lt::torrent_error_alert>(a) ||
      lt::alert_cast<lt::metadata_received_alert>(a) || lt::alert_cast<lt::add_torrent_alert>(a)) {
    hub_->notify(key, AlertHub::kWholeTorrent, {.kind = Kind::changed});
  }
}

asio::awaitable<void> TorrentEngine::save_resume_periodically() {
  const auto weak = weak_from_this();
  auto token = stop_;
  for (;;) {
    if (!co_await base::sleep_for(options_.resume_save_interval, token)) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    for (const auto& h : self->ops_->torrents()) {
      (void)self->ops_->save_resume(h, lt::torrent_handle::save_info_dict | lt::torrent_handle::only_if_modified);
    }
  }
}

}  // namespace core
