// The desktop's notification center with its schedule, pending and delivered lists, the
// person's decision and the state file, over a scripted desktop.

#include "platform/notifications/scheduled_notification_center.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <coroutine>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/executor.h"
#include "core/task.h"
#include "core/timer.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using Id = NotificationPresenter::Id;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// A desktop that shows what it is given, on a later turn, and can be told to wait or refuse.
class ScriptedPresenter final : public NotificationPresenter {
 public:
  struct Shown {
    Id id;
    std::string title;
    std::optional<Id> replaces;
  };

  core::Task<Id> show(NotificationContent content, std::optional<Id> replaces) override {
    co_await core::sleepFor(std::chrono::nanoseconds{0});
    if (hold) {
      Gate gate(this);
      co_await gate;
    }
    if (refuse) throw NotificationError("refused");
    const Id id = replaces && open.contains(*replaces) ? *replaces : nextId++;
    open[id] = content.title;
    shown.push_back(Shown{id, content.title, replaces});
    co_return id;
  }
  void close(Id id) override {
    closedIds.push_back(id);
    open.erase(id);
  }
  void setHandlers(std::function<void(Id)> onClick, std::function<void(Id)> onClose) override {
    clicked = std::move(onClick);
    closed = std::move(onClose);
  }

  void release() {
    hold = false;
    auto waiting = std::exchange(waiters, {});
    for (auto handle : waiting) {
      core::mainExecutor()->post([handle] { core::detail::resumeNow(handle); });
    }
  }
  Strings openTitles() const {
    Strings titles;
    for (const auto& [id, title] : open) titles.push_back(title);
    return titles;
  }

  bool hold = false;
  bool refuse = false;
  Id nextId = 1;
  std::vector<Shown> shown;
  std::map<Id, std::string> open;
  std::vector<Id> closedIds;
  std::vector<std::coroutine_handle<>> waiters;
  std::function<void(Id)> clicked;
  std::function<void(Id)> closed;

 private:
  struct Gate {
    explicit Gate(ScriptedPresenter* owner) : owner(owner) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { owner->waiters.push_back(handle); }
    void await_resume() const noexcept {}
    ScriptedPresenter* owner;
  };
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-notifications-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

NotificationRequest request(const std::string& identifier, const std::string& title,
                            std::optional<std::chrono::microseconds> interval) {
  NotificationRequest made;
  made.identifier = identifier;
  made.content.title = title;
  made.content.body = "cuerpo";
  made.content.sound = true;
  made.content.userInfo = {{"url", "quorvel://open/notifications"}};
  made.timeInterval = interval;
  return made;
}

class ScheduledNotificationCenterTest : public ::testing::Test {
 protected:
  ~ScheduledNotificationCenterTest() override {
    center.reset();
    executor->runUntilIdle();
  }

  // A new center over the same desktop and state file, as after a restart.
  void restart(NotificationPermissionPrompt prompt = {}) {
    center.reset();
    center = ScheduledNotificationCenter::create(presenter, stateFile, std::move(prompt),
                                                 *executor->clock());
  }
  void add(NotificationRequest made) { executor->runTask(center->add(std::move(made))); }
  Strings pending() {
    Strings ids;
    for (const auto& item : executor->runTask(center->pendingRequests())) {
      ids.push_back(item.identifier);
    }
    return ids;
  }
  Strings delivered() {
    Strings ids;
    for (const auto& item : executor->runTask(center->deliveredNotifications())) {
      ids.push_back(item.identifier);
    }
    return ids;
  }
  Strings shownTitles() const {
    Strings titles;
    for (const auto& shown : presenter->shown) titles.push_back(shown.title);
    return titles;
  }

