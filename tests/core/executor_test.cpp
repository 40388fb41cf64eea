#include "core/executor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/timer.h"
#include "core/worker.h"

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;

class ManualExecutorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  ScopedMainExecutor main_{executor_};
  std::vector<std::string> log_;

  Executor::Job note(std::string entry) {
    return [this, entry] { log_.push_back(entry); };
  }
  // The away time since the executor was made, in milliseconds.
  long elapsedMs() const {
    return static_cast<long>((executor_->clock()->awayNow() - start_) / 1ms);
  }

 private:
  Clock::AwayTime start_ = executor_->clock()->awayNow();
};

TEST_F(ManualExecutorTest, RunsPostedWorkOnlyWhenAskedAndInOrder) {
  executor_->post(note("a"));
  executor_->post([this] {
    log_.push_back("b");
    executor_->post(note("d"));  // queued behind work posted earlier
  });
  executor_->post(note("c"));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(executor_->pendingCount(), 3u);

  EXPECT_EQ(executor_->runUntilIdle(), 4u);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(executor_->runUntilIdle(), 0u);
}

TEST_F(ManualExecutorTest, TimedWorkRunsAtItsFakeTimeInOrder) {
  auto stamp = [this](std::string name) {
    return [this, name] { log_.push_back(name + "@" + std::to_string(elapsedMs())); };
  };
  executor_->postAfter(30ms, stamp("late"));
  executor_->postAfter(10ms, [this, stamp] {
    log_.push_back("first@" + std::to_string(elapsedMs()));
    executor_->post(stamp("queued by first"));  // runs before any later timed work
  });
  executor_->postAfter(10ms, stamp("second"));
  executor_->post(stamp("now"));

  executor_->advance(5ms);
  EXPECT_EQ(log_, (std::vector<std::string>{"now@0"}));
  executor_->advance(40ms);
  EXPECT_EQ(log_, (std::vector<std::string>{"now@0", "first@10", "queued by first@10", "second@10",
                                            "late@30"}));
  EXPECT_EQ(elapsedMs(), 45);
}

TEST_F(ManualExecutorTest, TimedWorkFollowsTheClockWhenTheTestMovesItDirectly) {
  executor_->postAfter(1s, note("due"));
  executor_->clock()->advance(2s);
  executor_->runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"due"}));
}

TEST_F(ManualExecutorTest, CancelledWorkNeverRunsAndIsReleased) {
  auto cancelled = executor_->postAfter(10ms, note("cancelled"));
  auto copy = executor_->postAfter(10ms, note("cancelled through a copy"));
  executor_->postAfter(10ms, note("kept (handle dropped)"));
  auto ran = executor_->postAfter(1ms, note("ran"));
  cancelled.cancel();
  ScheduledWork{copy}.cancel();
  EXPECT_EQ(executor_->pendingCount(), 2u);

  executor_->advance(20ms);
  ran.cancel();  // after it ran: nothing happens
  ScheduledWork{}.cancel();
  EXPECT_EQ(log_, (std::vector<std::string>{"ran", "kept (handle dropped)"}));
  EXPECT_EQ(executor_->pendingCount(), 0u);
}

TEST_F(ManualExecutorTest, AnExceptionFromAJobReachesTheTestAndLaterWorkStaysQueued) {
  executor_->post([] { throw std::runtime_error("job failed"); });
  executor_->post(note("after"));
  EXPECT_THROW(executor_->runUntilIdle(), std::runtime_error);
  EXPECT_TRUE(log_.empty());
  executor_->runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"after"}));
}

TEST_F(ManualExecutorTest, RunUntilWaitsForWorkPostedByOtherThreads) {
  bool done = false;
  std::thread poster([this, &done] {
    executor_->post(note("from a thread"));
    executor_->post([&done] { done = true; });
  });
  EXPECT_TRUE(executor_->runUntil([&] { return done; }));
  poster.join();
  EXPECT_EQ(log_, (std::vector<std::string>{"from a thread"}));

  // Nothing will ever come: gives up at the limit instead of hanging.
  EXPECT_FALSE(executor_->runUntil([] { return false; }, 0ms));
}

Task<int> answerFromWorker(int value) {
  co_return co_await onWorker([value] {
    if (value < 0) throw std::invalid_argument("negative");
    return value;
  });
}

