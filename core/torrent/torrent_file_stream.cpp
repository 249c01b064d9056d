/*
 * Serves reads from one file inside a torrent by mapping the byte position to a piece, fetching
 * that whole piece from the engine and copying bytes out of it. Each read() first widens the set
 * of pieces with deadlines ahead of the position through ask_for_window(). When the cached piece
 * is not the one needed, it waits for it in fetch() and then starts reading the following piece
 * through read_ahead(). The mutex is taken around closed_, deadlines_ and waiting_, which close()
 * may touch from another thread. seek() forgets the window, so the next read builds it again.
 */
#include "core/torrent/torrent_file_stream.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/torrent/torrent_engine.hpp"

namespace core {

namespace {
// Wait slice while the engine lacks the piece: each slice that ends without a signal subscribes
// again and re-checks.
constexpr auto kMissingPieceRecheck = std::chrono::seconds(2);
constexpr auto kReadAnswerLimit = std::chrono::seconds(30);
}  // namespace

TorrentFileStream::TorrentFileStream(std::weak_ptr<TorrentEngine> engine, lt::torrent_handle handle, lt::sha1_hash key,
                                     Layout layout, std::chrono::steady_clock::duration piece_wait_limit)
    : engine_(std::move(engine)),
      handle_(std::move(handle)),
      key_(key),
      layout_(layout),
      piece_wait_limit_(piece_wait_limit) {}

TorrentFileStream::~TorrentFileStream() { close(); }

int TorrentFileStream::piece_at(std::uint64_t position) const {
  // Offsets are in the torrent's byte space. Example: file_offset 1000000 and piece_length 262144
  // put position 0 in piece 1000000 / 262144 = 3.
  return static_cast<int>((layout_.file_offset + static_cast<std::int64_t>(position)) / layout_.piece_length);
}

int TorrentFileStream::last_piece() const {
  if (layout_.size == 0) return piece_at(0);
  return piece_at(layout_.size - 1);
}

base::Result<void> TorrentFileStream::seek(std::uint64_t position) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return base::Error("stream closed");
  }
  if (position > layout_.size) return base::Error(fmt::format("position {} is past the end of the file", position));
  position_ = position;
  // A pending read-ahead survives only when it is for the piece at the new position, so fetch()
  // can still use its answer. cached_ is kept too, so a seek inside the cached piece reads without
  // fetching.
  if (ahead_index_ != piece_at(position)) {
    ahead_ = {};
    ahead_index_ = -1;
  }
  // Every deadline goes and the window is forgotten, so the next read asks afresh with the
  // smallest window of 2 pieces.
  release_deadlines();
  window_piece_ = window_end_ = -1;
  pieces_since_seek_ = 0;
  return base::ok();
}

void TorrentFileStream::close() {
  std::optional<base::OneShot<TorrentSignal>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Taken out under the lock and set after it is released. A fetch() waiting on it then wakes
    // with a closed signal. A second close() stops at the closed_ check.
    waiting.swap(waiting_);
  }
  release_deadlines();
  if (waiting) waiting->set({.kind = TorrentSignal::Kind::closed});
}

void TorrentFileStream::ask_for_window(TorrentEngine& engine, int piece) {
  // Example: 16 MiB over 262144-byte pieces allows at most 64 pieces. Pieces over 8 MiB still get
  // 2.
  const int max_pieces = std::max<int>(2, static_cast<int>(kWindowBytes / static_cast<std::uint64_t>(layout_.piece_length)));
  // The window grows as the reader moves on, so a fresh seek fetches few pieces ahead.
  const int window = std::clamp(2 + 2 * pieces_since_seek_, 2, max_pieces);
  // Example: pieces_since_seek_ 3 gives a window of 8, so from piece 10 it ends at 17, or sooner
  // at the last piece.
  const int end = std::min(piece + window - 1, last_piece());
  if (piece == window_piece_ && end <= window_end_) return;
  release_deadlines(piece);
  std::lock_guard lock(mutex_);
  if (closed_) return;
  for (int p = piece; p <= end; ++p) {
    // deadlines_ records each piece once, whatever acquire_deadline answered, so
    // release_deadlines() later hands back each recorded piece once. The engine deadline is set
    // only on a true answer, 100 ms later per piece, starting at 0 for the nearest.
    if (!deadlines_.insert(p).second) continue;
    if (engine.hub_->acquire_deadline(key_, p)) {
      engine.ops_->set_piece_deadline(handle_, lt::piece_index_t(p), (p - piece) * kDeadlineStepMs);
    }
  }
  window_piece_ = piece;
  window_end_ = end;
}

void TorrentFileStream::release_deadlines(int below) {
  auto engine = engine_.lock();
  std::lock_guard lock(mutex_);
  // A negative below means every piece; otherwise only smaller pieces, so below 5 releases 3 and 4
  // but keeps 5 and 6.
  auto end = below < 0 ? deadlines_.end() : deadlines_.lower_bound(below);
  for (auto it = deadlines_.begin(); it != end; ++it) {
    if (engine && engine->hub_->release_deadline(key_, *it)) {
      engine->ops_->reset_piece_deadline(handle_, lt::piece_index_t(*it));
    }
  }
  deadlines_.erase(deadlines_.begin(), end);
}