  std::shared_ptr<core::ManualExecutor> executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor main{executor};
  TempFolder folder;
  fs::path stateFile = folder.path() / "state" / "quorvel" / "notifications.json";
  std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
  std::shared_ptr<ScheduledNotificationCenter> center =
      ScheduledNotificationCenter::create(presenter, stateFile, {}, *executor->clock());
};

TEST_F(ScheduledNotificationCenterTest, ARequestIsShownWhenItsIntervalHasPassed) {
  add(request("quorvel.deadline.a", "Plazo A", 2min));
  add(request("quorvel.b", "Aviso B", 90s));
  EXPECT_EQ(pending(), (Strings{"quorvel.deadline.a", "quorvel.b"}));

  executor->advance(89s);
  EXPECT_TRUE(presenter->shown.empty());
  executor->advance(1s);
  EXPECT_EQ(shownTitles(), Strings{"Aviso B"});
  executor->advance(30s);
  EXPECT_EQ(shownTitles(), (Strings{"Aviso B", "Plazo A"}));
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(delivered(), (Strings{"quorvel.b", "quorvel.deadline.a"}));
}

TEST_F(ScheduledNotificationCenterTest, AReminderDueWhileTheMachineSleptIsShownSoonAfterWaking) {
  add(request("quorvel.deadline.a", "Plazo A", 1h));
  // The calendar moves on while the monotonic clock stood still.
  executor->clock()->setNow(executor->clock()->now() + 2h);
  executor->advance(ScheduledNotificationCenter::longestWait);
  EXPECT_EQ(shownTitles(), Strings{"Plazo A"});
}

TEST_F(ScheduledNotificationCenterTest, PendingRequestsSurviveARestart) {
  add(request("quorvel.deadline.a", "Plazo A", 2h));
  add(request("quorvel.b", "Aviso B", 3h));
  add(request("quorvel.c", "Aviso C", 4h));
  center->removePendingRequests({"quorvel.c"});
  restart();
  EXPECT_EQ(pending(), (Strings{"quorvel.deadline.a", "quorvel.b"}));
  const auto kept = executor->runTask(center->pendingRequests());
  EXPECT_EQ(kept[0], request("quorvel.deadline.a", "Plazo A", 2h));

  // They keep their original time.
  executor->advance(2h - 1s);
  EXPECT_TRUE(presenter->shown.empty());
  executor->advance(1s);
  EXPECT_EQ(shownTitles(), Strings{"Plazo A"});
}

TEST_F(ScheduledNotificationCenterTest, RemindersThatCameDueWhileClosedAreShownAtStart) {
  add(request("quorvel.deadline.a", "Plazo A", 2h));
  add(request("quorvel.deadline.b", "Plazo B", 1h));
  add(request("quorvel.deadline.c", "Plazo C", 5h));
  center.reset();
  executor->clock()->advance(3h);

  restart();
  executor->runUntilIdle();
  // In the order they came due.
  EXPECT_EQ(shownTitles(), (Strings{"Plazo B", "Plazo A"}));
  EXPECT_EQ(pending(), Strings{"quorvel.deadline.c"});
  restart();
  executor->runUntilIdle();
  EXPECT_EQ(shownTitles().size(), 2u) << "shown once only";
}

TEST_F(ScheduledNotificationCenterTest, AddingWithTheSameIdentifierReplaces) {
  add(request("quorvel.a", "Primero", 2h));
  add(request("quorvel.a", "Segundo", 3h));
  const auto kept = executor->runTask(center->pendingRequests());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].timeInterval, std::chrono::microseconds{3h});

  // Shown at once: the pending one is replaced, and a second show replaces the first one.
  add(request("quorvel.a", "Ahora", std::nullopt));
  EXPECT_TRUE(pending().empty());
  add(request("quorvel.a", "Otra vez", std::nullopt));
  ASSERT_EQ(presenter->shown.size(), 2u);
  EXPECT_EQ(presenter->shown[1].replaces, presenter->shown[0].id);
  EXPECT_EQ(presenter->openTitles(), Strings{"Otra vez"});
  EXPECT_EQ(delivered(), Strings{"quorvel.a"});
  restart();
  EXPECT_TRUE(pending().empty());
}

TEST_F(ScheduledNotificationCenterTest, MalformedRequestsAreRefused) {
  for (auto made :
       {request("", "Sin nombre", std::nullopt), request("quorvel.a", "Cero", 0s),
        request("quorvel.a", "Atrás", -5s),
        request("quorvel.a", "Lejos",
                std::chrono::microseconds{ScheduledNotificationCenter::longestInterval} + 1s)}) {
    SCOPED_TRACE(made.content.title);
    EXPECT_THROW(add(made), NotificationError);
  }
  EXPECT_TRUE(pending().empty());
}

