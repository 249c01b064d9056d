// The seekable reader over one file of a torrent: asks the engine for the pieces at and
// ahead of the read position (nearest first), waits for them, and serves only piece data the
// engine has checked. Each reader keeps its own position and releases its own deadlines.
// While one piece is consumed the next one, when the engine has it, is already being read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <boost/shared_array.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "core/file_stream.hpp"
#include "core/torrent/alert_hub.hpp"

namespace core {

class TorrentEngine;

class TorrentFileStream final : public FileStream {
 public:
  struct Layout {
    std::int64_t file_offset = 0;  // where the file starts in the torrent's byte space
    std::uint64_t size = 0;
    int piece_length = 0;
    int num_pieces = 0;
  };

  // How far ahead of the read position pieces get deadlines, and the spacing of those
  // deadlines (nearest piece first).
  static constexpr std::uint64_t kWindowBytes = 16ull << 20;
  static constexpr int kDeadlineStepMs = 100;

  TorrentFileStream(std::weak_ptr<TorrentEngine> engine, lt::torrent_handle handle, lt::sha1_hash key, Layout layout,
                    std::chrono::steady_clock::duration piece_wait_limit);
  ~TorrentFileStream() override;

  base::Result<void> seek(std::uint64_t position) override;
  boost::asio::awaitable<base::Result<std::size_t>> read(std::span<char> out) override;
  void close() override;

 private:
  struct Piece {
    int index = -1;
    boost::shared_array<char> data;
    int size = 0;
  };

  int piece_at(std::uint64_t position) const;
  int last_piece() const;
  // Sets deadlines over the window starting at `piece` and releases those behind it.
  void ask_for_window(TorrentEngine& engine, int piece);
  void release_deadlines(int below = -1);
  boost::asio::awaitable<base::Result<Piece>> fetch(int piece);
  // Starts reading `piece` from the engine ahead of need, when the engine has it.
  void read_ahead(TorrentEngine& engine, int piece);

  std::weak_ptr<TorrentEngine> engine_;
  lt::torrent_handle handle_;
  lt::sha1_hash key_;
  Layout layout_;
  std::chrono::steady_clock::duration piece_wait_limit_;

  std::uint64_t position_ = 0;
  Piece cached_;
  // The one piece being read ahead: its index and the waiter for its data (which holds the
  // data once it arrives). Dropped on seek and when the reader goes.
  int ahead_index_ = -1;
  AlertHub::Subscription ahead_;
  int window_piece_ = -1;
  int window_end_ = -1;
  int pieces_since_seek_ = 0;

  std::mutex mutex_;  // guards what close() touches from another thread
  bool closed_ = false;
  std::set<int> deadlines_;
  std::optional<base::OneShot<TorrentSignal>> waiting_;
};

}  // namespace core
