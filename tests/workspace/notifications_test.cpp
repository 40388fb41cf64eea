#include "workspace/notifications/native_workspace_notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/task.h"
#include "core/uuid.h"
#include "platform/notifications/memory_notification_center.h"

namespace quorvel::workspace {
namespace {

using namespace std::chrono_literals;
using platform::MemoryNotificationCenter;
using platform::NotificationAuthorization;
using platform::NotificationRequest;
using Strings = std::vector<std::string>;

constexpr const char* kBody = "Abre Quorvel para consultar los detalles en tu despacho.";
constexpr const char* kOpenNotifications = "quorvel://open/notifications";

std::string newId() {
  return core::Uuid::random().lower();
}

// The notifications owner over an in-memory center, on a manual main executor.
struct Harness {
  std::shared_ptr<core::ManualExecutor> executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor main{executor};
  std::shared_ptr<MemoryNotificationCenter> center = std::make_shared<MemoryNotificationCenter>();
  NativeWorkspaceNotifications notifications{center, *executor->clock()};
  Strings opened;

  Harness() { center->setAuthorization(NotificationAuthorization::authorized); }

  core::Timestamp in(std::chrono::microseconds offset) const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(executor->clock()->now()) +
           offset;
  }
  // Runs the operation to its end.
  void run(core::Task<void> task) { executor->runTask(std::move(task)); }
  // Starts the operation; it runs until its first wait.
  void start(core::Task<void> task) { core::detach(std::move(task)); }
  void notify(const std::string& id, const std::string& kind,
              std::optional<std::chrono::microseconds> offset = std::nullopt) {
    std::optional<core::Timestamp> date;
    if (offset) date = in(*offset);
    run(notifications.notify(id, kind, date));
  }
  void openInto() {
    notifications.setOpenHandler(
        [this](const core::Url& url) { opened.push_back(url.toString()); });
  }

  Strings pending() const {
    Strings ids;
    for (const auto& request : center->pending()) ids.push_back(request.identifier);
    return ids;
  }
  Strings delivered() const {
    Strings ids;
    for (const auto& shown : center->delivered()) ids.push_back(shown.identifier);
    return ids;
  }
  std::optional<std::chrono::microseconds> intervalOf(const std::string& identifier) const {
    for (const auto& request : center->pending()) {
      if (request.identifier == identifier) return request.timeInterval;
    }
    return std::nullopt;
  }
  // A request added earlier, outside the owner.
  void putPending(const std::string& identifier, std::chrono::microseconds interval = 1h) {
    NotificationRequest request;
    request.identifier = identifier;
    request.timeInterval = interval;
    center->put(request);
  }
  void putDelivered(const std::string& identifier) {
    NotificationRequest request;
    request.identifier = identifier;
    center->put(request);
  }
};

TEST(WorkspaceNotificationsTest, RequestsCarryTheKindsTitleAndTheNotificationsLink) {
  const std::string id = newId();
  const struct {
    const char* kind;
    std::optional<std::chrono::microseconds> offset;
    std::string identifier;
    const char* title;
  } cases[] = {
      {"deadline", 2h, "quorvel.deadline." + id, "Revisa tus próximos plazos"},
      {"deadline", std::nullopt, "quorvel." + id, "Revisa tus próximos plazos"},
      {"matter", std::nullopt, "quorvel." + id, "Hay novedades en tus expedientes"},
      {"news", 2h, "quorvel." + id, "Nueva actualidad jurídica"},
      {"task", std::nullopt, "quorvel." + id, "Hay novedades en tus tareas"},
      {"notice", std::nullopt, "quorvel." + id, "Tienes un nuevo aviso"},
      {"Deadline", std::nullopt, "quorvel." + id, "Tienes un nuevo aviso"},
      {"", std::nullopt, "quorvel." + id, "Tienes un nuevo aviso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.offset ? " dated" : " now"));
    Harness h;
    h.notify(id, c.kind, c.offset);
    const auto& list = c.offset ? h.center->pending() : std::vector<NotificationRequest>{};
    platform::NotificationContent content;
    if (c.offset) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].identifier, c.identifier);
      EXPECT_EQ(list[0].timeInterval, c.offset);
      content = list[0].content;
    } else {
      ASSERT_EQ(h.center->delivered().size(), 1u);
      EXPECT_EQ(h.center->delivered()[0].identifier, c.identifier);
      content = h.center->delivered()[0].content;
    }
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.body, kBody);
    EXPECT_TRUE(content.sound);
    EXPECT_EQ(content.userInfo, (nlohmann::json{{"url", kOpenNotifications}}));
  }
}

