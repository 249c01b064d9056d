#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "base/log.hpp"
#include "core/torrent/session_ops.hpp"
#include "core/torrent/tests/swarm.hpp"
#include "core/torrent/torrent_commands.hpp"

namespace core {
namespace {

using namespace core::testing;
namespace fs = std::filesystem;

lt::sha1_hash key_of(const std::vector<char>& torrent) {
  lt::torrent_info ti(lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())), lt::from_span);
  return torrent_key(ti.info_hashes());
}

// Collects log events for the test's lifetime.
class LogCapture : public base::log::Sink {
 public:
  struct Entry {
    base::log::Level level;
    std::string target, message;
    std::vector<base::log::Field> fields;
  };
  LogCapture() { previous_ = base::log::install(std::shared_ptr<Sink>(this, [](Sink*) {})); }
  ~LogCapture() override { base::log::install(previous_); }
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void write(const base::log::Event& e) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({e.level, std::string(e.target), std::string(e.message), {e.fields.begin(), e.fields.end()}});
  }
  std::vector<Entry> with_message(std::string_view message) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const auto& e : entries_) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

 private:
  std::shared_ptr<Sink> previous_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

std::string field(const LogCapture::Entry& e, std::string_view name) {
  for (const auto& f : e.fields) {
    if (f.name == name) return f.value;
  }
  return "<none>";
}

// Engine operations with faults switched on per torrent.
struct Faults {
  std::optional<lt::sha1_hash> fail_delete, fail_status, fail_pause;
  bool add_paused = false;
};

class FaultyOps final : public LibtorrentOps {
 public:
  FaultyOps(lt::session& s, std::shared_ptr<Faults> faults) : LibtorrentOps(s), faults_(std::move(faults)) {}
  base::Result<lt::torrent_handle> add(lt::add_torrent_params params) override {
    if (faults_->add_paused) params.flags |= lt::torrent_flags::paused;
    return LibtorrentOps::add(std::move(params));
  }
  base::Result<lt::torrent_status> status(const lt::torrent_handle& h) override {
    if (hit(faults_->fail_status, h)) return base::Error("invalid torrent handle used");
    return LibtorrentOps::status(h);
  }
  base::Result<void> pause(const lt::torrent_handle& h) override {
    if (hit(faults_->fail_pause, h)) return base::Error("pause refused");
    return LibtorrentOps::pause(h);
  }
  base::Result<void> request_delete(const lt::torrent_handle& h, bool with_files) override {
    if (hit(faults_->fail_delete, h)) return base::Error("delete refused");
    return LibtorrentOps::request_delete(h, with_files);
  }

 private:
  static bool hit(const std::optional<lt::sha1_hash>& key, const lt::torrent_handle& h) {
    return key && h.is_valid() && torrent_key(h.info_hashes()) == *key;
  }
  std::shared_ptr<Faults> faults_;
};

EngineOptions faulty_options(std::shared_ptr<Faults> faults) {
  auto o = test_options();
  o.make_ops = [faults](lt::session& s) { return std::make_unique<FaultyOps>(s, faults); };
  return o;
}

class EngineTest : public ::testing::Test {
 protected:
  fs::path src() const { return dir_ / "src"; }
  fs::path downloads() const { return dir_ / "downloads"; }
  fs::path state() const { return dir_ / "torvex"; }
  void SetUp() override { fs::create_directories(state()); }

  // A torrent whose data is complete in the download folder too.
  std::vector<char> complete_torrent(const std::string& name, std::size_t size, unsigned seed) {
    write_random_file(src() / name, size, seed);
    fs::create_directories((downloads() / name).parent_path());
    fs::copy_file(src() / name, downloads() / name);
    return make_torrent(src(), name.substr(0, name.find('/')), 16384);
  }

  TempDir dir_;
  Runtime rt_;
};

