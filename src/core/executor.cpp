#include "core/executor.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace quorvel::core {

// ---------------------------------------------------------------------------------------------
// Main executor

namespace {

std::mutex mainMutex;

std::shared_ptr<Executor>& installedMain() {
  static std::shared_ptr<Executor> installed;
  return installed;
}

std::shared_ptr<Executor> defaultMain() {
  static const auto executor = std::make_shared<GLibMainExecutor>();
  return executor;
}

}  // namespace

std::shared_ptr<Executor> mainExecutor() {
  {
    std::lock_guard lock(mainMutex);
    if (auto installed = installedMain()) return installed;
  }
  return defaultMain();
}

std::shared_ptr<Executor> setMainExecutor(std::shared_ptr<Executor> executor) {
  std::lock_guard lock(mainMutex);
  return std::exchange(installedMain(), std::move(executor));
}

// ---------------------------------------------------------------------------------------------
// GLib

namespace {

struct SourceUnref {
  void operator()(GSource* source) const { g_source_unref(source); }
};
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

gboolean runJobOnce(gpointer data) {
  try {
    (*static_cast<Executor::Job*>(data))();
  } catch (...) {
    reportUnhandledError(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

void freeJob(gpointer data) {
  std::unique_ptr<Executor::Job>{static_cast<Executor::Job*>(data)};
}

// The source owns the job from here on; GLib frees it when the source is destroyed.
void attach(GSource* source, GMainContext* context, Executor::Job job) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runJobOnce,
                        std::make_unique<Executor::Job>(std::move(job)).release(), freeJob);
  g_source_attach(source, context);
}

class SourceControl final : public ScheduledWork::Control {
 public:
  explicit SourceControl(GSource* source) : source_(g_source_ref(source)) {}
  void cancel() noexcept override { g_source_destroy(source_.get()); }

 private:
  SourcePtr source_;
};

}  // namespace

void GLibMainExecutor::ContextUnref::operator()(GMainContext* context) const {
  g_main_context_unref(context);
}

GLibMainExecutor::GLibMainExecutor(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

void GLibMainExecutor::post(Job job) {
  SourcePtr source{g_idle_source_new()};
  attach(source.get(), context_.get(), std::move(job));
}

ScheduledWork GLibMainExecutor::postAfter(std::chrono::nanoseconds delay, Job job) {
  // Round up: work must never run before its time.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  ms = std::clamp<decltype(ms)>(ms, 0, UINT_MAX);
  SourcePtr source{g_timeout_source_new(static_cast<guint>(ms))};
  auto control = std::make_shared<SourceControl>(source.get());
  attach(source.get(), context_.get(), std::move(job));
  return ScheduledWork{std::move(control)};
}

// ---------------------------------------------------------------------------------------------
// Manual

struct ManualExecutor::Queues {
  using Key = std::pair<Clock::AwayTime, std::uint64_t>;

  mutable std::mutex mutex;
  std::condition_variable posted;
  std::deque<Job> ready;
  std::map<Key, Job> timed;
  std::uint64_t nextSequence = 0;
};

class ManualExecutor::TimedControl final : public ScheduledWork::Control {
 public:
  TimedControl(std::weak_ptr<Queues> queues, Queues::Key key)
      : queues_(std::move(queues)), key_(key) {}

  void cancel() noexcept override {
    auto queues = queues_.lock();
    if (!queues) return;
    decltype(queues->timed)::node_type removed;
    std::lock_guard lock(queues->mutex);
    removed = queues->timed.extract(key_);
    // `removed` is destroyed after the lock is released (declared first), so a job whose
    // captures cancel other work cannot deadlock here.
  }

 private:
  std::weak_ptr<Queues> queues_;
  Queues::Key key_;
};

ManualExecutor::ManualExecutor(std::shared_ptr<FakeClock> clock)
    : clock_(std::move(clock)), queues_(std::make_shared<Queues>()) {}

ManualExecutor::~ManualExecutor() {
  std::deque<Job> ready;
  std::map<Queues::Key, Job> timed;
  {
    std::lock_guard lock(queues_->mutex);
    ready.swap(queues_->ready);
    timed.swap(queues_->timed);
  }
}

void ManualExecutor::post(Job job) {
  {
    std::lock_guard lock(queues_->mutex);
    queues_->ready.push_back(std::move(job));
  }
  queues_->posted.notify_all();
}

ScheduledWork ManualExecutor::postAfter(std::chrono::nanoseconds delay, Job job) {
  Queues::Key key;
  {
    std::lock_guard lock(queues_->mutex);
    key = {clock_->awayNow() + std::max(delay, std::chrono::nanoseconds::zero()),
           queues_->nextSequence++};
    queues_->timed.emplace(key, std::move(job));
  }
  queues_->posted.notify_all();
  return ScheduledWork{std::make_shared<TimedControl>(queues_, key)};
}

std::optional<Executor::Job> ManualExecutor::takeRunnable() {
  std::lock_guard lock(queues_->mutex);
  if (!queues_->ready.empty()) {
    Job job = std::move(queues_->ready.front());
    queues_->ready.pop_front();
    return job;
  }
  if (!queues_->timed.empty() && queues_->timed.begin()->first.first <= clock_->awayNow()) {
    return std::move(queues_->timed.extract(queues_->timed.begin()).mapped());
  }
  return std::nullopt;
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t ran = 0;
  while (auto job = takeRunnable()) {
    (*job)();
    ++ran;
  }
  return ran;
}

void ManualExecutor::advance(std::chrono::nanoseconds by) {
  const auto target = clock_->awayNow() + std::max(by, std::chrono::nanoseconds::zero());
  runUntilIdle();
  for (;;) {
    std::optional<Clock::AwayTime> next;
    {
      std::lock_guard lock(queues_->mutex);
      if (!queues_->timed.empty() && queues_->timed.begin()->first.first <= target) {
        next = queues_->timed.begin()->first.first;
      }
    }
    if (!next) break;
    if (auto now = clock_->awayNow(); *next > now) clock_->advance(*next - now);
    runUntilIdle();
  }
  if (auto now = clock_->awayNow(); target > now) clock_->advance(target - now);
  runUntilIdle();
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(queues_->mutex);
    const bool woke = queues_->posted.wait_until(lock, deadline, [this] {
      return !queues_->ready.empty() ||
             (!queues_->timed.empty() && queues_->timed.begin()->first.first <= clock_->awayNow());
    });
    if (!woke) {
      lock.unlock();
      runUntilIdle();
      return done();
    }
  }
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(queues_->mutex);
  return queues_->ready.size() + queues_->timed.size();
}

std::size_t ManualExecutor::readyCount() const {
  std::lock_guard lock(queues_->mutex);
  return queues_->ready.size();
}

}  // namespace quorvel::core
