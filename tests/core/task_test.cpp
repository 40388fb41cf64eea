#include "core/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::core {
namespace {

// Counts live instances, so that a test sees every coroutine frame holding one freed once.
struct FrameProbe {
  static inline int alive = 0;
  FrameProbe() { ++alive; }
  FrameProbe(const FrameProbe&) { ++alive; }
  ~FrameProbe() { --alive; }
};

// Suspends until the test opens it; resumes with a plain resume() call, as a callback from
// another library would.
class Gate {
 public:
  auto wait() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) noexcept { gate.waiting_ = h; }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }
  bool waiting() const { return static_cast<bool>(waiting_); }
  void open() { std::exchange(waiting_, {}).resume(); }

 private:
  std::coroutine_handle<> waiting_;
};

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameProbe::alive = 0;
    previous_ = setUnhandledErrorHandler([this](std::exception_ptr e) { errors_.push_back(e); });
  }
  void TearDown() override {
    setUnhandledErrorHandler(std::move(previous_));
    EXPECT_EQ(FrameProbe::alive, 0) << "a coroutine frame was leaked";
  }

  std::vector<std::exception_ptr> errors_;

 private:
  UnhandledErrorHandler previous_;
};

Task<int> constant(int value, FrameProbe = {}) {
  co_return value;
}

Task<long long> sumOfConstants(int count) {
  long long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await constant(i);
  co_return sum;
}

Task<int> depth(int levels) {
  if (levels == 0) co_return 0;
  co_return 1 + co_await depth(levels - 1);
}

Task<std::unique_ptr<std::string>> boxed(std::string text) {
  co_return std::make_unique<std::string>(std::move(text));
}

Task<std::string> unboxed(std::string text) {
  auto box = co_await boxed(std::move(text));
  co_return *box + "!";
}

Task<int> failing(std::string message, FrameProbe = {}) {
  throw std::runtime_error(message);
  co_return 0;
}

Task<int> passesThrough() {
  co_return 1 + co_await failing("deep");
}

template <typename T>
T runToEnd(Task<T> task) {
  std::optional<T> result;
  detach([](Task<T> t, std::optional<T>* out) -> Task<void> {
    out->emplace(co_await std::move(t));
  }(std::move(task), &result));
  EXPECT_TRUE(result.has_value()) << "the task suspended";
  return std::move(*result);
}

TEST_F(TaskTest, ResultsTravelUpAChainAndAreMovedOut) {
  EXPECT_EQ(runToEnd(constant(7)), 7);
  EXPECT_EQ(runToEnd(unboxed("hola")), "hola!");
  EXPECT_EQ(runToEnd(sumOfConstants(10)), 45LL);
}

TEST_F(TaskTest, LongChainsDoNotGrowTheStack) {
  // Each of these overflows the stack when every transfer nests a resume() call.
  EXPECT_EQ(runToEnd(sumOfConstants(1'000'000)), 499'999'500'000LL);
  EXPECT_EQ(runToEnd(depth(100'000)), 100'000);
}

TEST_F(TaskTest, ExceptionsReachTheAwaiterThroughIntermediateTasks) {
  std::string caught;
  detach([](std::string* out) -> Task<void> {
    try {
      co_await passesThrough();
    } catch (const std::runtime_error& e) {
      *out = e.what();
    }
  }(&caught));
  EXPECT_EQ(caught, "deep");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TaskTest, NothingRunsUntilAwaitedAndAnUnawaitedTaskIsFreed) {
  bool ran = false;
  {
    auto task = [](bool* flag, FrameProbe) -> Task<void> {
      *flag = true;
      co_return;
    }(&ran, FrameProbe{});
    EXPECT_TRUE(task.valid());
    EXPECT_EQ(FrameProbe::alive, 1);
  }
  EXPECT_FALSE(ran);
}

TEST_F(TaskTest, AwaitingAnEmptyTaskThrows) {
  bool threw = false;
  detach([](bool* out) -> Task<void> {
    Task<int> empty;
    try {
      co_await std::move(empty);
    } catch (const std::logic_error&) {
      *out = true;
    }
  }(&threw));
  EXPECT_TRUE(threw);
}

TEST_F(TaskTest, DetachRunsToTheFirstSuspensionThenFinishesWhenResumed) {
  Gate gate;
  std::vector<std::string> steps;
  detach([](Gate* g, std::vector<std::string>* log, FrameProbe) -> Task<void> {
    log->push_back("start");
    co_await g->wait();
    log->push_back("after gate");
    log->push_back("child " + std::to_string(co_await constant(3)));
  }(&gate, &steps, FrameProbe{}));
  steps.push_back("detach returned");
  EXPECT_EQ(FrameProbe::alive, 1);
  ASSERT_TRUE(gate.waiting());

  gate.open();
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "detach returned", "after gate", "child 3"}));
  // TearDown checks that the frames are gone.
}

