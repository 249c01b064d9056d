/*
 * Keeps the anime-search deadline behind a mutex. The clock arithmetic runs outside the lock, and
 * only the write or read of the deadline holds it.
 */
#include "app/velkora/cooldown.hpp"

namespace app::velkora {

void AnimeSearchCooldown::set(TimePoint now, std::uint64_t wait_s) {
  using Rep = TimePoint::duration::rep;
  using Period = TimePoint::duration::period;
  constexpr auto ticks_per_second = static_cast<std::uint64_t>(Period::den / Period::num);
  // This is the number of ticks left before the clock's largest instant. A wait of more whole
  // seconds than that saturates to TimePoint::max() instead of overflowing.
  const auto headroom = static_cast<std::uint64_t>(TimePoint::max().time_since_epoch().count() -
                                                   now.time_since_epoch().count());
  const TimePoint deadline = wait_s > headroom / ticks_per_second
                                 ? TimePoint::max()
                                 : now + TimePoint::duration(static_cast<Rep>(wait_s * ticks_per_second));
  std::lock_guard lock(mutex_);
  deadline_ = deadline;
}

std::optional<std::uint64_t> AnimeSearchCooldown::remaining_s(TimePoint now) const {
  std::optional<TimePoint> deadline;
  {
    std::lock_guard lock(mutex_);
    deadline = deadline_;
  }
  if (!deadline || now >= *deadline) return std::nullopt;
  const auto left = *deadline - now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto rest = left - whole;
  // Any remainder of 1 ms or more rounds up, so 2.3 s left gives 3 while 2.0005 s left gives 2.
  return static_cast<std::uint64_t>(whole.count()) + (rest >= std::chrono::milliseconds(1) ? 1 : 0);
}

}  // namespace app::velkora
