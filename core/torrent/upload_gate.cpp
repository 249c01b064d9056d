/*
 * Drops peers' piece requests in the engine while a flag is off. The gate hands one shared atomic
 * flag to each torrent plugin, and each torrent plugin hands it to each peer plugin, so set_open()
 * reaches every existing connection at once.
 */
#include "core/torrent/upload_gate.hpp"

#include <libtorrent/peer_request.hpp>

namespace core {

namespace {

class GatedPeer final : public lt::peer_plugin {
 public:
  explicit GatedPeer(std::shared_ptr<std::atomic<bool>> open) : open_(std::move(open)) {}
  // True means handled: the request is dropped and no piece data goes out.
  bool on_request(const lt::peer_request&) override { return !open_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> open_;
};

class GatedTorrent final : public lt::torrent_plugin {
 public:
  explicit GatedTorrent(std::shared_ptr<std::atomic<bool>> open) : open_(std::move(open)) {}
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle&) override {
    return std::make_shared<GatedPeer>(open_);
  }

 private:
  std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace

std::shared_ptr<lt::torrent_plugin> UploadGate::new_torrent(const lt::torrent_handle&, lt::client_data_t) {
  return std::make_shared<GatedTorrent>(open_);
}

}  // namespace core