Task<void> sleepForever(std::shared_ptr<int> frames) {
  ++*frames;
  struct Leave {
    std::shared_ptr<int> frames;
    ~Leave() { --*frames; }
  } leave{frames};
  co_await sleepFor(1h);  // the fake clock never gets there
}

TEST_F(ManualExecutorTest, RunTaskGivesTheResultOrTheExceptionOrGivesUp) {
  EXPECT_EQ(executor_->runTask(answerFromWorker(42)), 42);
  EXPECT_THROW(executor_->runTask(answerFromWorker(-1)), std::invalid_argument);

  // Given up: the task is destroyed where it waits, and its wait is cancelled.
  auto frames = std::make_shared<int>(0);
  EXPECT_THROW(executor_->runTask(sleepForever(frames), 0ms), std::runtime_error);
  EXPECT_EQ(*frames, 0);
  EXPECT_EQ(executor_->pendingCount(), 0u);
}

TEST_F(ManualExecutorTest, SpawnStartsTheTaskOnTheNextTurn) {
  spawn([](std::vector<std::string>* log) -> Task<void> {
    log->push_back("task");
    co_return;
  }(&log_));
  log_.push_back("caller");
  executor_->runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"caller", "task"}));
}

TEST(MainExecutor, ScopesNestAndRestoreTheDefault) {
  auto outer = std::make_shared<ManualExecutor>();
  auto inner = std::make_shared<ManualExecutor>();
  {
    ScopedMainExecutor first(outer);
    EXPECT_EQ(mainExecutor(), outer);
    {
      ScopedMainExecutor second(inner);
      EXPECT_EQ(mainExecutor(), inner);
    }
    EXPECT_EQ(mainExecutor(), outer);
  }
  EXPECT_NE(dynamic_cast<GLibMainExecutor*>(mainExecutor().get()), nullptr);
}

// A cut-down unlock: the password is checked off the main thread, then the window shows its
// opening state for 240 ms before it opens. A lock at any point in between must win.
class UnlockFlow {
 public:
  bool locked = true;
  bool opening = false;
  int opened = 0;
  bool settled = false;

  Task<void> unlock(std::string password, std::shared_future<void> checkMayFinish) {
    struct Settle {
      bool* settled;
      ~Settle() { *settled = true; }
    } settle{&settled};
    const int mine = ++attempt_;
    auto check = [password, checkMayFinish] {
      checkMayFinish.wait();
      return password == "secreto";
    };
    const bool accepted = co_await onWorker(std::move(check));
    if (mine != attempt_ || !accepted) co_return;
    locked = false;
    opening = true;
    co_await sleepFor(240ms);
    if (mine != attempt_ || locked) co_return;
    opening = false;
    ++opened;
  }

  void lock() {
    ++attempt_;
    locked = true;
    opening = false;
  }

 private:
  int attempt_ = 0;
};

enum class LockAt { never, duringCheck, duringOpening };

struct InterleavingCase {
  const char* name;
  LockAt lockAt;
  bool opens;
};

class UnlockInterleaving : public ManualExecutorTest,
                           public ::testing::WithParamInterface<InterleavingCase> {};

TEST_P(UnlockInterleaving, ALockDuringAnUnlockWins) {
  const auto& c = GetParam();
  UnlockFlow flow;
  std::promise<void> checkMayFinish;
  detach(flow.unlock("secreto", checkMayFinish.get_future().share()));

  if (c.lockAt == LockAt::duringCheck) flow.lock();
  checkMayFinish.set_value();
  ASSERT_TRUE(executor_->runUntil([&] { return flow.opening || flow.settled; }));

  executor_->advance(100ms);
  if (c.lockAt == LockAt::duringOpening) flow.lock();
  EXPECT_EQ(flow.opened, 0);
  executor_->advance(140ms);

  EXPECT_TRUE(flow.settled);
  EXPECT_EQ(flow.opened, c.opens ? 1 : 0);
  EXPECT_EQ(flow.locked, !c.opens);
  EXPECT_FALSE(flow.opening);
}