boost::asio::awaitable<base::Result<std::size_t>> TorrentFileStream::read(std::span<char> out) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return base::Error("stream closed");
  }
  if (out.empty() || position_ >= layout_.size) co_return std::size_t{0};
  auto engine = engine_.lock();
  if (!engine) co_return base::Error("the torrent engine has stopped");

  const int piece = piece_at(position_);
  // Only forward moves past the window start count, widening the window by two pieces per piece
  // moved.
  if (window_piece_ >= 0 && piece > window_piece_) pieces_since_seek_ += piece - window_piece_;
  ask_for_window(*engine, piece);
  if (cached_.index != piece) {
    cached_ = {};
    auto fetched = co_await fetch(piece);
    if (!fetched) co_return std::move(fetched).error();
    cached_ = std::move(*fetched);
    read_ahead(*engine, piece + 1);
  }
  // Example: file_offset 1000000, piece_length 262144 and position 0 give piece 3 at offset
  // 1000000 - 786432 = 213568. A full piece then has 48576 bytes left, the most this read returns.
  const auto offset = layout_.file_offset + static_cast<std::int64_t>(position_) -
                      static_cast<std::int64_t>(piece) * layout_.piece_length;
  const auto available = static_cast<std::int64_t>(cached_.size) - offset;
  if (available <= 0) co_return base::Error(fmt::format("piece {} is shorter than expected", piece));
  const auto n = std::min<std::uint64_t>({out.size(), static_cast<std::uint64_t>(available), layout_.size - position_});
  std::memcpy(out.data(), cached_.data.get() + offset, n);
  position_ += n;
  co_return static_cast<std::size_t>(n);
}

void TorrentFileStream::read_ahead(TorrentEngine& engine, int piece) {
  if (ahead_index_ == piece) return;
  ahead_ = {};
  ahead_index_ = -1;
  if (piece > last_piece()) return;
  auto have = engine.ops_->have_piece(handle_, lt::piece_index_t(piece));
  // Only a piece the engine already has is read ahead; otherwise nothing stays pending.
  if (!have || !*have) return;
  // Subscribed before asking, so the answer cannot slip past.
  auto sub = engine.hub_->subscribe(key_, piece);
  if (!engine.ops_->read_piece(handle_, lt::piece_index_t(piece))) return;
  ahead_ = std::move(sub);
  ahead_index_ = piece;
}

boost::asio::awaitable<base::Result<TorrentFileStream::Piece>> TorrentFileStream::fetch(int piece) {
  using Kind = TorrentSignal::Kind;
  auto engine = engine_.lock();
  if (!engine) co_return base::Error("the torrent engine has stopped");
  const auto deadline = std::chrono::steady_clock::now() + piece_wait_limit_;
  // A piece read ahead is already asked for: its answer is the first one waited for.
  bool asked_ahead = ahead_index_ == piece;
  for (;;) {
    AlertHub::Subscription sub;
    std::optional<bool> have;
    if (asked_ahead) {
      sub = std::move(ahead_);
      ahead_index_ = -1;
      asked_ahead = false;
      have = true;
    } else {
      sub = engine->hub_->subscribe(key_, piece);
    }
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return base::Error("stream closed");
      // Published so close() can wake this wait. The check against closed_ is made under the same
      // lock.
      waiting_ = sub.signal();
    }
    if (!have) {
      // Subscribed first, so a piece that finishes right after this check still wakes us.
      auto had = engine->ops_->have_piece(handle_, lt::piece_index_t(piece));
      if (!had) co_return base::Error("the torrent was removed");
      have = *had;
      if (*have) {
        if (auto asked = engine->ops_->read_piece(handle_, lt::piece_index_t(piece)); !asked) {
          co_return std::move(asked).error().context(fmt::format("read piece {}", piece));
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return base::Error(fmt::format("timed out waiting for piece {}", piece));
    // After asking for data, a wait of 30 s passes before asking again; a missing piece is
    // re-checked every 2 s. No slice runs past the overall deadline.
    const std::chrono::steady_clock::duration slice = *have ? kReadAnswerLimit : kMissingPieceRecheck;
    auto signal = co_await sub.wait_for(std::min(slice, deadline - now));
    {
      std::lock_guard lock(mutex_);
      waiting_.reset();
    }
    if (!signal) continue;
    switch (signal->kind) {
      case Kind::piece_data: co_return Piece{piece, signal->data, signal->size};
      case Kind::piece_failed: co_return base::Error(signal->error).context(fmt::format("read piece {}", piece));
      case Kind::removed: co_return base::Error("the torrent was removed");
      case Kind::closed: co_return base::Error("stream closed");
      default: break;  // the piece finished: read it now
    }
  }
}

}  // namespace core