TEST(WorkspaceNotificationsTest, RequestsThatCannotBeHonouredAreDropped) {
  const auto day = std::chrono::duration_cast<std::chrono::microseconds>(24h);
  const struct {
    const char* what;
    NotificationAuthorization status;
    std::string id;
    std::optional<std::chrono::microseconds> offset;
    bool added;
  } cases[] = {
      {"an id that is not a UUID", NotificationAuthorization::authorized, "aviso-1", std::nullopt,
       false},
      {"a braced UUID", NotificationAuthorization::authorized,
       "{" + core::Uuid::random().lower() + "}", std::nullopt, false},
      {"an upper-case UUID", NotificationAuthorization::authorized, core::Uuid::random().upper(),
       std::nullopt, true},
      {"denied", NotificationAuthorization::denied, newId(), std::nullopt, false},
      {"undecided", NotificationAuthorization::notDetermined, newId(), std::nullopt, false},
      {"ephemeral", NotificationAuthorization::ephemeral, newId(), std::nullopt, false},
      {"provisional", NotificationAuthorization::provisional, newId(), std::nullopt, true},
      {"59 s ahead", NotificationAuthorization::authorized, newId(), 59s, false},
      {"60 s ahead", NotificationAuthorization::authorized, newId(), 60s, true},
      {"366 days ahead", NotificationAuthorization::authorized, newId(), 366 * day, true},
      {"366 days and 1 s ahead", NotificationAuthorization::authorized, newId(), 366 * day + 1s,
       false},
      {"in the past", NotificationAuthorization::authorized, newId(), -10s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.center->setAuthorization(c.status);
    h.notify(c.id, "task", c.offset);
    EXPECT_EQ(h.center->pending().size() + h.center->delivered().size(), c.added ? 1u : 0u);
  }
}

TEST(WorkspaceNotificationsTest, AnImmediateIdIsShownOnceUntilEverythingIsRemoved) {
  Harness h;
  const auto id = newId();
  h.notify(id, "task");
  h.center->removeAllDeliveredNotifications();
  h.notify(id, "task");
  EXPECT_TRUE(h.delivered().empty());
  // A dated request with the same id is not an immediate repeat.
  h.notify(id, "task", 2h);
  EXPECT_EQ(h.pending(), Strings{"quorvel." + id});

  h.notifications.removeAllNotifications();
  EXPECT_TRUE(h.pending().empty());
  h.notify(id, "task");
  EXPECT_EQ(h.delivered(), Strings{"quorvel." + id});
}

TEST(WorkspaceNotificationsTest, TheRememberedIdsStartAgainPastTheirLimit) {
  Harness h;
  const auto first = newId();
  h.notify(first, "notice");
  for (std::size_t i = 1; i < NativeWorkspaceNotifications::recentLimit; ++i) {
    h.notify(newId(), "notice");
  }
  h.center->removeAllDeliveredNotifications();
  h.notify(first, "notice");
  EXPECT_TRUE(h.delivered().empty()) << "still remembered at the limit";

  const auto last = newId();
  h.notify(last, "notice");  // one past the limit: only this one is remembered
  h.center->removeAllDeliveredNotifications();
  h.notify(first, "notice");
  h.notify(last, "notice");
  EXPECT_EQ(h.delivered(), Strings{"quorvel." + first});
}

TEST(WorkspaceNotificationsTest, AFullPendingListTakesOnlyReplacements) {
  for (const std::size_t already : {31u, 32u}) {
    SCOPED_TRACE(std::to_string(already) + " pending");
    Harness h;
    const auto kept = newId();
    h.putPending("quorvel." + kept);
    for (std::size_t i = 1; i < already; ++i) h.putPending("quorvel." + newId());

    const auto fresh = newId();
    h.notify(fresh, "task", 3h);
    h.notify(kept, "task", 5h);
    EXPECT_EQ(h.intervalOf("quorvel." + fresh).has_value(), already < 32);
    EXPECT_EQ(h.intervalOf("quorvel." + kept), std::chrono::microseconds{5h});
  }
}

TEST(WorkspaceNotificationsTest, ClearingWhileARequestIsBeingAddedLeavesNoTrace) {
  Harness h;
  const auto now = newId();
  const auto later = newId();
  h.center->holdAdds(true);
  h.start(h.notifications.notify(now, "task", std::nullopt));
  h.start(h.notifications.notify(later, "deadline", h.in(2h)));
  h.executor->runUntilIdle();
  ASSERT_EQ(h.center->heldAdds(), 2u);

  h.notifications.removeAllNotifications();
  h.center->releaseAdds();
  h.executor->runUntilIdle();
  EXPECT_TRUE(h.pending().empty());
  EXPECT_TRUE(h.delivered().empty());

  // The dropped immediate one was not remembered as shown.
  h.center->holdAdds(false);
  h.notify(now, "task");
  EXPECT_EQ(h.delivered(), Strings{"quorvel." + now});
}

TEST(WorkspaceNotificationsTest, AnOutdatedRequestNeverTakesBackANewerOneWithTheSameIdentifier) {
  const auto id = newId();
  const struct {
    const char* what;
    std::function<core::Task<void>(Harness&)> first;
    // Makes the first request outdated and adds a newer one with the same identifier.
    std::function<void(Harness&)> overtake;
    Strings pending, delivered;
    // The interval of the reminder that stays: the newer one's.
    std::optional<std::chrono::microseconds> interval;
  } cases[] = {
      {"a deadline list that keeps the reminder",
       [&](Harness& h) { return h.notifications.notify(id, "deadline", h.in(2h)); },
       [&](Harness& h) {
         std::vector<NativeWorkspaceNotifications::DeadlineItem> items;
         items.push_back({id, h.in(3h)});
         h.start(h.notifications.syncDeadlines(std::move(items)));
       },
       {"quorvel.deadline." + id},
       {},
       3h},
      {"a clear followed by the same notification",
       [&](Harness& h) { return h.notifications.notify(id, "task", std::nullopt); },
       [&](Harness& h) {
         h.notifications.removeAllNotifications();
         h.start(h.notifications.notify(id, "task", std::nullopt));
       },
       {},
       {"quorvel." + id},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.center->holdAdds(true);
    h.start(c.first(h));
    h.executor->runUntilIdle();
    ASSERT_EQ(h.center->heldAdds(), 1u);
    c.overtake(h);
    h.executor->runUntilIdle();
    ASSERT_EQ(h.center->heldAdds(), 2u);

    h.center->releaseAdds();
    h.executor->runUntilIdle();
    EXPECT_EQ(h.pending(), c.pending);
    EXPECT_EQ(h.delivered(), c.delivered);
    if (c.interval) {
      EXPECT_EQ(h.intervalOf(c.pending[0]), c.interval);
    }
  }
}

TEST(WorkspaceNotificationsTest, ARequestStartedBeforeAClearStopsAtItsNextCheck) {
  Harness h;
  const auto id = newId();
  h.start(h.notifications.notify(id, "task", std::nullopt));
  h.notifications.removeAllNotifications();
  h.executor->runUntilIdle();
  EXPECT_TRUE(h.delivered().empty());
}

TEST(WorkspaceNotificationsTest, ADeadlineListReplacesOnlyThePendingReminders) {
  Harness h;
  const auto a = newId(), b = newId(), c = newId(), shown = newId(), other = newId();
  h.putPending("quorvel.deadline." + a);
  h.putPending("quorvel.deadline." + b);
  h.putPending("quorvel." + other);
  h.putDelivered("quorvel.deadline." + shown);

  std::vector<NativeWorkspaceNotifications::DeadlineItem> items;
  items.push_back({b, h.in(4h)});
  items.push_back({c, h.in(5h)});
  // Too close to schedule; the others still are.
  items.push_back({newId(), h.in(30s)});
  h.run(h.notifications.syncDeadlines(std::move(items)));
  EXPECT_EQ(h.pending(),
            (Strings{"quorvel." + other, "quorvel.deadline." + b, "quorvel.deadline." + c}));
  EXPECT_EQ(h.intervalOf("quorvel.deadline." + b), std::chrono::microseconds{4h});
  EXPECT_EQ(h.delivered(), Strings{"quorvel.deadline." + shown});

  // An empty list only removes the pending reminders.
  h.run(h.notifications.syncDeadlines({}));
  EXPECT_EQ(h.pending(), Strings{"quorvel." + other});
  EXPECT_EQ(h.delivered(), Strings{"quorvel.deadline." + shown});
}

TEST(WorkspaceNotificationsTest, ADeadlineListOverItsLimitChangesNothing) {
  Harness h;
  const auto kept = newId();
  h.putPending("quorvel.deadline." + kept);
  std::vector<NativeWorkspaceNotifications::DeadlineItem> items;
  for (std::size_t i = 0; i <= NativeWorkspaceNotifications::deadlineLimit; ++i) {
    items.push_back({newId(), h.in(2h)});
  }
  const auto generation = h.notifications.generation();
  h.run(h.notifications.syncDeadlines(std::move(items)));
  EXPECT_EQ(h.pending(), Strings{"quorvel.deadline." + kept});
  EXPECT_EQ(h.notifications.generation(), generation);
}

TEST(WorkspaceNotificationsTest, ADeadlineListOvertakenMidwayStopsScheduling) {
  Harness h;
  std::vector<NativeWorkspaceNotifications::DeadlineItem> items;
  for (int i = 0; i < 3; ++i) items.push_back({newId(), h.in(2h + i * 1h)});
  h.center->holdAdds(true);
  h.start(h.notifications.syncDeadlines(std::move(items)));
  h.executor->runUntilIdle();
  ASSERT_EQ(h.center->heldAdds(), 1u);

  h.notifications.removeAllNotifications();
  h.center->releaseAdds();
  h.executor->runUntilIdle();
  EXPECT_EQ(h.center->heldAdds(), 0u);
  EXPECT_TRUE(h.pending().empty());
}

TEST(WorkspaceNotificationsTest, ThePermissionStateUsesThePagesWords) {
  const struct {
    NotificationAuthorization status;
    const char* state;
  } cases[] = {
      {NotificationAuthorization::authorized, "granted"},
      {NotificationAuthorization::provisional, "granted"},
      {NotificationAuthorization::ephemeral, "granted"},
      {NotificationAuthorization::denied, "denied"},
      {NotificationAuthorization::notDetermined, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Harness h;
    h.center->setAuthorization(c.status);
    EXPECT_EQ(h.executor->runTask(h.notifications.permissionState()), c.state);
  }
}

TEST(WorkspaceNotificationsTest, AClickWaitsForTheOpenHandler) {
  Harness h;
  h.center->click({{"url", kOpenNotifications}});
  EXPECT_EQ(h.notifications.pendingURL()->toString(), kOpenNotifications);
  // A later click replaces it; installing nothing keeps it.
  h.center->click({{"url", "quorvel://open/tasks"}});
  h.notifications.setOpenHandler({});
  EXPECT_EQ(h.notifications.pendingURL()->toString(), "quorvel://open/tasks");

  h.openInto();
  EXPECT_EQ(h.opened, Strings{"quorvel://open/tasks"});
  EXPECT_FALSE(h.notifications.pendingURL());
  h.center->click({{"url", kOpenNotifications}});
  EXPECT_EQ(h.opened, (Strings{"quorvel://open/tasks", kOpenNotifications}));
}

TEST(WorkspaceNotificationsTest, OnlyTheApplicationsOwnLinksAreOpened) {
  const std::string notice = "quorvel://notice/" + newId() + "/WORK/" + newId();
  const struct {
    const char* what;
    nlohmann::json userInfo;
    std::optional<std::string> opened;
  } cases[] = {
      {"an open link", {{"url", "quorvel://open/deadlines"}}, "quorvel://open/deadlines"},
      {"a web address", {{"url", "https://quorvel.test/workspace"}}, std::nullopt},
      {"a widget link", {{"url", "quorvel://widget/" + newId() + "/tasks"}}, std::nullopt},
      {"an unknown target", {{"url", "quorvel://open/settings"}}, std::nullopt},
      {"not a string", {{"url", 42}}, std::nullopt},
      {"no url", {{"other", kOpenNotifications}}, std::nullopt},
      {"not an object", nlohmann::json::array({kOpenNotifications}), std::nullopt},
      {"a remote notice", {{"quorvel", {{"link", notice}}}, {"url", kOpenNotifications}}, notice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.notifications.setNoticeLinkResolver(
        [](const nlohmann::json& userInfo) -> std::optional<core::Url> {
          if (!userInfo.is_object() || !userInfo.contains("quorvel")) return std::nullopt;
          return core::Url::parse(userInfo["quorvel"]["link"].get<std::string>());
        });
    h.openInto();
    h.center->click(c.userInfo);
    EXPECT_EQ(h.opened, c.opened ? Strings{*c.opened} : Strings{});
  }
}

}  // namespace
}  // namespace quorvel::workspace
