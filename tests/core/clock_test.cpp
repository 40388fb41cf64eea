#include "core/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;

AwayClock::time_point readBootTime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return AwayClock::time_point{std::chrono::seconds{ts.tv_sec} +
                               std::chrono::nanoseconds{ts.tv_nsec}};
}

TEST(SystemClock, ReadsCalendarTimeAndTheBootTimeClock) {
  const Clock& clock = systemClock();
  const auto wall = std::chrono::system_clock::to_time_t(clock.now());
  EXPECT_LE(std::abs(wall - std::time(nullptr)), 5);

  // The away clock counts time spent suspended, which the plain monotonic clock leaves out.
  const auto before = readBootTime();
  const auto away = clock.awayNow();
  const auto after = readBootTime();
  EXPECT_LE(before, away);
  EXPECT_LE(away, after);
}

TEST(FakeClock, StartsAtAFixedTimeAndMovesOnlyWhenTold) {
  FakeClock clock;
  EXPECT_EQ(clock.now(), std::chrono::sys_days{std::chrono::year{2025} / 1 / 6} + 9h);
  const auto away = clock.awayNow();

  clock.advance(90s);
  EXPECT_EQ(clock.now(), std::chrono::sys_days{std::chrono::year{2025} / 1 / 6} + 9h + 90s);
  EXPECT_EQ(clock.awayNow() - away, 90s);

  // The calendar can jump without any time passing, and the other way round.
  clock.setNow(std::chrono::sys_days{std::chrono::year{2024} / 12 / 31});
  EXPECT_EQ(clock.awayNow() - away, 90s);
  clock.setAwayNow(away + 1h);
  EXPECT_EQ(clock.now(), std::chrono::sys_days{std::chrono::year{2024} / 12 / 31});
  EXPECT_EQ(clock.awayNow() - away, 1h);
}

}  // namespace
}  // namespace quorvel::core
