// The switch that keeps the engine from uploading while uploads are off: every piece request
// a peer sends is dropped unanswered. Choking alone cannot promise it (the engine keeps at
// least one optimistic unchoke slot), and a tiny upload limit would stall our own downloads.
#pragma once

#include <atomic>
#include <memory>

#include <libtorrent/extensions.hpp>

namespace core {

class UploadGate final : public lt::plugin {
 public:
  explicit UploadGate(bool open) : open_(std::make_shared<std::atomic<bool>>(open)) {}

  void set_open(bool open) { open_->store(open); }
  bool is_open() const { return open_->load(); }

  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override;

 private:
  std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace core
