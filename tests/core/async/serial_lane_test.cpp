#include "core/async/serial_lane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/executor.h"
#include "core/task.h"
#include "core/timer.h"

namespace quorvel::core {
namespace {

// Takes a turn, notes it, lets other work run while holding it, and notes the end.
core::Task<void> takeTurn(SerialLane& lane, std::vector<std::string>& log, std::string name) {
  auto waiting = lane.turn();
  auto turn = co_await waiting;
  log.push_back(name + " in");
  co_await core::sleepFor(std::chrono::nanoseconds{0});
  log.push_back(name + " out");
}

class SerialLaneTest : public ::testing::Test {
 protected:
  void start(core::Task<void>& task) { core::detail::TaskAccess::start(task); }

  std::shared_ptr<core::ManualExecutor> executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scoped{executor};
  SerialLane lane;
  std::vector<std::string> log;
};

TEST_F(SerialLaneTest, TurnsAreTakenOneAtATimeInTheOrderAsked) {
  auto a = takeTurn(lane, log, "a");
  auto b = takeTurn(lane, log, "b");
  auto c = takeTurn(lane, log, "c");
  start(a);
  start(b);
  start(c);
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
  EXPECT_FALSE(lane.busy());
}

TEST_F(SerialLaneTest, AWaiterThatIsGoneGivesUpItsPlace) {
  auto a = takeTurn(lane, log, "a");
  auto b = takeTurn(lane, log, "b");
  auto c = takeTurn(lane, log, "c");
  start(a);
  start(b);
  start(c);
  b = core::Task<void>();  // destroyed while waiting
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "a out", "c in", "c out"}));
  EXPECT_FALSE(lane.busy());
}

TEST_F(SerialLaneTest, AHolderThatIsGoneEndsItsTurn) {
  auto a = takeTurn(lane, log, "a");
  auto b = takeTurn(lane, log, "b");
  start(a);
  start(b);
  ASSERT_EQ(log, std::vector<std::string>{"a in"});
  a = core::Task<void>();  // destroyed while holding the lane
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b in", "b out"}));
  EXPECT_FALSE(lane.busy());
}

TEST_F(SerialLaneTest, AWaiterGoneAfterItWasHandedTheLanePassesItOn) {
  SerialLane::Turn held;
  auto holder = [](SerialLane& lane, SerialLane::Turn& out) -> core::Task<void> {
    auto waiting = lane.turn();
    out = co_await waiting;
  }(lane, held);
  auto b = takeTurn(lane, log, "b");
  auto c = takeTurn(lane, log, "c");
  start(holder);
  start(b);
  start(c);
  // The lane goes to b, whose resumption is queued; b is gone before it runs.
  held.release();
  b = core::Task<void>();
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"c in", "c out"}));
  EXPECT_FALSE(lane.busy());
}

}  // namespace
}  // namespace quorvel::core
