#pragma once

#include <chrono>
#include <mutex>

namespace quorvel::core {

// Monotonic time that keeps counting while the machine is suspended (CLOCK_BOOTTIME), for
// measuring how long the user was away. Its epoch is unspecified: only differences mean anything.
struct AwayClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<AwayClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using AwayTime = AwayClock::time_point;

  virtual ~Clock() = default;
  // Calendar time; can jump when the user or NTP changes it.
  virtual WallTime now() const = 0;
  // Time-away clock: never jumps, counts through suspend.
  virtual AwayTime awayNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  AwayTime awayNow() const override { return AwayClock::now(); }
};

// The process-wide system clock.
const Clock& systemClock();

// A clock that moves only when told to. Thread-safe, so that work on worker threads can read it.
class FakeClock final : public Clock {
 public:
  // Starts at 2025-01-06 09:00:00 UTC (a Monday) and one hour after the away clock's epoch.
  FakeClock();
  FakeClock(WallTime wall, AwayTime away);

  WallTime now() const override;
  AwayTime awayNow() const override;

  void setNow(WallTime wall);
  void setAwayNow(AwayTime away);
  // Moves both clocks forward, as real time passing does.
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  AwayTime away_;
};

}  // namespace quorvel::core
