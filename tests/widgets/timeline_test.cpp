// Entries, the two providers and a widget's timeline over time, on a fake clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "widgets/timeline.h"
#include "widgets/timeline_runner.h"

namespace quorvel::widgets {
namespace {

using namespace std::chrono_literals;
using Count = DeviceWidgetSummary::Count;

// The same firm written in upper case. The link test later expects it in lower case.
const core::Uuid connectedFirm = *core::Uuid::parse("C4D5E6F7-2A3B-4C5D-8E9F-A0B1C2D3E4F5");
const core::Uuid otherFirm = *core::Uuid::parse("a1b2c3d4-0000-4000-8000-000000000001");
// A 43-character token. One failure case stores a different token of the same length to stand for
// a replaced token.
const std::string token(43, 'A');

// 2025-05-01T10:00:00Z
const core::Clock::WallTime tenOClock = core::Clock::WallTime(std::chrono::seconds(1746093600));

// Truncates a wall time to microseconds so it compares equal with the timestamps the providers
// produce.
Timestamp ts(core::Clock::WallTime wall) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(wall);
}

// A keyring item and a server the test scripts; both are read on worker threads.
class Sources {
 public:
  Sources() {
    // The lambdas capture this raw pointer, so a Sources must outlive every call made through the
    // returned Sources object, including fetches still running on a worker thread.
    auto self = this;
    sources_ = std::make_shared<SummaryProvider::Sources>();
    sources_->loadConnection = [self] {
      std::scoped_lock lock(self->mutex_);
      ++self->loads_;
      return self->stored_;
    };
    sources_->fetchSummary = [self](const store::WidgetConnection& c) {
      // The hook and the answer are copied under the lock and used after it is released. This lets
      // a hook call store() on this same object without deadlocking on mutex_. It also means a
      // hook replaced later does not affect a fetch already under way.
      std::function<void()> during;
      std::optional<DeviceWidgetSummary> answer;
      {
        std::scoped_lock lock(self->mutex_);
        ++self->fetches_;
        self->fetchedToken_ = c.token;
        during = self->duringFetch_;
        answer = self->answer_;
      }
      if (during) during();
      // An unset answer stands for a refusing service: the fetch throws instead of returning.
      if (!answer) throw ServiceError();
      return *answer;
    };
  }

  std::shared_ptr<const SummaryProvider::Sources> get() const { return sources_; }
  void store(std::optional<store::WidgetConnection> c) {
    std::scoped_lock lock(mutex_);
    stored_ = std::move(c);
  }
  void answer(std::optional<DeviceWidgetSummary> s) {
    std::scoped_lock lock(mutex_);
    answer_ = std::move(s);
  }
  void duringFetch(std::function<void()> f) {
    std::scoped_lock lock(mutex_);
    duringFetch_ = std::move(f);
  }
  int fetches() const {
    std::scoped_lock lock(mutex_);
    return fetches_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SummaryProvider::Sources> sources_;
  std::optional<store::WidgetConnection> stored_;
  std::optional<DeviceWidgetSummary> answer_;
  std::function<void()> duringFetch_;
  std::string fetchedToken_;
  int loads_ = 0;
  int fetches_ = 0;
};

class Timelines : public ::testing::Test {
 protected:
  // The executor runs on the fake clock, so its timers fire only when a test advances it, and no
  // real time passes.
  Timelines()
      : clock_(std::make_shared<core::FakeClock>(tenOClock, core::Clock::AwayTime(1h))),
        executor_(std::make_shared<core::ManualExecutor>(clock_)),
        scope_(executor_) {}