TEST_F(EngineTest, AddRecordsTheTorrentOnceAndListsByName) {
  write_random_file(src() / "Zeta" / "ep1.mkv", 300000, 1);
  write_random_file(src() / "Zeta" / "notes.txt", 1000, 2);
  write_random_file(src() / "alpha.mp4", 100000, 3);
  const auto zeta = make_torrent(src(), "Zeta", 16384);
  const auto alpha = make_torrent(src(), "alpha.mp4", 16384);
  auto engine = rt_.start(state(), test_settings(downloads()));

  int fetches = 0;
  TorrentBytesFetcher fetch = [&](std::string id) -> asio::awaitable<base::Result<std::vector<char>>> {
    ++fetches;
    if (id == "404") co_return base::Error("torrent not found on the service");
    co_return id == "zeta" ? zeta : alpha;
  };
  const auto first = rt_.run(prepare_torrent(*engine, fetch, "zeta"));
  ASSERT_TRUE(first.has_value()) << first.error().alternate();
  const auto again = rt_.run(prepare_torrent(*engine, fetch, "zeta"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(first->dump(), again->dump());
  const auto id = (*first)["id"].get<TorrentId>();
  EXPECT_EQ(first->dump(), fmt::format(R"({{"id":{0},"name":"Zeta","files":[)"
                                       R"({{"index":0,"name":"Zeta/ep1.mkv","size":300000,"is_video":true,"stream_url":"http://127.0.0.1:9/stream/{0}/0"}},)"
                                       R"({{"index":1,"name":"Zeta/notes.txt","size":1000,"is_video":false,"stream_url":"http://127.0.0.1:9/stream/{0}/1"}}]}})",
                                       id));
  EXPECT_EQ(rt_.run(prepare_torrent(*engine, fetch, "404")).error().message(), "torrent not found on the service");
  ASSERT_TRUE(rt_.run(engine->add_bytes(alpha)).has_value());

  const auto list = rt_.run(list_torrents(*engine));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["name"], "Zeta");
  EXPECT_EQ((*list)[1]["name"], "alpha.mp4");
  EXPECT_EQ((*list)[0]["state"], "live");

  const auto files = rt_.run(list_torrent_files(*engine, id));
  EXPECT_EQ(files->dump(), (*first)["files"].dump());

  struct Miss {
    base::Result<nlohmann::ordered_json> reply;
    std::string message;
  };
  const Miss misses[] = {
      {rt_.run(torrent_stats(*engine, 999)), "unknown torrent 999"},
      {rt_.run(list_torrent_files(*engine, 999)), "unknown torrent id 999"},
      {rt_.run(pause_torrent(*engine, 999)), "unknown torrent 999"},
      {rt_.run(resume_torrent(*engine, 999)), "unknown torrent 999"},
      {rt_.run(remove_torrent(*engine, 999, false)), "delete torrent 999"},
      {rt_.run(remove_torrent(*engine, 999, true)), "delete torrent 999 (with files)"},
  };
  for (const auto& m : misses) {
    ASSERT_FALSE(m.reply.has_value()) << m.message;
    EXPECT_EQ(m.reply.error().message(), m.message);
  }
  EXPECT_EQ(rt_.run(engine->add_bytes({'n', 'o'})).error().message(), "failed to add the torrent to the session");
}

TEST_F(EngineTest, HybridTorrentsListTheirFilesWithoutPadding) {
  write_random_file(src() / "Show" / "a.mkv", 20000, 1);
  write_random_file(src() / "Show" / "b.mkv", 30000, 2);
  auto engine = rt_.start(state(), test_settings(downloads()));
  const auto prepared = rt_.run(engine->add_bytes(make_torrent(src(), "Show", 16384, true)));
  ASSERT_TRUE(prepared.has_value());
  std::vector<std::string> names;
  for (const auto& f : prepared->files) {
    names.push_back(f.name);
    EXPECT_EQ(engine->describe(prepared->id, f.index)->size, f.size);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Show/a.mkv", "Show/b.mkv"}));
}

TEST_F(EngineTest, DownloadsFromAPeerAtFullSpeedAndUploadsNothingWhenUploadingIsOff) {
  const auto source = write_random_file(src() / "movie.mkv", 4 << 20, 7);
  const auto torrent = make_torrent(src(), "movie.mkv", 65536);
  Seeder seeder;
  seeder.seed(torrent, src());
  auto peers = std::make_shared<FixedPeers>(std::vector{seeder.endpoint()});
  auto options = test_options();
  options.peer_discovery = peers;
  auto settings = test_settings(downloads());
  settings.upload_enabled = false;
  auto engine = rt_.start(state(), settings, options);

  // A second leecher that asks our engine for pieces the whole time.
  Seeder leecher(0, "127.0.0.2");
  TempDir leech_dir;
  lt::add_torrent_params p;
  p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())),
                                            lt::from_span);
  p.save_path = leech_dir.path().string();
  auto leech = leecher.session().add_torrent(std::move(p));

  const auto prepared = rt_.run(engine->add_bytes(torrent));
  ASSERT_TRUE(prepared.has_value()) << prepared.error().alternate();
  EXPECT_EQ(peers->last_announce_port(), engine->listen_port());
  leech.connect_peer({boost::asio::ip::make_address("127.0.0.1"), engine->listen_port()});
  ASSERT_TRUE(eventually([&] { return leech.status().num_peers > 0; }));
  ASSERT_TRUE(eventually([&] {
    auto s = rt_.run(engine->stats(prepared->id));
    return s && s->finished;
  }));
  EXPECT_EQ(read_file(downloads() / "movie.mkv"), source);
  const auto stats = rt_.run(engine->stats(prepared->id));
  EXPECT_EQ(stats->uploaded_bytes, 0u);
  EXPECT_EQ(stats->progress_bytes, stats->total_bytes);
  EXPECT_EQ(leech.status().total_payload_download, 0);
  EXPECT_EQ(engine->session_settings().get_int(lt::settings_pack::unchoke_slots_limit), 0);
}

