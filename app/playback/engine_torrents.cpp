// PlaybackTorrents over the running engine.
#include "app/playback/engine_torrents.hpp"

#include "core/torrent/torrent_engine.hpp"

namespace app {

namespace {

// Passes calls through to core::TorrentEngine, converting its file entries to PlaybackFile and
// handing errors back unchanged.
class EngineTorrents final : public PlaybackTorrents {
 public:
  explicit EngineTorrents(std::shared_ptr<core::TorrentEngine> engine) : engine_(std::move(engine)) {}

  boost::asio::awaitable<base::Result<std::vector<PlaybackFile>>> list_files(std::uint64_t id) override {
    // A local copy of the pointer stays in the coroutine frame, so the engine outlives the
    // suspension even if this adapter is destroyed in the meantime.
    const auto engine = engine_;
    auto files = co_await engine->list_files(id);
    if (!files) co_return std::move(files).error();
    std::vector<PlaybackFile> out;
    out.reserve(files->size());
    for (auto& f : *files) out.push_back(PlaybackFile{f.index, std::move(f.name)});
    co_return out;
  }

  base::Result<std::string> stream_url(std::uint64_t id, std::uint64_t file_index) override {
    return engine_->stream_url(id, file_index);
  }

  boost::asio::awaitable<base::Result<void>> remove(std::uint64_t id) override {
    const auto engine = engine_;  // alive until the removal has ended
    co_return co_await engine->remove(id);
  }

 private:
  std::shared_ptr<core::TorrentEngine> engine_;
};

}  // namespace

std::shared_ptr<PlaybackTorrents> engine_torrents(std::shared_ptr<core::TorrentEngine> engine) {
  // A null engine gives a null adapter, so callers must check the result.
  if (!engine) return nullptr;
  return std::make_shared<EngineTorrents>(std::move(engine));
}

}  // namespace app