  store::WidgetConnection connection(core::Uuid f = connectedFirm, std::string t = token) const {
    return {std::move(t), f, ts(tenOClock + 24h)};
  }
  static DeviceWidgetSummary summary(std::string expiresAt,
                                     std::vector<Count> counts = {{"TASKS", 7}, {"NEWS", 2}}) {
    // Only the counts and the expiry text vary between tests. The expiry text is what the provider
    // parses into the entry's expiry and reload date.
    return {std::move(counts), "2025-05-01T10:00:00Z", std::move(expiresAt)};
  }
  Timeline run(const TimelineProvider& provider) {
    // The provider's timeline is run on the manual executor until it yields a timeline, with an
    // empty context.
    return executor_->runTask(provider.timeline({}));
  }
  static const SummaryEntry& summaryAt(const Timeline& t, std::size_t i) {
    // at() throws on a missing index instead of reading past the entries, and std::get throws if
    // the entry is not a SummaryEntry.
    return std::get<SummaryEntry>(t.entries.at(i));
  }

  std::shared_ptr<core::FakeClock> clock_;
  std::shared_ptr<core::ManualExecutor> executor_;
  core::ScopedMainExecutor scope_;
  Sources sources_;
};

TEST_F(Timelines, WithoutAConnectionOneEmptyEntryAndARetryIn900Seconds) {
  SummaryProvider provider(sources_.get(), *clock_);
  auto timeline = run(provider);
  ASSERT_EQ(timeline.entries.size(), 1u);
  EXPECT_EQ(summaryAt(timeline, 0), SummaryEntry::empty(ts(tenOClock)));
  // 900 seconds is fifteen minutes after the start, and the clock has not moved.
  EXPECT_EQ(timeline.policy, ReloadPolicy::atDate(ts(tenOClock + 900s)));
  // With nothing stored there is nothing to send, so the server is never asked.
  EXPECT_EQ(sources_.fetches(), 0);
}

TEST_F(Timelines, ASuccessShowsTheCountsUntilTheServersExpiry) {
  sources_.store(connection());
  sources_.answer(summary("2025-05-01T10:10:00Z"));
  SummaryProvider provider(sources_.get(), *clock_);
  auto timeline = run(provider);
  ASSERT_EQ(timeline.entries.size(), 2u);
  const auto& first = summaryAt(timeline, 0);
  EXPECT_EQ(first.date, ts(tenOClock));
  EXPECT_EQ(first.counts, (std::vector<Count>{{"TASKS", 7}, {"NEWS", 2}}));
  EXPECT_EQ(first.expiry, ts(tenOClock + 10min));
  EXPECT_EQ(first.firmId, connectedFirm);
  EXPECT_FALSE(first.preview);
  // The second entry, dated at the server's expiry, drops the counts and pushes the expiry to
  // distantPast but keeps the firm. At exactly ten minutes the widget stops showing stale figures
  // yet still links to the firm.
  EXPECT_EQ(summaryAt(timeline, 1),
            (SummaryEntry{ts(tenOClock + 10min), {}, distantPast, connectedFirm, false}));
  // On success the next reload is the expiry itself, not the 900-second retry.
  EXPECT_EQ(timeline.policy, ReloadPolicy::atDate(ts(tenOClock + 10min)));
}

TEST_F(Timelines, AnExpiryWithOrWithoutFractionalSecondsParses) {
  sources_.store(connection());
  SummaryProvider provider(sources_.get(), *clock_);
  // The same expiry with and without a fractional part. Both are compared only down to the second
  // through floor, so the quarter second is not checked.
  for (const char* expiry : {"2025-05-01T10:05:00.250Z", "2025-05-01T10:05:00Z"}) {
    sources_.answer(summary(expiry));
    auto timeline = run(provider);
    ASSERT_EQ(timeline.entries.size(), 2u) << expiry;
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(summaryAt(timeline, 0).expiry),
              std::chrono::floor<std::chrono::seconds>(ts(tenOClock + 5min)));
  }
}

TEST_F(Timelines, EveryFailureGivesTheEmptyEntryAndARetry) {
  struct Case {
    const char* name;
    std::optional<DeviceWidgetSummary> answer;
    std::function<void()> duringFetch;
  };
  // The last three cases get a valid answer but change the stored connection during the fetch. The
  // provider must read the connection again afterwards and drop the answer when it is gone or its
  // token or firm differ.
  const std::vector<Case> cases = {
      {"the service refuses", std::nullopt, nullptr},
      {"an unparsable expiry", summary("soon"), nullptr},
      {"the connection is deleted meanwhile", summary("2025-05-01T10:10:00Z"),
       [this] { sources_.store(std::nullopt); }},
      {"the token is replaced meanwhile", summary("2025-05-01T10:10:00Z"),
       [this] { sources_.store(connection(connectedFirm, std::string(43, 'B'))); }},
      {"the connectedFirm changes meanwhile", summary("2025-05-01T10:10:00Z"),
       [this] { sources_.store(connection(otherFirm)); }},
  };
  SummaryProvider provider(sources_.get(), *clock_);
  for (const auto& c : cases) {
    sources_.store(connection());
    sources_.answer(c.answer);
    // The hook first applies the case's change, then moves the clock 3 s. So started + 3 s is when
    // the fetch ends. c is captured by reference and stays alive in cases for the whole run.
    sources_.duringFetch([&c, this] {
      if (c.duringFetch) c.duringFetch();
      clock_->advance(3s);  // the answer takes a moment
    });
    const auto started = clock_->now();
    auto timeline = run(provider);
    ASSERT_EQ(timeline.entries.size(), 1u) << c.name;
    EXPECT_EQ(summaryAt(timeline, 0), SummaryEntry::empty(ts(started))) << c.name;
    // The retry counts from the completion.
    EXPECT_EQ(timeline.policy, ReloadPolicy::atDate(ts(started + 3s + 900s))) << c.name;
  }
}

TEST_F(Timelines, CountsShowOnlyBeforeTheExpiryAndPreviewsShowSamples) {
  // TASKS appears twice, first with -1. A zero NEWS is a real count, and AGENDA is absent.
  SummaryEntry entry{ts(tenOClock),
                     {{"TASKS", -1}, {"TASKS", 5}, {"NEWS", 0}},
                     ts(tenOClock + 10min),
                     connectedFirm,
                     false};
  EXPECT_EQ(entry.count(SummaryKind::tasks, ts(tenOClock)), 5);  // the first one not negative
  EXPECT_EQ(entry.count(SummaryKind::news, ts(tenOClock)), 0);
  EXPECT_EQ(entry.count(SummaryKind::agenda, ts(tenOClock)), std::nullopt);
  // At the expiry instant itself the count is gone, so counts are shown only strictly before the
  // expiry.
  EXPECT_EQ(entry.count(SummaryKind::tasks, ts(tenOClock + 10min)), std::nullopt);

  auto preview = SummaryEntry::empty(ts(tenOClock));
  preview.preview = true;
  // Samples follow allSummaryKinds order. The date a day later still reads them, so a preview
  // ignores the expiry.
  const std::vector<std::int64_t> samples = {3, 2, 7, 4, 12, 3, 8};
  for (std::size_t i = 0; i < allSummaryKinds.size(); ++i) {
    EXPECT_EQ(preview.count(allSummaryKinds[i], ts(tenOClock + 24h)), samples[i]);
  }
}

TEST_F(Timelines, LinksNameTheFirmInLowerCaseWhenThereIsOne) {
  auto entry = SummaryEntry::empty(ts(tenOClock));
  // With no firm the link falls back to the generic open form.
  EXPECT_EQ(entry.link(SummaryKind::documents), "quorvel://open/documents");
  entry.firmId = connectedFirm;
  // With a firm the link embeds its id in lower case, although the id was parsed from upper case.
  EXPECT_EQ(entry.link(SummaryKind::documents),
            "quorvel://widget/c4d5e6f7-2a3b-4c5d-8e9f-a0b1c2d3e4f5/documents");
}

TEST_F(Timelines, SnapshotsReadNothingAndShowSamplesOnlyInTheGallery) {
  sources_.store(connection());
  SummaryProvider provider(sources_.get(), *clock_);
  // Even with a connection stored, snapshots fetch nothing. The gallery gets samples, for example
  // 8 for news.
  auto gallery = std::get<SummaryEntry>(provider.snapshot({.isPreview = true}));
  EXPECT_TRUE(gallery.preview);
  EXPECT_EQ(gallery.count(SummaryKind::news, ts(tenOClock)), 8);
  auto desktop = std::get<SummaryEntry>(provider.snapshot({.isPreview = false}));
  // Outside the gallery, the snapshot and the placeholder are both the empty entry at the current
  // time.
  EXPECT_EQ(desktop, SummaryEntry::empty(ts(tenOClock)));
  EXPECT_EQ(std::get<SummaryEntry>(provider.placeholder()), SummaryEntry::empty(ts(tenOClock)));
  EXPECT_EQ(sources_.fetches(), 0);
}

TEST_F(Timelines, QuickActionsHaveOneEntryAndNeverReload) {
  WorkspaceProvider provider(*clock_);
  auto timeline = run(provider);
  ASSERT_EQ(timeline.entries.size(), 1u);
  EXPECT_EQ(std::get<WorkspaceEntry>(timeline.entries[0]).date, ts(tenOClock));
  // A never() policy leaves the runner with no next reload, as the last runner test shows.
  EXPECT_EQ(timeline.policy, ReloadPolicy::never());
  EXPECT_EQ(std::get<WorkspaceEntry>(provider.snapshot({})).date, ts(tenOClock));
}

// The host's side: entries shown at their dates, and the timeline asked for again as the
// policy says.
class Runner : public Timelines {
 protected:
  // A null provider builds a SummaryProvider over the scripted sources. Otherwise a new
  // WorkspaceProvider on the same clock is built.
  std::unique_ptr<TimelineRunner> runner(const TimelineProvider* provider = nullptr) {
    std::shared_ptr<const TimelineProvider> p;
    if (provider == nullptr) {
      p = std::make_shared<SummaryProvider>(sources_.get(), *clock_);
    } else {
      p = std::make_shared<WorkspaceProvider>(*clock_);
    }
    // Every entry the runner displays is appended to shown_, so tests read the display history in
    // order.
    return std::make_unique<TimelineRunner>(p, TimelineContext{}, *clock_,
                                            [this](const WidgetEntry& e) { shown_.push_back(e); });
  }
  const SummaryEntry& lastShown() const { return std::get<SummaryEntry>(shown_.back()); }
  void settle() {
    // Drives the executor until the runner reports no load in flight, and fails the test if that
    // never happens.
    ASSERT_TRUE(executor_->runUntil([&] { return !runner_->loading(); }));
  }

