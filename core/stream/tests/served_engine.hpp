// An engine whose stream server is the real one, on a pool of its own that is stopped first:
// the server holds the engine until that pool is gone, and the engine then ends before the
// runtime it posts to (which must outlive this).
#pragma once

#include <boost/asio.hpp>

#include "core/stream/stream_server.hpp"
#include "core/torrent/tests/swarm.hpp"

namespace core::testing {

class ServedEngine {
 public:
  ServedEngine(Runtime& rt, const std::filesystem::path& engine_folder, const Settings& settings,
               EngineOptions options = test_options()) {
    auto ex = server_pool_.get_executor();
    engine_ = rt.start(engine_folder, settings, std::move(options),
                       [ex](std::shared_ptr<StreamSource> source) { return start_stream_server(ex, source); });
    const auto& url = engine_->stream_base_url();
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
  ~ServedEngine() {
    server_pool_.stop();
    server_pool_.join();
  }
  ServedEngine(const ServedEngine&) = delete;
  ServedEngine& operator=(const ServedEngine&) = delete;

  const std::shared_ptr<TorrentEngine>& engine() const { return engine_; }
  std::uint16_t port() const { return port_; }

 private:
  boost::asio::thread_pool server_pool_{2};
  std::shared_ptr<TorrentEngine> engine_;
  std::uint16_t port_ = 0;
};

}  // namespace core::testing