TEST_F(EngineTest, PauseAndResumeStopAndRestartTheTorrentAndItsPeerSource) {
  write_random_file(src() / "clip.mkv", 200000, 4);
  const auto torrent = make_torrent(src(), "clip.mkv", 16384);
  auto peers = std::make_shared<FixedPeers>(std::vector<boost::asio::ip::tcp::endpoint>{});
  auto options = test_options();
  options.peer_discovery = peers;
  auto engine = rt_.start(state(), test_settings(downloads()), options);
  const auto id = rt_.run(engine->add_bytes(torrent))->id;
  EXPECT_EQ(peers->running(), 1);

  ASSERT_TRUE(rt_.run(pause_torrent(*engine, id)).has_value());
  auto paused = rt_.run(engine->stats(id));
  EXPECT_EQ(paused->state, "paused");
  EXPECT_EQ(paused->download_mbps, 0.0);
  EXPECT_EQ(paused->num_live_peers, 0u);
  EXPECT_EQ(peers->running(), 0);
  // A paused torrent prepared again stays paused.
  ASSERT_TRUE(rt_.run(engine->add_bytes(torrent)).has_value());
  EXPECT_EQ(rt_.run(engine->stats(id))->state, "paused");

  ASSERT_TRUE(rt_.run(resume_torrent(*engine, id)).has_value());
  EXPECT_EQ(rt_.run(engine->stats(id))->state, "live");
  EXPECT_EQ(peers->running(), 1);
  EXPECT_EQ(peers->started(), 2);
}

TEST_F(EngineTest, RemoveKeepsOrDeletesTheFilesAndLaterCallsAnswerUnknown) {
  const auto torrent = complete_torrent("film.mkv", 100000, 5);
  auto engine = rt_.start(state(), test_settings(downloads()));
  const auto id = rt_.run(engine->add_bytes(torrent))->id;
  EXPECT_TRUE(rt_.run(engine->stats(id))->finished);

  ASSERT_TRUE(rt_.run(remove_torrent(*engine, id, false)).has_value());
  EXPECT_EQ(rt_.run(engine->stats(id)).error().message(), fmt::format("unknown torrent {}", id));
  EXPECT_TRUE(fs::exists(downloads() / "film.mkv"));

  EXPECT_EQ(rt_.run(engine->add_bytes(torrent))->id, id);  // same torrent, same id
  ASSERT_TRUE(rt_.run(remove_torrent(*engine, id, true)).has_value());
  EXPECT_FALSE(fs::exists(downloads() / "film.mkv"));
  EXPECT_TRUE(rt_.run(engine->list_all()).empty());
}

