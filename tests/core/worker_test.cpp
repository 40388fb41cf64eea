#include "core/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::core {
namespace {

// Forwards to a manual executor and counts what was posted, so that a test can wait for a
// worker's hand-back even when the hand-back must not resume anything.
class CountingExecutor final : public Executor {
 public:
  explicit CountingExecutor(std::shared_ptr<ManualExecutor> target) : target_(std::move(target)) {}
  void post(Job job) override {
    target_->post(std::move(job));
    ++posts;
  }
  ScheduledWork postAfter(std::chrono::nanoseconds delay, Job job) override {
    return target_->postAfter(delay, std::move(job));
  }
  std::atomic<int> posts{0};

 private:
  std::shared_ptr<ManualExecutor> target_;
};

class WorkerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<CountingExecutor> counting_ = std::make_shared<CountingExecutor>(executor_);
  ScopedMainExecutor main_{counting_};
  const std::thread::id testThread_ = std::this_thread::get_id();
};

struct Threads {
  std::thread::id work;
  std::thread::id resumed;
};

Task<std::string> workAndResume(Threads* threads) {
  // A move-only job with a move-only result.
  auto job = [seed = std::make_unique<std::string>("hola"), threads] {
    threads->work = std::this_thread::get_id();
    return std::make_unique<std::string>(*seed + " mundo");
  };
  auto result = co_await onWorker(std::move(job));
  threads->resumed = std::this_thread::get_id();
  co_return *result;
}

TEST_F(WorkerTest, RunsOnAWorkerAndResumesOnTheMainExecutorWithTheResult) {
  Threads threads;
  EXPECT_EQ(executor_->runTask(workAndResume(&threads)), "hola mundo");
  EXPECT_NE(threads.work, testThread_);
  EXPECT_EQ(threads.resumed, testThread_);
}

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Task<int> failsOnWorker() {
  auto job = []() -> int { throw Refused("sin acceso"); };
  co_return co_await onWorker(std::move(job));
}

Task<void> failsOnWorkerWithoutResult() {
  auto job = [] { throw Refused("sin resultado"); };
  co_await onWorker(std::move(job));
}

TEST_F(WorkerTest, TheWorksExceptionReachesTheAwaiterWithItsType) {
  EXPECT_THROW(executor_->runTask(failsOnWorker()), Refused);
  EXPECT_THROW(executor_->runTask(failsOnWorkerWithoutResult()), Refused);
}

Task<void> squareOnWorker(int value, std::vector<int>* results, int* finished) {
  auto job = [value] { return value * value; };
  (*results)[static_cast<std::size_t>(value)] = co_await onWorker(std::move(job));
  ++*finished;
}

TEST_F(WorkerTest, ManyAwaitsInFlightAllComplete) {
  constexpr int count = 64;  // more than the pool has threads
  std::vector<int> results(count, -1);
  int finished = 0;
  for (int i = 0; i < count; ++i) detach(squareOnWorker(i, &results, &finished));
  ASSERT_TRUE(executor_->runUntil([&] { return finished == count; }));
  for (int i = 0; i < count; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
}

Task<void> waitsOnBlockedWork(std::shared_future<void> release, bool* continued) {
  auto job = [release] { release.wait(); };
  co_await onWorker(std::move(job));
  *continued = true;
}

TEST_F(WorkerTest, DestroyingTheAwaitingTaskDropsTheResultInsteadOfResuming) {
  std::promise<void> release;
  bool continued = false;
  // Gives up at once: the task is destroyed while its work is still blocked on the worker.
  EXPECT_THROW(executor_->runTask(waitsOnBlockedWork(release.get_future().share(), &continued), {}),
               std::runtime_error);
  release.set_value();
  ASSERT_TRUE(executor_->runUntil([&] { return counting_->posts.load() == 1; }));
  executor_->runUntilIdle();
  EXPECT_FALSE(continued);
}

}  // namespace
}  // namespace quorvel::core
