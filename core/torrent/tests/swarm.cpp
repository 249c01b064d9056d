#include "core/torrent/tests/swarm.hpp"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <thread>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>

namespace core::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkora-torrent-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<char> write_random_file(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(path.parent_path());
  std::mt19937 rng(seed);
  std::vector<char> bytes(size);
  for (auto& b : bytes) b = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<char> make_torrent(const std::filesystem::path& root, const std::string& name, int piece_size, bool hybrid) {
  lt::file_storage fs;
  lt::add_files(fs, (root / name).string());
  lt::create_torrent ct(fs, piece_size, hybrid ? lt::create_flags_t{} : lt::create_torrent::v1_only);
  lt::set_piece_hashes(ct, root.string());
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), ct.generate());
  return out;
}

NetworkOptions loopback() { return {.listen_hosts = {"127.0.0.1"}, .local_discovery = false}; }

Settings test_settings(const std::filesystem::path& download_dir) {
  Settings s;
  s.download_dir = download_dir;
  s.bt_port_persistent = false;
  s.dht_enabled = false;
  return s;
}

EngineOptions test_options() {
  EngineOptions o;
  o.network = loopback();
  return o;
}

EngineOptions with_peers(std::vector<boost::asio::ip::tcp::endpoint> peers) {
  auto o = test_options();
  o.peer_discovery = std::make_shared<FixedPeers>(std::move(peers));
  return o;
}

StreamServerStarter stub_server() {
  return [](std::shared_ptr<StreamSource>) -> base::Result<std::string> { return std::string("http://127.0.0.1:9"); };
}

Seeder::Seeder(int upload_limit, std::string host) : host_(std::move(host)) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, host_ + ":0");
  pack.set_str(lt::settings_pack::outgoing_interfaces, host_);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_int(lt::settings_pack::upload_rate_limit, upload_limit);
  lt::session_params params(std::move(pack));
  params.extensions.clear();  // no peer exchange: each test session meets only the peers it is given
  session_ = std::make_unique<lt::session>(std::move(params));
  if (upload_limit > 0) {
    // Loopback peers count as local and skip the limits unless put in the global class.
    lt::ip_filter classes;
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                     1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    session_->set_peer_class_filter(classes);
  }
}

Seeder::~Seeder() {
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::stop_tracker_timeout, 0);
  session_->apply_settings(pack);
}

void Seeder::seed(const std::vector<char>& torrent, const std::filesystem::path& root) {
  lt::add_torrent_params p;
  p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())),
                                            lt::from_span);
  p.save_path = root.string();
  p.flags = lt::torrent_flags::seed_mode;
  session_->add_torrent(std::move(p));
}

boost::asio::ip::tcp::endpoint Seeder::endpoint() {
  return {boost::asio::ip::make_address(host_), session_->listen_port()};
}

namespace {
class CountedSource final : public PeerSource {
 public:
  explicit CountedSource(std::shared_ptr<std::atomic<int>> running) : running_(std::move(running)) { ++*running_; }
  ~CountedSource() override { --*running_; }

 private:
  std::shared_ptr<std::atomic<int>> running_;
};
}  // namespace

std::unique_ptr<PeerSource> FixedPeers::find_peers(const InfoHash&, std::optional<std::uint16_t> announce_port,
                                                   PeerHandler on_peer) {
  ++*started_;
  *last_port_ = announce_port;
  for (const auto& p : peers_) on_peer(p);
  return std::make_unique<CountedSource>(running_);
}

std::shared_ptr<TorrentEngine> Runtime::start(const std::filesystem::path& engine_folder, const Settings& settings,
                                              EngineOptions options, StreamServerStarter server) {
  auto started = run(TorrentEngine::start(executor(), engine_folder, settings, std::move(server), std::move(options)));
  if (!started) throw std::runtime_error(started.error().alternate());
  auto engine = std::move(*started);
  run(engine->rehydrate_persisted());
  return engine;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace core::testing
