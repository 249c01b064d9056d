/*
 * Waiters live in one map ordered by torrent key, piece and id, so all waiters of one torrent, or
 * of one piece, form a contiguous range that lower_bound finds. subscribe registers a OneShot
 * under a fresh id. notify and notify_all erase the matching entries under the mutex, then set
 * their signals after unlocking. A Subscription keeps a weak pointer back and erases its own entry
 * when reset or destroyed. That erase does nothing once the hub is gone or the entry has already
 * been woken.
 */
#include "core/torrent/alert_hub.hpp"

#include <climits>
#include <vector>

namespace core {

// Releases this object's own registration first, then takes over the other's. Moving hub_ leaves
// the other one empty, so its destructor will not unsubscribe the slot that now belongs here.
AlertHub::Subscription& AlertHub::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    hub_ = std::move(other.hub_);
    slot_ = other.slot_;
    signal_ = other.signal_;
  }
  return *this;
}

AlertHub::Subscription::~Subscription() { reset(); }

void AlertHub::Subscription::reset() {
  // lock() fails once the hub is destroyed. Erasing a slot that notify already removed finds
  // nothing.
  if (auto hub = hub_.lock()) hub->unsubscribe(slot_);
  hub_.reset();
}

AlertHub::Subscription AlertHub::subscribe(const lt::sha1_hash& key, int piece) {
  Subscription sub;
  sub.hub_ = weak_from_this();
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so two waiters on the same key and piece still get distinct
  // slots. weak_from_this needs the hub to be owned by a shared_ptr.
  sub.slot_ = {key, piece, next_id_++};
  waiters_.emplace(sub.slot_, sub.signal_);
  return sub;
}

void AlertHub::unsubscribe(const std::tuple<lt::sha1_hash, int, std::uint64_t>& slot) {
  std::lock_guard lock(mutex_);
  waiters_.erase(slot);
}

void AlertHub::notify(const lt::sha1_hash& key, int piece, const TorrentSignal& signal) {
  std::vector<base::OneShot<TorrentSignal>> woken;
  {
    std::lock_guard lock(mutex_);
    // Id 0 sorts before every issued id, so this lands on the piece's first waiter.
    auto it = waiters_.lower_bound({key, piece, 0});
    while (it != waiters_.end() && std::get<0>(it->first) == key && std::get<1>(it->first) == piece) {
      woken.push_back(it->second);
      it = waiters_.erase(it);
    }
  }
  // Signals are set after the lock is released, so code run by set can call back into the hub (for
  // example a Subscription's reset) without deadlocking on mutex_.
  for (auto& w : woken) w.set(signal);
}

void AlertHub::notify_all(const lt::sha1_hash& key, const TorrentSignal& signal) {
  std::vector<base::OneShot<TorrentSignal>> woken;
  {
    std::lock_guard lock(mutex_);
    // Starting at INT_MIN takes in the negative piece values too. Waiters on kDeletion (-2) are
    // skipped and stay registered, while kWholeTorrent (-1) waiters are woken.
    auto it = waiters_.lower_bound({key, INT_MIN, 0});
    while (it != waiters_.end() && std::get<0>(it->first) == key) {
      if (std::get<1>(it->first) == kDeletion) {
        ++it;
        continue;
      }
      woken.push_back(it->second);
      it = waiters_.erase(it);
    }
    deadlines_.erase(deadlines_.lower_bound({key, INT_MIN}), deadlines_.lower_bound({key, INT_MAX}));
  }
  for (auto& w : woken) w.set(signal);
}

bool AlertHub::acquire_deadline(const lt::sha1_hash& key, int piece) {
  std::lock_guard lock(mutex_);
  // operator[] creates a missing count as 0, so the first acquire turns it into 1 and answers
  // true.
  return ++deadlines_[{key, piece}] == 1;
}

bool AlertHub::release_deadline(const lt::sha1_hash& key, int piece) {
  std::lock_guard lock(mutex_);
  auto it = deadlines_.find({key, piece});
  if (it == deadlines_.end()) return false;
  // Returns false for a piece with no count (for instance after notify_all cleared it) and while
  // other holders remain.
  if (--it->second > 0) return false;
  deadlines_.erase(it);
  return true;
}

std::size_t AlertHub::deadline_count(const lt::sha1_hash& key) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Counts pieces that hold a deadline, not the holders of each piece.
  for (auto it = deadlines_.lower_bound({key, INT_MIN}); it != deadlines_.end() && it->first.first == key; ++it) ++n;
  return n;
}

std::size_t AlertHub::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace core