TEST_F(EngineTest, ClearAllDeletesOnlyWhatBelongsToTorrents) {
  LogCapture logs;
  const auto show = complete_torrent("Show/ep1.mkv", 50000, 1);
  complete_torrent("Show/ep2.mkv", 50000, 2);
  const auto show_torrent = make_torrent(src(), "Show", 16384);
  const auto film = complete_torrent("film.mkv", 50000, 3);
  write_random_file(downloads() / "stranger.txt", 100, 4);
  write_random_file(downloads() / "Mine" / "own.mkv", 100, 5);
  auto faults = std::make_shared<Faults>();
  faults->fail_delete = key_of(film);
  auto engine = rt_.start(state(), test_settings(downloads()), faulty_options(faults));
  ASSERT_TRUE(rt_.run(engine->add_bytes(show_torrent)).has_value());
  const auto film_id = rt_.run(engine->add_bytes(film))->id;

  ASSERT_TRUE(rt_.run(clear_downloads(*engine)).has_value());
  EXPECT_TRUE(rt_.run(engine->list_all()).empty());
  EXPECT_FALSE(fs::exists(downloads() / "Show"));
  EXPECT_TRUE(fs::exists(downloads() / "stranger.txt"));
  EXPECT_TRUE(fs::exists(downloads() / "Mine" / "own.mkv"));
  EXPECT_TRUE(fs::exists(downloads() / "film.mkv"));  // its delete failed
  const auto warnings = logs.with_message("delete torrent during clear_all");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, base::log::Level::warn);
  EXPECT_EQ(warnings[0].target, "zu_core::torrent");
  EXPECT_EQ(field(warnings[0], "id"), std::to_string(film_id));

  // Nothing left: the folder is kept as it is.
  faults->fail_delete.reset();
  rt_.run(engine->clear_all());
  EXPECT_TRUE(fs::exists(downloads() / "stranger.txt"));
}

TEST_F(EngineTest, TorrentsComeBackAfterARestartOnlyWithUploadingOn) {
  const auto torrent = complete_torrent("film.mkv", 100000, 6);
  auto settings = test_settings(downloads());
  {
    auto engine = rt_.start(state(), settings);
    ASSERT_TRUE(rt_.run(engine->add_bytes(torrent)).has_value());
    ASSERT_TRUE(eventually([&] { return !fs::is_empty(state()); }));
  }
  const auto restored_names = [&](bool upload_enabled) {
    settings.upload_enabled = upload_enabled;
    auto engine = rt_.start(state(), settings);
    std::vector<std::string> names;
    for (const auto& s : rt_.run(engine->list_all())) names.push_back(s.name);
    return names;
  };
  EXPECT_EQ(restored_names(false), std::vector<std::string>{});
  EXPECT_FALSE(fs::is_empty(state()));  // kept for a later run with uploading on
  EXPECT_EQ(restored_names(true), std::vector<std::string>{"film.mkv"});

  // Preparing a restored torrent answers the restored entry; removal deletes the saved state.
  auto engine = rt_.start(state(), settings);
  const auto id = rt_.run(engine->list_all()).at(0).id;
  EXPECT_EQ(rt_.run(engine->add_bytes(torrent))->id, id);
  EXPECT_EQ(rt_.run(engine->list_all()).size(), 1u);
  ASSERT_TRUE(rt_.run(engine->remove(id)).has_value());
  EXPECT_TRUE(eventually([&] { return fs::is_empty(state()); }));
}

