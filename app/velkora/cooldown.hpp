// The anime-search cooldown: one optional deadline on the monotonic clock, set after a
// rate-limit reply and never cleared (a deadline in the past means no cooldown). The clock
// is passed in; reading the wait out of a reply is the anime search's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace app::velkora {

class AnimeSearchCooldown {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Deadline = now + `wait_s` seconds, replacing any earlier one; saturates at the clock's
  // largest instant instead of overflowing.
  void set(TimePoint now, std::uint64_t wait_s);

  // Whole seconds left (plus one when at least 1 ms of a second remains), or nullopt when
  // no cooldown is active.
  std::optional<std::uint64_t> remaining_s(TimePoint now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<TimePoint> deadline_;
};

}  // namespace app::velkora
