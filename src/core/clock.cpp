#include "core/clock.h"

#include <time.h>

namespace quorvel::core {

AwayClock::time_point AwayClock::now() noexcept {
  timespec ts{};
  // CLOCK_BOOTTIME exists on every Linux this builds for; it cannot fail with a valid clock id.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

FakeClock::FakeClock()
    : FakeClock(
          WallTime{std::chrono::sys_days{std::chrono::year{2025} / 1 / 6} + std::chrono::hours{9}},
          AwayTime{std::chrono::hours{1}}) {}

FakeClock::FakeClock(WallTime wall, AwayTime away) : wall_(wall), away_(away) {}

Clock::WallTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::AwayTime FakeClock::awayNow() const {
  std::lock_guard lock(mutex_);
  return away_;
}

void FakeClock::setNow(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

void FakeClock::setAwayNow(AwayTime away) {
  std::lock_guard lock(mutex_);
  away_ = away;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  away_ += by;
}

}  // namespace quorvel::core
