// Test fixtures for the engine: temporary folders, torrents made from files written there,
// a seeding session on 127.0.0.1 (optionally rate-limited), a fixed peer source and a thread
// pool to drive coroutines. Nothing listens beyond loopback; DHT, LSD, UPnP and NAT-PMP off.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <libtorrent/session.hpp>

#include "core/torrent/torrent_engine.hpp"

namespace core::testing {

namespace asio = boost::asio;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `size` pseudo-random bytes (from `seed`) to `path`, creating its folders.
std::vector<char> write_random_file(const std::filesystem::path& path, std::size_t size, unsigned seed);
std::vector<char> read_file(const std::filesystem::path& path);

// A ".torrent" of `root / name` (a file or a folder), v1 only unless `hybrid`.
std::vector<char> make_torrent(const std::filesystem::path& root, const std::string& name, int piece_size,
                               bool hybrid = false);

// The loopback-only network options every test session uses.
NetworkOptions loopback();
// Settings for a test engine: the given download folder, an ephemeral port, no DHT.
Settings test_settings(const std::filesystem::path& download_dir);
EngineOptions test_options();
// test_options() with `peers` handed to every torrent the engine adds.
EngineOptions with_peers(std::vector<boost::asio::ip::tcp::endpoint> peers);
StreamServerStarter stub_server();

// A session seeding torrents whose data is complete under `root`.
class Seeder {
 public:
  // `upload_limit` in bytes per second, 0 = none; loopback peers are then rate-limited too.
  // `host` is a loopback address (any of 127/8): the engine keeps one connection per address.
  explicit Seeder(int upload_limit = 0, std::string host = "127.0.0.1");
  ~Seeder();
  void seed(const std::vector<char>& torrent, const std::filesystem::path& root);
  boost::asio::ip::tcp::endpoint endpoint();
  lt::session& session() { return *session_; }

 private:
  std::string host_;
  std::unique_ptr<lt::session> session_;
};

// Hands the given peers to every torrent at once; counts its running sources.
class FixedPeers final : public PeerDiscovery {
 public:
  explicit FixedPeers(std::vector<boost::asio::ip::tcp::endpoint> peers) : peers_(std::move(peers)) {}
  std::unique_ptr<PeerSource> find_peers(const InfoHash& info_hash, std::optional<std::uint16_t> announce_port,
                                         PeerHandler on_peer) override;
  int running() const { return *running_; }
  int started() const { return *started_; }
  std::optional<std::uint16_t> last_announce_port() const { return *last_port_; }

 private:
  std::vector<boost::asio::ip::tcp::endpoint> peers_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::optional<std::uint16_t>> last_port_ = std::make_shared<std::optional<std::uint16_t>>();
};

// A pool of three threads that runs coroutines to completion for the test's thread.
class Runtime {
 public:
  Runtime() = default;
  ~Runtime() { pool_.join(); }
  asio::any_io_executor executor() { return pool_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    // co_spawn needs a default-constructible result; Result<T> is not.
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
    return std::move(*asio::co_spawn(pool_, wrapped(std::move(task)), asio::use_future).get());
  }
  void run(asio::awaitable<void> task) { asio::co_spawn(pool_, std::move(task), asio::use_future).get(); }

  // Starts the task and answers its result later.
  template <class T>
  std::future<T> launch(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto body = [](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
      p->set_value(co_await std::move(t));
    };
    asio::co_spawn(pool_, body(std::move(task), promise), asio::detached);
    return future;
  }

  // Starts an engine with its restored torrents; `server` is a stub unless a test serves.
  std::shared_ptr<TorrentEngine> start(const std::filesystem::path& engine_folder, const Settings& settings,
                                       EngineOptions options = test_options(),
                                       StreamServerStarter server = stub_server());

 private:
  asio::thread_pool pool_{3};
};

// Polls `done` until it holds or `limit` passes; true when it held.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace core::testing