TEST_F(EngineTest, StartAppliesTheSettingsAndListensOnAnEphemeralPort) {
  LogCapture logs;
  auto settings = test_settings(downloads() / "nested" / "deeper");
  settings.max_download_kbps = 4194304;
  settings.max_upload_kbps = 100;
  settings.proxy_enabled = true;
  settings.proxy_url = "http://user:secret@proxy:3128";
  auto engine = rt_.start(state(), settings);
  const auto pack = engine->session_settings();
  EXPECT_EQ(pack.get_int(lt::settings_pack::download_rate_limit), 2147483647);
  EXPECT_EQ(pack.get_int(lt::settings_pack::upload_rate_limit), 102400);
  EXPECT_EQ(pack.get_int(lt::settings_pack::proxy_type), lt::settings_pack::none);
  EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_dht));
  EXPECT_NE(engine->listen_port(), 0);
  EXPECT_NE(engine->listen_port(), 6881);
  EXPECT_TRUE(fs::is_directory(downloads() / "nested" / "deeper"));
  const auto warned = logs.with_message("non-SOCKS proxy URLs are not applied to BitTorrent traffic by torvex");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(field(warned[0], "proxy_url"), "http://***@proxy:3128");
  const auto bound = logs.with_message("torrent stream server bound");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(field(bound[0], "addr"), "127.0.0.1:9");

  engine->set_upload_allowed(settings, false);
  EXPECT_EQ(engine->session_settings().get_int(lt::settings_pack::unchoke_slots_limit), 0);
  EXPECT_EQ(engine->session_settings().get_int(lt::settings_pack::upload_rate_limit), 0);
  engine->set_upload_allowed(settings, true);
  EXPECT_EQ(engine->session_settings().get_int(lt::settings_pack::upload_rate_limit), 102400);
  const auto applied = logs.with_message("upload policy applied");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(field(applied[0], "allow"), "false");
  EXPECT_EQ(field(applied[0], "max_kbps"), "100");

  // The stream server failing to start fails the start with its error.
  auto failed = rt_.run(TorrentEngine::start(
      rt_.executor(), state(), test_settings(downloads()),
      [](std::shared_ptr<StreamSource>) -> base::Result<std::string> {
        return base::Error("address in use").context("bind stream server");
      },
      test_options()));
  EXPECT_EQ(failed.error().message(), "bind stream server");
}

TEST_F(EngineTest, EngineFailuresComeBackUnderTheirContexts) {
  const auto torrent = complete_torrent("film.mkv", 100000, 8);
  auto faults = std::make_shared<Faults>();
  auto engine = rt_.start(state(), test_settings(downloads()), faulty_options(faults));
  const auto id = rt_.run(engine->add_bytes(torrent))->id;

  faults->fail_pause = key_of(torrent);
  const auto paused = rt_.run(pause_torrent(*engine, id));
  EXPECT_EQ(paused.error().message(), fmt::format("pause torrent {}", id));
  EXPECT_EQ(paused.error().chain().at(1), "pause refused");

  // A torrent that vanishes while the list is built is skipped and answered unknown.
  faults->fail_status = key_of(torrent);
  EXPECT_TRUE(rt_.run(engine->list_all()).empty());
  EXPECT_EQ(rt_.run(engine->stats(id)).error().message(), fmt::format("unknown torrent {}", id));
}

TEST_F(EngineTest, APausedTorrentThatWasNeverCheckedFailsAtOnce) {
  const auto torrent = complete_torrent("film.mkv", 100000, 9);
  auto faults = std::make_shared<Faults>();
  faults->add_paused = true;
  auto engine = rt_.start(state(), test_settings(downloads()), faulty_options(faults));
  const auto added = rt_.run(engine->add_bytes(torrent));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "torrent metadata never arrived");
  EXPECT_TRUE(rt_.run(engine->list_all()).empty());
  // It stays in the session outside the registry; clearing still deletes what it owns.
  rt_.run(engine->clear_all());
  EXPECT_FALSE(fs::exists(downloads() / "film.mkv"));
  EXPECT_TRUE(fs::is_directory(downloads()));
}

}  // namespace
}  // namespace core
