#include "core/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  ScopedMainExecutor main_{executor_};
  std::vector<std::string> log_;

  long elapsedMs() const {
    return static_cast<long>((executor_->clock()->awayNow() - start_) / 1ms);
  }

 private:
  Clock::AwayTime start_ = executor_->clock()->awayNow();
};

Task<void> sleepThenNote(std::chrono::milliseconds delay, std::vector<std::string>* log) {
  co_await sleepFor(delay);
  log->push_back("woke " + std::to_string(delay.count()));
}

TEST_F(TimerTest, SleepEndsWhenTheFakeClockGetsThereAndNotBefore) {
  detach(sleepThenNote(240ms, &log_));
  detach(sleepThenNote(100ms, &log_));
  executor_->advance(99ms);
  EXPECT_TRUE(log_.empty());
  executor_->advance(1ms);
  EXPECT_EQ(log_, (std::vector<std::string>{"woke 100"}));
  executor_->advance(139ms);
  EXPECT_EQ(log_.size(), 1u);
  executor_->advance(1ms);
  EXPECT_EQ(log_, (std::vector<std::string>{"woke 100", "woke 240"}));
}

TEST_F(TimerTest, ZeroSleepLetsQueuedWorkRunFirst) {
  executor_->post([this] { log_.push_back("queued"); });
  detach(sleepThenNote(0ms, &log_));
  EXPECT_TRUE(log_.empty());
  executor_->runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"queued", "woke 0"}));
}

TEST_F(TimerTest, RepeatingTimerTicksEveryIntervalUntilDestroyed) {
  std::vector<long> ticks;
  {
    RepeatingTimer timer(10ms, [&] { ticks.push_back(elapsedMs()); });
    EXPECT_TRUE(timer.active());
    executor_->advance(35ms);
    EXPECT_EQ(ticks, (std::vector<long>{10, 20, 30}));
  }
  executor_->advance(100ms);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_EQ(executor_->pendingCount(), 0u);
}

TEST_F(TimerTest, RepeatingTimerCanBeStoppedFromItsOwnTick) {
  struct Case {
    const char* name;
    bool destroy;  // otherwise cancel
  };
  for (const Case& c : {Case{"cancel", false}, Case{"destroy", true}}) {
    SCOPED_TRACE(c.name);
    int ticks = 0;
    std::optional<RepeatingTimer> timer;
    timer.emplace(10ms, [&] {
      if (++ticks < 2) return;
      if (c.destroy) {
        timer.reset();
      } else {
        timer->cancel();
      }
    });
    executor_->advance(100ms);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(executor_->pendingCount(), 0u);
  }
}

TEST_F(TimerTest, AMovedTimerKeepsTickingAndTheOldOneIsEmpty) {
  int firstTicks = 0;
  int secondTicks = 0;
  RepeatingTimer first(10ms, [&] { ++firstTicks; });
  RepeatingTimer second(10ms, [&] { ++secondTicks; });
  second = std::move(first);  // cancels what `second` ran before
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(second.active());
  executor_->advance(20ms);
  EXPECT_EQ(firstTicks, 2);
  EXPECT_EQ(secondTicks, 0);
}

TEST_F(TimerTest, RepeatingTimerRefusesANonPositiveInterval) {
  EXPECT_THROW(RepeatingTimer(0ms, [] {}), std::invalid_argument);
  EXPECT_THROW(RepeatingTimer(-5ms, [] {}), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::core