TEST_F(ScheduledNotificationCenterTest, RemovingDeliveredNotificationsClosesThemEvenOnTheirWay) {
  add(request("quorvel.a", "A", std::nullopt));
  add(request("quorvel.b", "B", std::nullopt));
  center->removeDeliveredNotifications({"quorvel.a"});
  EXPECT_EQ(presenter->openTitles(), Strings{"B"});
  EXPECT_EQ(delivered(), Strings{"quorvel.b"});

  // One on its way to the desktop and one waiting behind it.
  presenter->hold = true;
  core::detach(center->add(request("quorvel.c", "C", std::nullopt)));
  core::detach(center->add(request("quorvel.d", "D", std::nullopt)));
  executor->runUntilIdle();
  center->removeAllDeliveredNotifications();
  presenter->release();
  executor->runUntilIdle();
  EXPECT_TRUE(presenter->openTitles().empty());
  EXPECT_TRUE(delivered().empty());
}

TEST_F(ScheduledNotificationCenterTest, ClicksAndClosingFollowTheDesktop) {
  std::vector<nlohmann::json> clicks;
  center->setResponseHandler([&](const nlohmann::json& userInfo) { clicks.push_back(userInfo); });
  add(request("quorvel.a", "A", std::nullopt));
  const Id id = presenter->shown[0].id;

  presenter->clicked(id + 100);  // not ours
  presenter->clicked(id);
  EXPECT_EQ(clicks, (std::vector<nlohmann::json>{{{"url", "quorvel://open/notifications"}}}));

  presenter->closed(id);
  EXPECT_TRUE(delivered().empty());
  presenter->clicked(id);
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(ScheduledNotificationCenterTest, AFailedShowIsReportedAndDoesNotStopLaterOnes) {
  presenter->refuse = true;
  EXPECT_THROW(add(request("quorvel.a", "A", std::nullopt)), NotificationError);
  add(request("quorvel.b", "B", 2min));
  add(request("quorvel.c", "C", 3min));
  executor->advance(2min);
  presenter->refuse = false;
  executor->advance(1min);
  EXPECT_EQ(shownTitles(), Strings{"C"});
  EXPECT_EQ(delivered(), Strings{"quorvel.c"});
}

TEST_F(ScheduledNotificationCenterTest, ThePersonIsAskedOnceAndTheAnswerIsRemembered) {
  struct Case {
    const char* what;
    std::vector<std::optional<bool>> answers;  // one per question asked
    NotificationAuthorization status;
    std::size_t questions;
  };
  const Case cases[] = {
      {"allowed", {true}, NotificationAuthorization::authorized, 1},
      {"refused", {false}, NotificationAuthorization::denied, 1},
      {"closed, then allowed", {std::nullopt, true}, NotificationAuthorization::authorized, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t asked = 0;
    auto prompt = [&]() -> core::Task<std::optional<bool>> { co_return c.answers.at(asked++); };
    restart(prompt);
    EXPECT_EQ(executor->runTask(center->authorizationStatus()),
              NotificationAuthorization::notDetermined);
    for (std::size_t i = 0; i < 3; ++i) {
      executor->runTask(center->requestAuthorization());
      restart(prompt);
    }
    EXPECT_EQ(executor->runTask(center->authorizationStatus()), c.status);
    EXPECT_EQ(asked, c.questions);
    fs::remove(stateFile);
  }
}

TEST_F(ScheduledNotificationCenterTest, WithoutAQuestionThePersonStaysUndecided) {
  EXPECT_FALSE(executor->runTask(center->requestAuthorization()));
  EXPECT_EQ(executor->runTask(center->authorizationStatus()),
            NotificationAuthorization::notDetermined);

  restart([]() -> core::Task<std::optional<bool>> {
    throw std::runtime_error("no display");
    co_return std::nullopt;
  });
  EXPECT_THROW(executor->runTask(center->requestAuthorization()), NotificationError);
  EXPECT_EQ(executor->runTask(center->authorizationStatus()),
            NotificationAuthorization::notDetermined);
}

TEST_F(ScheduledNotificationCenterTest, ADamagedEntryInTheStateFileTakesNoOtherWithIt) {
  add(request("quorvel.a", "A", 2h));
  add(request("quorvel.b", "B", 3h));
  center.reset();
  std::string text;
  {
    std::ifstream in(stateFile);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Damage the first entry's interval only.
  const auto at = text.find("interval");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "intervalo");
  std::ofstream(stateFile) << text;

  restart();
  EXPECT_EQ(pending(), Strings{"quorvel.b"});
}

}  // namespace
}  // namespace quorvel::platform