  std::vector<WidgetEntry> shown_;
  std::unique_ptr<TimelineRunner> runner_;
};

TEST_F(Runner, ShowsTheCountsThenTheEmptyEntryAtExpiryThenAsksAgain) {
  sources_.store(connection());
  sources_.answer(summary("2025-05-01T10:10:00Z"));
  runner_ = runner();
  runner_->start();
  settle();
  ASSERT_EQ(shown_.size(), 2u);  // placeholder, then the counts
  EXPECT_EQ(lastShown().count(SummaryKind::tasks, ts(clock_->now())), 7);
  // The runner adopts the timeline's policy, so its next reload is the server's expiry.
  EXPECT_EQ(runner_->nextReload(), ts(tenOClock + 10min));
  EXPECT_EQ(sources_.fetches(), 1);

  sources_.answer(summary("2025-05-01T10:20:00Z", {{"TASKS", 9}}));
  // One second short of the ten-minute expiry nothing new is shown. The final second crosses it,
  // shows the empty entry, and triggers the next request.
  executor_->advance(10min - 1s);
  EXPECT_EQ(shown_.size(), 2u);
  executor_->advance(1s);
  settle();
  // At the expiry: the connectedFirm's empty entry, then the new counts.
  ASSERT_EQ(shown_.size(), 4u);
  // The entry shown at the expiry is the second timeline entry, with no counts and the firm kept.
  EXPECT_EQ(std::get<SummaryEntry>(shown_[2]).counts.size(), 0u);
  EXPECT_EQ(std::get<SummaryEntry>(shown_[2]).firmId, connectedFirm);
  EXPECT_EQ(lastShown().count(SummaryKind::tasks, ts(clock_->now())), 9);
  EXPECT_EQ(sources_.fetches(), 2);
}

TEST_F(Runner, RetriesAfter900SecondsWithoutAConnection) {
  runner_ = runner();
  runner_->start();
  settle();
  // With no connection, the runner takes the 900-second retry from the provider's policy.
  EXPECT_EQ(runner_->nextReload(), ts(tenOClock + 900s));
  sources_.store(connection());
  sources_.answer(summary("2025-05-01T10:25:00Z"));
  // At 899 s the retry has not fired, so storing a connection alone causes no fetch.
  executor_->advance(899s);
  EXPECT_EQ(sources_.fetches(), 0);
  executor_->advance(1s);
  settle();
  EXPECT_EQ(sources_.fetches(), 1);
  EXPECT_EQ(lastShown().count(SummaryKind::news, ts(clock_->now())), 2);
}

TEST_F(Runner, AReloadAfterTheConnectionWasDeletedShowsTheDisconnectedStateAtOnce) {
  sources_.store(connection());
  sources_.answer(summary("2025-05-01T10:10:00Z"));
  runner_ = runner();
  runner_->start();
  settle();
  ASSERT_TRUE(lastShown().count(SummaryKind::tasks, ts(clock_->now())));

  sources_.store(std::nullopt);
  // reload() asks at once instead of waiting for the policy's date.
  runner_->reload();
  settle();
  EXPECT_EQ(lastShown(), SummaryEntry::empty(ts(clock_->now())));
  // The retry is 900 s from the start because the clock never moved.
  EXPECT_EQ(runner_->nextReload(), ts(tenOClock + 900s));
}

TEST_F(Runner, AnAnswerOvertakenByAReloadIsDropped) {
  sources_.store(connection());
  sources_.answer(summary("2025-05-01T10:10:00Z"));
  std::atomic<bool> release{false};
  // Blocks the first fetch on its worker thread until the test sets release. The atomic makes the
  // flag change visible across threads.
  sources_.duringFetch([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  runner_ = runner();
  runner_->start();
  // The fetch starts on a worker and posts nothing until it ends: poll for it, as long as a
  // busy machine may take to start it.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (sources_.fetches() == 0 && std::chrono::steady_clock::now() < limit) {
    executor_->runUntilIdle();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(sources_.fetches(), 1);
  // The application disconnects while the first request is out, and the reload shows it.
  sources_.duringFetch(nullptr);
  sources_.store(std::nullopt);
  runner_->reload();
  settle();
  EXPECT_EQ(lastShown(), SummaryEntry::empty(ts(clock_->now())));
  // Connected again before the first answer arrives: that answer still belongs to a request the
  // reload replaced, and is never shown.
  sources_.store(connection());
  const auto shownBefore = shown_.size();
  release = true;
  // About 300 ms of waiting and running gives the released worker time to post its late answer, so
  // the test checks that it is dropped, not merely slow.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(10ms);
    executor_->runUntilIdle();
  }
  EXPECT_EQ(shown_.size(), shownBefore);
  // Still the empty entry from the reload, dated at the start because the clock never advanced.
  EXPECT_EQ(lastShown(), SummaryEntry::empty(ts(tenOClock)));
}

TEST_F(Runner, QuickActionsAreShownOnceAndNeverAskedForAgain) {
  WorkspaceProvider provider(*clock_);
  runner_ = runner(&provider);
  runner_->start();
  settle();
  EXPECT_EQ(runner_->nextReload(), std::nullopt);
  // A whole day on the clock fires nothing. The two entries are the placeholder and the single
  // workspace entry.
  executor_->advance(24h);
  EXPECT_EQ(shown_.size(), 2u);
}

}  // namespace
}  // namespace quorvel::widgets