TEST_F(TaskTest, AChainResumedByAPlainCallbackCompletesAndFreesEveryFrame) {
  Gate gate;
  int result = 0;
  auto waitsThenAdds = [](Gate* g, FrameProbe) -> Task<int> {
    co_await g->wait();
    co_return 1 + co_await constant(1);
  };
  detach([](Task<int> inner, int* out) -> Task<void> {
    *out = co_await std::move(inner) + co_await depth(1000);
  }(waitsThenAdds(&gate, FrameProbe{}), &result));
  ASSERT_TRUE(gate.waiting());
  gate.open();
  EXPECT_EQ(result, 1002);
}

TEST_F(TaskTest, DetachFromInsideATaskStartsTheNewTaskBeforeReturning) {
  std::vector<std::string> steps;
  Gate gate;
  detach([](Gate* g, std::vector<std::string>* log) -> Task<void> {
    log->push_back("outer");
    detach([](Gate* g2, std::vector<std::string>* log2) -> Task<void> {
      log2->push_back("inner " + std::to_string(co_await constant(1)));
      co_await g2->wait();
      log2->push_back("inner end");
    }(g, log));
    log->push_back("outer " + std::to_string(co_await constant(2)));
  }(&gate, &steps));
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner 1", "outer 2"}));
  gate.open();
  EXPECT_EQ(steps.back(), "inner end");
}

TEST_F(TaskTest, ExceptionsEscapingADetachedTaskGoToTheHandler) {
  detach([](FrameProbe) -> Task<void> { co_await failing("lost"); }(FrameProbe{}));
  ASSERT_EQ(errors_.size(), 1u);
  try {
    std::rethrow_exception(errors_.front());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "lost");
  }
}

TEST_F(TaskTest, WithoutAHandlerEscapingExceptionsAreDropped) {
  auto mine = setUnhandledErrorHandler({});
  detach([]() -> Task<void> { co_await failing("dropped"); }());
  // A handler that throws does not make reporting throw either.
  setUnhandledErrorHandler([](std::exception_ptr) { throw std::logic_error("handler"); });
  detach([]() -> Task<void> { co_await failing("dropped again"); }());
  setUnhandledErrorHandler(std::move(mine));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TaskTest, DestroyingASuspendedChainFreesEveryFrameOnce) {
  Gate gate;
  auto waits = [](Gate* g, FrameProbe) -> Task<int> {
    co_await g->wait();
    co_return 1;
  };
  auto outer = [](Task<int> inner, FrameProbe) -> Task<int> {
    co_return co_await std::move(inner);
  };
  {
    auto task = outer(waits(&gate, FrameProbe{}), FrameProbe{});
    // Start it without anyone to resume it afterwards: the owner keeps the frames.
    detail::TaskAccess::start(task);
    ASSERT_TRUE(gate.waiting());
    EXPECT_EQ(FrameProbe::alive, 2);
  }
  EXPECT_EQ(FrameProbe::alive, 0);
}

}  // namespace
}  // namespace quorvel::core