INSTANTIATE_TEST_SUITE_P(
    Script, UnlockInterleaving,
    ::testing::Values(InterleavingCase{"NoLock", LockAt::never, true},
                      InterleavingCase{"LockWhileThePasswordIsChecked", LockAt::duringCheck, false},
                      InterleavingCase{"LockWhileOpening", LockAt::duringOpening, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A private main context driven by a real GMainLoop on the test's thread.
class GLibExecutorTest : public ::testing::Test {
 protected:
  GLibExecutorTest()
      : context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)),
        executor_(std::make_shared<GLibMainExecutor>(context_.get())) {}

  // Runs the loop until quit() is called. A generous real-time guard stops a broken test
  // instead of letting it hang; returns false when the guard fired.
  bool runLoop() {
    struct Guard {
      GMainLoop* loop;
      bool fired = false;
    } guard{loop_.get()};
    std::unique_ptr<GSource, SourceUnref> source(g_timeout_source_new_seconds(30));
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          auto* g = static_cast<Guard*>(data);
          g->fired = true;
          g_main_loop_quit(g->loop);
          return G_SOURCE_REMOVE;
        },
        &guard, nullptr);
    g_source_attach(source.get(), context_.get());
    g_main_loop_run(loop_.get());
    g_source_destroy(source.get());
    return !guard.fired;
  }
  Executor::Job quit() {
    return [loop = loop_.get()] { g_main_loop_quit(loop); };
  }

  struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
  };
  struct LoopUnref {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
  };
  struct SourceUnref {
    void operator()(GSource* s) const { g_source_unref(s); }
  };
  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  std::shared_ptr<GLibMainExecutor> executor_;
  std::vector<std::string> log_;
};

TEST_F(GLibExecutorTest, RunsPostedWorkOnTheLoopInOrderFromAnyThread) {
  const auto loopThread = std::this_thread::get_id();
  bool allOnLoopThread = true;
  auto note = [&](std::string entry) {
    return [&, entry] {
      log_.push_back(entry);
      allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
    };
  };
  executor_->post(note("1"));
  executor_->post(note("2"));
  // Posted while the loop sleeps: the post must wake it.
  std::thread poster([&] {
    executor_->post(note("3"));
    executor_->post(quit());
  });
  ASSERT_TRUE(runLoop());
  poster.join();
  EXPECT_EQ(log_, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(allOnLoopThread);
}

TEST_F(GLibExecutorTest, CancelledTimedWorkDoesNotRun) {
  auto cancelled = executor_->postAfter(1ms, [this] { log_.push_back("cancelled"); });
  executor_->postAfter(5ms, [this] {
    log_.push_back("ran");
    g_main_loop_quit(loop_.get());
  });
  cancelled.cancel();
  ASSERT_TRUE(runLoop());
  EXPECT_EQ(log_, (std::vector<std::string>{"ran"}));
}

TEST_F(GLibExecutorTest, AFailingJobIsReportedAndTheLoopGoesOn) {
  std::vector<std::exception_ptr> errors;
  auto previous = setUnhandledErrorHandler([&](std::exception_ptr e) { errors.push_back(e); });
  executor_->post([] { throw std::runtime_error("job failed"); });
  executor_->post(quit());
  const bool finished = runLoop();
  setUnhandledErrorHandler(std::move(previous));
  ASSERT_TRUE(finished);
  EXPECT_EQ(errors.size(), 1u);
}

Task<void> workThenQuit(GMainLoop* loop, std::thread::id* work, std::thread::id* resumed) {
  auto job = [work] {
    *work = std::this_thread::get_id();
    return 5;
  };
  const int value = co_await onWorker(std::move(job));
  if (value == 5) *resumed = std::this_thread::get_id();
  g_main_loop_quit(loop);
}

TEST_F(GLibExecutorTest, WorkerResultsComeBackOnTheMainContextsThread) {
  ScopedMainExecutor main(executor_);
  std::thread::id work;
  std::thread::id resumed;
  detach(workThenQuit(loop_.get(), &work, &resumed));
  ASSERT_TRUE(runLoop());
  EXPECT_NE(work, std::this_thread::get_id());
  EXPECT_EQ(resumed, std::this_thread::get_id());
}

Task<void> sleepThenQuit(GMainLoop* loop, bool* woke) {
  co_await sleepFor(1ms);
  *woke = true;
  g_main_loop_quit(loop);
}

TEST_F(GLibExecutorTest, SleepsEndOnTheLoop) {
  ScopedMainExecutor main(executor_);
  bool woke = false;
  detach(sleepThenQuit(loop_.get(), &woke));
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace quorvel::core
