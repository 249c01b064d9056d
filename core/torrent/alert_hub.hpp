// Wakes the coroutines that wait on one torrent (its state changed, it was removed or its
// files deleted) or on one of its pieces (finished, data read), and counts how many readers
// hold a deadline on each piece. The alert pump feeds it; it never calls the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include <boost/shared_array.hpp>
#include <libtorrent/sha1_hash.hpp>

#include "base/async.hpp"

namespace core {

struct TorrentSignal {
  enum class Kind { changed, removed, deleted, delete_failed, piece_finished, piece_data, piece_failed, closed };
  Kind kind = Kind::changed;
  boost::shared_array<char> data;
  int size = 0;
  std::string error;
};

class AlertHub : public std::enable_shared_from_this<AlertHub> {
 public:
  static constexpr int kWholeTorrent = -1;
  // Waits only for the outcome of deleting the torrent's files (not woken by its removal).
  static constexpr int kDeletion = -2;

  // One registered waiter; it stops waiting when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

    base::OneShot<TorrentSignal> signal() const { return signal_; }
    base::asio::awaitable<std::optional<TorrentSignal>> wait_for(std::chrono::steady_clock::duration limit) const {
      return signal_.wait_for(limit);
    }

   private:
    friend class AlertHub;
    void reset();
    std::weak_ptr<AlertHub> hub_;
    std::tuple<lt::sha1_hash, int, std::uint64_t> slot_;
    base::OneShot<TorrentSignal> signal_;
  };

  static std::shared_ptr<AlertHub> create() { return std::shared_ptr<AlertHub>(new AlertHub()); }

  // Waits for the torrent (piece kWholeTorrent) or one of its pieces. Subscribe before
  // checking the state waited for, so that no signal is lost in between.
  Subscription subscribe(const lt::sha1_hash& key, int piece = kWholeTorrent);

  // Wakes the waiters of one piece, or of the whole torrent.
  void notify(const lt::sha1_hash& key, int piece, const TorrentSignal& signal);
  // Wakes every waiter of the torrent but the deletion's, piece waiters included, and forgets
  // its deadlines.
  void notify_all(const lt::sha1_hash& key, const TorrentSignal& signal);

  // Reference counts of the readers holding a deadline on a piece. acquire answers true for
  // the first holder (who sets the deadline), release true for the last (who resets it).
  bool acquire_deadline(const lt::sha1_hash& key, int piece);
  bool release_deadline(const lt::sha1_hash& key, int piece);
  std::size_t deadline_count(const lt::sha1_hash& key) const;

  std::size_t waiter_count() const;

 private:
  AlertHub() = default;
  void unsubscribe(const std::tuple<lt::sha1_hash, int, std::uint64_t>& slot);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::tuple<lt::sha1_hash, int, std::uint64_t>, base::OneShot<TorrentSignal>> waiters_;
  std::map<std::pair<lt::sha1_hash, int>, int> deadlines_;
};

}  // namespace core
