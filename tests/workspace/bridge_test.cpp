/*
 * Tests the bridge between a workspace web page and the native side. Pure parsers turn page
 * message bodies into typed requests, and admission rules decide which script messages a
 * FullWorkspaceModel acts on. Further tests cover the round trips for scans, page events,
 * notification permission, disconnecting pushed notices and local notifications. Parser tests call
 * the free functions directly with tables of bodies and expected optionals. Model tests go through
 * WindowFixture, which opens a firm page and posts messages; settle() then runs queued work so
 * that page events and notification calls can be inspected. Many tables build a fresh fixture per
 * case so that state cannot leak between cases.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/notifications/memory_notification_center.h"
#include "window_fixture.h"
#include "workspace/bridge/native_page_notifications.h"
#include "workspace/engine/web_script_values.h"

namespace quorvel::workspace {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::firmA;
using testing::firmB;
using testing::uuid;
using testing::WindowFixture;
using testing::workspacePage;

// Lowercase UUID-shaped ids shared by the scan and notice cases; the scan parser also accepts an
// uppercase spelling of the request id.
constexpr std::string_view requestId = "5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69";
constexpr std::string_view noticeId = "0b9e8f7a-6d5c-4b3a-9281-7f6e5d4c3b2a";

// Parses an internet date-time for expected values; it dereferences the result, so it is only
// called with text the parser accepts.
core::Timestamp at(std::string_view text) {
  return *core::parseInternetDateTime(text);
}

// --- Reading message bodies ---

TEST(PageMessageBodyTest, AppearanceNeedsExactlyItsKeysAndAConsistentPreference) {
  struct Case {
    json body;
    std::optional<AppearanceChange> change;
  };
  // A dark or light preference must match the theme, while system fits either theme. Rejected rows
  // cover a mismatch, an unknown theme or preference, a missing or extra key, a non-string theme,
  // another action and a non-object body. AppearanceChange holds whether the theme is dark, plus
  // the preference as sent.
  const Case cases[] = {
      {{{"action", "appearance"}, {"theme", "dark"}, {"preference", "dark"}},
       AppearanceChange{true, "dark"}},
      {{{"action", "appearance"}, {"theme", "light"}, {"preference", "system"}},
       AppearanceChange{false, "system"}},
      {{{"action", "appearance"}, {"theme", "dark"}, {"preference", "system"}},
       AppearanceChange{true, "system"}},
      {{{"action", "appearance"}, {"theme", "dark"}, {"preference", "light"}}, std::nullopt},
      {{{"action", "appearance"}, {"theme", "sepia"}, {"preference", "system"}}, std::nullopt},
      {{{"action", "appearance"}, {"theme", "dark"}, {"preference", "auto"}}, std::nullopt},
      {{{"action", "appearance"}, {"theme", "dark"}}, std::nullopt},
      {{{"action", "appearance"}, {"theme", "dark"}, {"preference", "dark"}, {"x", 1}},
       std::nullopt},
      {{{"action", "appearance"}, {"theme", true}, {"preference", "dark"}}, std::nullopt},
      {{{"action", "other"}, {"theme", "dark"}, {"preference", "dark"}}, std::nullopt},
      {json::array({"appearance", "dark", "dark"}), std::nullopt},
  };
  // The dumped body names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(appearanceChange(c.body), c.change) << c.body.dump();
  }
}

TEST(PageMessageBodyTest, AScanNeedsAUuidRequestIdAndAKnownMode) {
  // Uppercase spelling of requestId: it is accepted, and the request keeps it unchanged rather
  // than lowered.
  const std::string upper = "5D1F3B8A-7C2E-4F90-B6A4-1E2D3C4B5A69";
  struct Case {
    json body;
    std::optional<NativeScanRequest> request;
  };
  // Mode document maps to false and identity to true in NativeScanRequest. An unknown or missing
  // mode, a non-UUID id, a braced UUID or a numeric id each give no request.
  const Case cases[] = {
      {{{"requestId", requestId}, {"mode", "document"}},
       NativeScanRequest{std::string(requestId), false}},
      // Kept exactly as sent.
      {{{"requestId", upper}, {"mode", "identity"}}, NativeScanRequest{upper, true}},
      {{{"requestId", requestId}, {"mode", "passport"}}, std::nullopt},
      {{{"requestId", requestId}}, std::nullopt},
      {{{"requestId", "scan-1"}, {"mode", "document"}}, std::nullopt},
      {{{"requestId", "{" + std::string(requestId) + "}"}, {"mode", "document"}}, std::nullopt},
      {{{"requestId", 7}, {"mode", "document"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanDocumentRequest(c.body), c.request) << c.body.dump();
  }
}

TEST(PageMessageBodyTest, ANoticeTakesItsDateFromAtBeforeFireAt) {
  const std::string when = "2025-01-07T09:00:00Z";
  const std::string whenPrecise = "2025-01-07T09:00:00.250+01:00";
  struct Case {
    json body;
    bool scheduled;
    std::optional<NotificationRequest> request;
  };
  // The bool says whether the notice is scheduled: a scheduled request needs a parsable date,
  // while an immediate one is accepted without one. Kind falls back to notice when it is absent or
  // not text. The fractional, offset fireAt row shows that both precision and zone survive, since
  // the expectation parses the same text through at().
  const Case cases[] = {
      {{{"id", noticeId}}, false, NotificationRequest{std::string(noticeId), "notice", {}}},
      {{{"id", noticeId}}, true, std::nullopt},
      {{{"id", noticeId}, {"kind", "deadline"}, {"at", when}},
       true,
       NotificationRequest{std::string(noticeId), "deadline", at(when)}},
      {{{"id", noticeId}, {"fireAt", whenPrecise}},
       true,
       NotificationRequest{std::string(noticeId), "notice", at(whenPrecise)}},
      // A present "at" wins even when it holds no date.
      {{{"id", noticeId}, {"at", 1736240400}, {"fireAt", when}},
       false,
       NotificationRequest{std::string(noticeId), "notice", {}}},
      {{{"id", noticeId}, {"at", 1736240400}, {"fireAt", when}}, true, std::nullopt},
      {{{"id", noticeId}, {"at", "mañana"}}, true, std::nullopt},
      {{{"id", noticeId}, {"kind", 3}},
       false,
       NotificationRequest{std::string(noticeId), "notice", {}}},
      // The id is checked where notices are made; here it only has to be text.
      {{{"id", "x"}}, false, NotificationRequest{"x", "notice", {}}},
      {{{"id", 12}}, false, std::nullopt},
      {json::array(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notificationRequest(c.body, c.scheduled), c.request)
        << c.body.dump() << (c.scheduled ? " scheduled" : " now");
  }
}

TEST(PageMessageBodyTest, ADeadlineListIsTakenWholeOrNotAtAll) {
  // Reference time for the window. Items are accepted from this instant up to 366 days later; 2025
  // has 365 days, so 2026-01-07T09:00:00Z is the last accepted second.
  const auto now = at("2025-01-06T09:00:00Z");
  auto item = [](std::string id, std::string when) { return json{{"id", id}, {"at", when}}; };
  // Builds count items with distinct UUID-shaped ids ending in the zero-padded index (index 7
  // gives ...-000000000007), all dated inside the window, so only the count can make such a list
  // fail.
  auto ids = [](std::size_t count) {
    json items = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      std::string number = std::to_string(i);
      const std::string id =
          "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
      items.push_back({{"id", id}, {"at", "2025-02-01T09:00:00Z"}});
    }
    return items;
  };
  const std::string a(firmA);
  const std::string b(firmB);
  struct Case {
    std::string name;
    json items;
    std::optional<std::size_t> accepted;
  };
  // accepted is the expected list size, or nullopt when the whole list must be refused. One bad
  // item among good ones, as in the past-dated and duplicate rows, refuses every item. Thirty
  // items pass and thirty-one do not.
  const Case cases[] = {
      {"empty", json::array(), 0},
      {"thirty", ids(30), 30},
      {"thirty-one", ids(31), std::nullopt},
      {"now and 366 days ahead",
       json::array({item(a, "2025-01-06T09:00:00Z"), item(b, "2026-01-07T09:00:00Z")}), 2},
      {"one second past 366 days", json::array({item(a, "2026-01-07T09:00:01Z")}), std::nullopt},
      {"a minute ago",
       json::array({item(b, "2025-01-07T09:00:00Z"), item(a, "2025-01-06T08:59:00Z")}),
       std::nullopt},
      {"the same id twice",
       json::array({item(a, "2025-01-07T09:00:00Z"), item(a, "2025-01-08T09:00:00Z")}),
       std::nullopt},
      {"an id that is no UUID", json::array({item("d-1", "2025-01-07T09:00:00Z")}), std::nullopt},
      {"a date without zone", json::array({item(a, "2025-01-07T09:00:00")}), std::nullopt},
      {"an item without a date", json::array({json{{"id", a}}}), std::nullopt},
      {"an item that is no object", json::array({a}), std::nullopt},
      {"items that are no list", json{{"id", a}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reminders = deadlineReminders(json{{"items", c.items}}, now);
    // ASSERT stops the case before a size is compared against an expectation that is absent.
    ASSERT_EQ(reminders.has_value(), c.accepted.has_value());
    if (reminders) {
      EXPECT_EQ(reminders->size(), *c.accepted);
    }
  }
  // A body with no items key at all is refused, not read as an empty list.
  EXPECT_FALSE(deadlineReminders(json{{"action", "syncDeadlineNotifications"}}, now));
}

// --- Admission ---

class BridgeTest : public ::testing::Test {
 protected:
  // Every BridgeTest starts on firm A's expedientes page, which is also the default frame address
  // used by message().
  void SetUp() override { fx.open(workspacePage(firmA, "expedientes")); }
  FullWorkspaceModel& model() { return fx.model(); }

  // Builds a message as the workspace's own view would send it from its main frame on handler
  // quorvel, with the view id taken from the member fixture; tests alter single fields to probe
  // admission.
  ScriptMessage message(json body, std::string frame = workspacePage(firmA, "expedientes")) {
    ScriptMessage m;
    m.handlerName = "quorvel";
    m.viewId = model().web.get()->id();
    m.isMainFrame = true;
    m.frameUrl = std::move(frame);
    m.body = std::move(body);
    return m;
  }

  WindowFixture fx;
};

TEST_F(BridgeTest, OnlyTheWorkspacesOwnMainFrameOnAnOpenFirmPageGetsThrough) {
  struct Case {
    std::string name;
    std::function<void(WindowFixture&, ScriptMessage&)> change;
    bool admitted;
  };
  // openDeviceTools is the probe because its effect, toolsRevision rising to 1, shows only when
  // the message is admitted.
  const json tools = {{"action", "openDeviceTools"}};
  // Each row changes one thing: the handler, the view, the frame flag, the frame address, the
  // body, or the window's state. Only the unchanged page is admitted. The same host on another
  // port, plain http, or a user part in the address each count as another origin.
  const Case cases[] = {
      {"the workspace page itself", [](auto&, auto&) {}, true},
      {"another handler", [](auto&, auto& m) { m.handlerName = "quorvelx"; }, false},
      {"another view", [](auto&, auto& m) { m.viewId += 1000; }, false},
      {"a subframe", [](auto&, auto& m) { m.isMainFrame = false; }, false},
      {"a frame without address", [](auto&, auto& m) { m.frameUrl.reset(); }, false},
      {"another port of the host",
       [](auto&, auto& m) {
         m.frameUrl = "https://quorvel.test:8443/workspace/" + std::string(firmA);
       },
       false},
      {"plain http",
       [](auto&, auto& m) { m.frameUrl = "http://quorvel.test/workspace/" + std::string(firmA); },
       false},
      {"a frame address with a user",
       [](auto&, auto& m) {
         m.frameUrl = "https://u@quorvel.test/workspace/" + std::string(firmA);
       },
       false},
      {"another origin",
       [](auto&, auto& m) { m.frameUrl = "https://evil.test/workspace/" + std::string(firmA); },
       false},
      {"a view that left the origin",
       [](auto& fx, auto&) {
         fx.web().setUri("https://evil.test/workspace/" + std::string(firmA));
       },
       false},
      {"a body that is no object",
       [](auto&, auto& m) { m.body = json::array({"openDeviceTools"}); }, false},
      {"an action that is no string",
       [](auto&, auto& m) {
         m.body = {{"action", 2}};
       },
       false},
      {"a frame outside the firm's pages",
       [](auto&, auto& m) { m.frameUrl = "https://quorvel.test/login"; }, false},
      {"locked", [](auto& fx, auto&) { fx.model().locked = true; }, false},
      {"shielded", [](auto& fx, auto&) { fx.model().shielded = true; }, false},
      {"opening", [](auto& fx, auto&) { fx.model().opening = true; }, false},
      {"signed out", [](auto& fx, auto&) { fx.model().hadWebSession = false; }, false},
      {"a frame of another firm than the page",
       [](auto&, auto& m) { m.frameUrl = workspacePage(firmB); }, false},
      {"a view without address", [](auto& fx, auto&) { fx.web().setUri(std::nullopt); }, false},
      {"an unknown action",
       [](auto&, auto& m) {
         m.body = {{"action", "openTools"}};
       },
       false},
      {"openDeviceTools with a further key",
       [](auto&, auto& m) {
         m.body = {{"action", "openDeviceTools"}, {"x", true}};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This local fixture shadows the member, so message() still reads the member's view id; the
    // lines that follow replace it with this fixture's view id.
    WindowFixture fx;
    auto& model = fx.open(workspacePage(firmA, "expedientes"));
    auto m = message(tools);
    m.viewId = model.web.get()->id();
    c.change(fx, m);
    model.handleScriptMessage(m);
    EXPECT_EQ(model.toolsRevision.get(), c.admitted ? 1 : 0);
  }
}

TEST_F(BridgeTest, TheThemeFollowsThePageEvenBehindTheLockButOnlyFromItsMainFrame) {
  // Lock, shield and a login page would each stop other actions; the appearance message is still
  // handled here.
  fx.lockCommand();
  model().shielded = true;
  fx.web().setUri("https://quorvel.test/login");
  const json dark = {{"action", "appearance"}, {"theme", "dark"}, {"preference", "system"}};

  model().handleScriptMessage(message(dark, "https://quorvel.test/login"));
  EXPECT_TRUE(model().darkAppearance.get());
  // The preference, not the theme, is what gets stored under the workspace theme key.
  EXPECT_EQ(fx.h.defaults->string("Quorvel.workspaceTheme"), "system");

  // A subframe message and a body missing its preference must both leave the dark state and the
  // stored preference unchanged.
  auto fromFrame = message({{"action", "appearance"}, {"theme", "light"}, {"preference", "light"}},
                           "https://quorvel.test/login");
  fromFrame.isMainFrame = false;
  model().handleScriptMessage(fromFrame);
  model().handleScriptMessage(
      message({{"action", "appearance"}, {"theme", "light"}}, "https://quorvel.test/login"));
  EXPECT_TRUE(model().darkAppearance.get());
  EXPECT_EQ(fx.h.defaults->string("Quorvel.workspaceTheme"), "system");
}

// --- Scans ---

TEST_F(BridgeTest, AScanRequestIsPublishedOnceAndRemembersWhereItWasAsked) {
  // cookieEpoch marks the sign-in; the scan records it as scanEpoch, so a completion after another
  // sign-in can be recognised.
  model().cookieEpoch = 4;
  const json scan = {{"action", "scanDocument"}, {"requestId", requestId}, {"mode", "identity"}};
  EXPECT_TRUE(fx.post(scan));
  ASSERT_TRUE(model().scanRequest.get());
  EXPECT_EQ(*model().scanRequest.get(), (NativeScanRequest{std::string(requestId), true}));
  // scanOrigin keeps the full page address the request came from, which the result is later
  // matched against.
  EXPECT_EQ(model().scanOrigin->toString(), workspacePage(firmA, "expedientes"));
  EXPECT_EQ(model().scanEpoch, 4);
  EXPECT_EQ(model().cookieEpoch, 4);

  // A second request while one is pending is ignored: the stored id stays the first one.
  fx.post({{"action", "scanDocument"},
           {"requestId", "6d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69"},
           {"mode", "document"}});
  EXPECT_EQ(model().scanRequest.get()->id, requestId);
}

TEST_F(BridgeTest, AScanResultReachesThePageItWasAskedFromOnly) {
  NativeScanResult scanned;
  // Six bytes with an embedded NUL and a 0xff byte, built with an explicit length so the NUL is
  // kept; the expected base64 covers all six bytes.
  scanned.data = std::string("%PDF\0\xff", 6);
  scanned.mimeType = "application/pdf";
  // The invalid UTF-8 byte in the name arrives as the Unicode replacement character in the
  // delivered payload.
  scanned.fileName = "acta\xff.pdf";
  scanned.text = "Acta de la reunión";
  scanned.pages = 2;
  // convertedImage does not appear in the delivered payload.
  scanned.convertedImage = true;

  // `sent` goes to the page at once; `later`, once the window is usable again.
  struct Case {
    std::string name;
    std::optional<NativeScanResult> result;
    std::function<void(WindowFixture&)> before;
    std::optional<json> sent;
    std::optional<json> later = std::nullopt;
  };
  const json delivered = {{"requestId", requestId},
                          {"text", "Acta de la reunión"},
                          {"fileName", "acta\xef\xbf\xbd.pdf"},
                          {"mimeType", "application/pdf"},
                          {"base64", "JVBERgD/"},
                          {"pages", 2}};
  // A cancellation (nullopt) is answered with cancelled true. A new path drops the result, while a
  // changed query on the same path still delivers. A lock or shield holds the answer until the
  // window is usable again. A lock followed by a move drops it, and a raised cookieEpoch drops it
  // too.
  const Case cases[] = {
      {"a result", scanned, [](auto&) {}, delivered},
      {"cancelled", std::nullopt, [](auto&) {},
       json{{"requestId", requestId}, {"cancelled", true}}},
      {"the page moved on", scanned,
       [](auto& fx) { fx.web().setUri(workspacePage(firmA, "clientes")); }, std::nullopt},
      {"the same path with another query", scanned,
       [](auto& fx) { fx.web().setUri(workspacePage(firmA, "expedientes?tab=2")); }, delivered},
      {"locked meanwhile", scanned, [](auto& fx) { fx.lockCommand(); }, std::nullopt, delivered},
      {"shielded meanwhile", std::nullopt, [](auto& fx) { fx.model().shielded = true; },
       std::nullopt, json{{"requestId", requestId}, {"cancelled", true}}},
      {"locked, then the page moved on", scanned,
       [](auto& fx) {
         fx.lockCommand();
         fx.web().setUri(workspacePage(firmA, "clientes"));
       },
       std::nullopt},
      {"another sign-in meanwhile", scanned, [](auto& fx) { fx.model().cookieEpoch += 1; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture fx;
    auto& model = fx.open(workspacePage(firmA, "expedientes"));
    // Each case starts with a pending document scan on the expedientes page.
    fx.post({{"action", "scanDocument"}, {"requestId", requestId}, {"mode", "document"}});
    ASSERT_TRUE(model.scanRequest.get());
    c.before(fx);
    model.completeScan(c.result);
    // completeScan clears both the request and the origin at once, whether or not the answer can
    // be sent.
    EXPECT_FALSE(model.scanRequest.get());
    EXPECT_FALSE(model.scanOrigin);
    fx.settle();
    const auto events = fx.pageEvents();
    if (c.sent) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].first, "quorvel:scan-result");
      EXPECT_EQ(events[0].second, *c.sent);
    } else {
      EXPECT_TRUE(events.empty());
    }
    // Done once: a later completion finds nothing.
    model.completeScan(std::nullopt);
    fx.settle();
    EXPECT_EQ(fx.pageEvents().size(), events.size());

    // Behind the protection the answer waits for the window, not for ever.
    model.locked = false;
    model.shielded = false;
    // Settling with the protection down releases any held answer; a dropped answer must not
    // reappear here.
    fx.settle();
    const auto after = fx.pageEvents();
    if (c.later) {
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].second, *c.later);
    } else {
      EXPECT_EQ(after.size(), events.size());
    }
  }
}

// However the request is cleared while the page waits (a lock, the window going to the
// background, the window's reset), the page hears that the scan was cancelled, once.
TEST_F(BridgeTest, AScanClearedWithTheTransientStateIsAnsweredAsCancelled) {
  const json cancelled = {{"requestId", requestId}, {"cancelled", true}};
  struct Case {
    std::string name;
    std::function<void(WindowFixture&)> clear;
  };
  // The lock and background rows follow their trigger with the protection kind of reset; the
  // window's reset uses the default argument.
  const Case cases[] = {
      {"the window's reset", [](auto& fx) { fx.model().dismissTransientState(); }},
      {"the lock command",
       [](auto& fx) {
         fx.lockCommand();
         fx.model().dismissTransientState(FullWorkspaceModel::TransientReset::protection);
       }},
      {"the background",
       [](auto& fx) {
         fx.model().sceneEnteredBackground();
         fx.model().dismissTransientState(FullWorkspaceModel::TransientReset::protection);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture fx;
    auto& model = fx.open(workspacePage(firmA, "documentos"));
    fx.post({{"action", "scanDocument"}, {"requestId", requestId}, {"mode", "document"}});
    ASSERT_TRUE(model.scanRequest.get());
    c.clear(fx);
    EXPECT_FALSE(model.scanRequest.get());
    // The window is made usable again so that the held cancellation can be dispatched.
    model.locked = false;
    model.sceneBecameActive();
    fx.settle();
    const auto events = fx.pageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "quorvel:scan-result");
    EXPECT_EQ(events[0].second, cancelled);
  }
}

// The window usable for a moment only (a minimise right after the focus came back): the answer
// that was about to go waits for the next time, and goes once.
TEST_F(BridgeTest, AScanAnswerOvertakenByTheShieldWaitsForTheWindowAgain) {
  fx.post({{"action", "scanDocument"}, {"requestId", requestId}, {"mode", "document"}});
  // completeScan runs while shielded, then the shield drops and returns before any settle, so
  // there is no point at which the answer could go out.
  model().shielded = true;
  model().completeScan(std::nullopt);
  model().shielded = false;
  model().shielded = true;
  fx.settle();
  EXPECT_TRUE(fx.pageEvents().empty());
  // Only settling with the shield down sends the cancellation.
  model().shielded = false;
  fx.settle();
  const auto events = fx.pageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, (json{{"requestId", requestId}, {"cancelled", true}}));
  // A further shield cycle must not resend the answer already delivered.
  model().shielded = true;
  model().shielded = false;
  fx.settle();
  EXPECT_EQ(fx.pageEvents().size(), 1u);
}

TEST_F(BridgeTest, AScanResultIsDroppedWhenThePageMovesBeforeItIsSent) {
  fx.post({{"action", "scanDocument"}, {"requestId", requestId}, {"mode", "document"}});
  // The answer is queued but not yet sent when the page moves to another path, so settling sends
  // nothing.
  model().completeScan(std::nullopt);
  fx.web().setUri(workspacePage(firmA, "clientes"));
  fx.settle();
  EXPECT_TRUE(fx.pageEvents().empty());
}

// --- Page events ---

TEST_F(BridgeTest, PageEventsAreDispatchedOnTheWindowOfAnOpenFirmPageOnly) {
  struct Case {
    std::string name;
    std::function<void(WindowFixture&)> change;
    bool sent;
  };
  // Each row breaks one condition for dispatch; only the unchanged open page gets a JavaScript
  // call.
  const Case cases[] = {
      {"open", [](auto&) {}, true},
      {"locked", [](auto& fx) { fx.model().locked = true; }, false},
      {"shielded", [](auto& fx) { fx.model().shielded = true; }, false},
      {"signed out", [](auto& fx) { fx.model().hadWebSession = false; }, false},
      {"no address", [](auto& fx) { fx.web().setUri(std::nullopt); }, false},
      {"another origin",
       [](auto& fx) { fx.web().setUri("https://evil.test/workspace/" + std::string(firmA)); },
       false},
      {"no firm", [](auto& fx) { fx.web().setUri("https://quorvel.test/login"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture fx;
    auto& model = fx.open();
    c.change(fx);
    // dispatchPageEvent returns work that is spawned on the shell; nothing reaches the page until
    // settle runs it.
    fx.shell.spawn(model.dispatchPageEvent("quorvel:x", {{"k", 1}}));
    fx.settle();
    const auto& calls = fx.web().javaScriptCalls();
    ASSERT_EQ(calls.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      // The script text is fixed; the event name and payload travel separately as named arguments,
      // as the arguments JSON shows.
      EXPECT_EQ(calls[0].script,
                "window.dispatchEvent(new CustomEvent(eventName,{detail:payload}));");
      EXPECT_EQ(*calls[0].arguments, (json{{"eventName", "quorvel:x"}, {"payload", {{"k", 1}}}}));
    }
  }
}

// --- Notification permission and pushed notices ---

TEST_F(BridgeTest, APermissionAnswerIsSentAndAGrantedRequestSwitchesTheFirmBackOn) {
  // The per-firm switch-off flag is keyed by firm A's UUID in upper case.
  const std::string disabledKey = "Quorvel.pushDisabled." + uuid(firmA).upper();
  struct Case {
    std::string action;
    std::string state;
    bool authorizationFails;
    std::string sent;
    bool switchedOn;
    bool synced;
  };
  // switchedOn means the flag and the remote attempts were cleared, which only a granted request
  // does; a granted query just syncs. An authorization failure is reported as denied.
  const Case cases[] = {
      {"requestNotificationPermission", "granted", false, "granted", true, true},
      {"requestNotificationPermission", "granted", true, "denied", false, false},
      {"requestNotificationPermission", "default", false, "default", false, false},
      {"queryNotificationPermission", "granted", false, "granted", false, true},
      {"queryNotificationPermission", "denied", false, "denied", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.state + (c.authorizationFails ? " failing" : ""));
    WindowFixture fx;
    fx.open();
    // The flag starts set so that switching the firm back on can be observed.
    fx.h.defaults->setBool(disabledKey, true);
    fx.notifications->state = c.state;
    fx.notifications->authorizationFails = c.authorizationFails;
    // Hooks recorded while opening are cleared, so the sync count reflects this post alone.
    fx.h.hooks->calls.clear();
    fx.post({{"action", c.action}});
    fx.settle();

    const auto events = fx.pageEvents();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].first, "quorvel:notification-permission");
    EXPECT_EQ(events[0].second, (json{{"permission", c.sent}}));
    // A granted answer runs the push sync, which may tell the page more (a firm still switched
    // off, after a query); the permission goes first and once.
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const auto& e) { return e.first == "quorvel:notification-permission"; }),
        1);
    EXPECT_EQ(fx.h.defaults->boolean(disabledKey), !c.switchedOn);
    EXPECT_EQ(fx.remote->attemptsCleared, c.switchedOn ? 1 : 0);
    EXPECT_EQ(fx.h.hooks->count("syncRemoteNotifications"), c.synced ? 1u : 0u);
  }
}

TEST_F(BridgeTest, APermissionAnswerAfterTheSessionEndedTouchesNothing) {
  struct Case {
    std::string name;
    std::function<void(WindowFixture&)> meanwhile;
  };
  const Case cases[] = {
      {"session ended", [](auto& fx) { fx.model().handleWebSessionEnded(false); }},
      {"locked", [](auto& fx) { fx.lockCommand(); }},
      {"another firm", [](auto& fx) { fx.web().setUri(workspacePage(firmB)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture fx;
    fx.open();
    const std::string disabledKey = "Quorvel.pushDisabled." + uuid(firmA).upper();
    fx.h.defaults->setBool(disabledKey, true);
    // holdAuthorization keeps the authorization request waiting, so the window can change before
    // the answer arrives.
    fx.notifications->holdAuthorization = true;
    fx.post({{"action", "requestNotificationPermission"}});
    fx.h.executor->runUntilIdle();
    ASSERT_EQ(fx.notifications->authorization.waiting(), 1u);

    c.meanwhile(fx);
    fx.h.executor->runUntilIdle();
    fx.h.hooks->calls.clear();
    // The yes arrives after the change. It must send no event, leave the flag set, clear no
    // attempts and start no sync.
    fx.notifications->authorization.answer(Answer::yes);
    fx.settle();
    EXPECT_TRUE(fx.pageEvents().empty());
    EXPECT_EQ(fx.h.defaults->boolean(disabledKey), true);
    EXPECT_EQ(fx.remote->attemptsCleared, 0);
    EXPECT_EQ(fx.h.hooks->count("syncRemoteNotifications"), 0u);
  }
}

TEST_F(BridgeTest, DisconnectingPushedNoticesReportsTheOutcomeForThePagesFirm) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    WindowFixture fx;
    fx.open(workspacePage(firmB, "agenda"));
    // The unregister outcome decides the reported state: success reports disconnected, while
    // failure keeps connected true.
    fx.remote->unregisterSucceeds = succeeds;
    fx.post({{"action", "disconnectRemoteNotifications"}});
    fx.settle();
    // Only the page's firm, firm B here, is unregistered.
    EXPECT_EQ(fx.remote->unregistered, std::vector<core::Uuid>{uuid(firmB)});
    const auto events = fx.pageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "quorvel:remote-notifications");
    const json expected =
        succeeds ? json{{"connected", false}, {"message", "Avisos desconectados en este despacho."}}
                 : json{{"connected", true},
                        {"message", "No se pudo desconectar. Comprueba tu conexión."}};
    EXPECT_EQ(events[0].second, expected);
  }
}

TEST(BridgeCapabilityTest, ThePageIsToldWhetherThisBuildReceivesPushedNotices) {
  // The script freezes a capability object; only remoteNotifications varies with the argument.
  EXPECT_EQ(capabilityScript(false),
            "window.quorvelNative=Object.freeze({version:1,scanner:true,notifications:true,"
            "remoteNotifications:false});");
  for (const bool offered : {false, true}) {
    WindowFixture fx;
    // remote->offered decides which capability script make() installs last among the user scripts.
    fx.remote->offered = offered;
    fx.make();
    EXPECT_EQ(fx.web().userScripts().back(), capabilityScript(offered));
  }
  // What a model gets when nobody says otherwise: Linux offers no push service.
  testing::WorkspaceHarness h;
  h.make();
  EXPECT_EQ(h.web().userScripts().back(), capabilityScript(false));
}

// --- Local notifications ---

TEST_F(BridgeTest, NoticesAndRemindersGoToTheNotificationsWhileThePageStaysOnItsFirm) {
  // The posts are an immediate notice, a scheduled one with a date, a scheduled one without a date
  // that is refused, and two deadline lists.
  fx.post({{"action", "showNotification"}, {"id", noticeId}, {"kind", "task"}});
  fx.post({{"action", "scheduleNotification"}, {"id", noticeId}, {"at", "2025-01-07T09:00:00Z"}});
  fx.post({{"action", "scheduleNotification"}, {"id", noticeId}});
  fx.post({{"action", "syncDeadlineNotifications"},
           {"items", json::array({{{"id", firmB}, {"at", "2025-01-08T09:00:00Z"}},
                                  {{"id", firmA}, {"at", "2025-01-07T09:00:00Z"}}})}});
  fx.post({{"action", "syncDeadlineNotifications"}, {"items", json::array()}});
  fx.settle();

  // The dateless scheduled notice is absent from notified.
  EXPECT_EQ(fx.notifications->notified,
            (std::vector<NotificationRequest>{
                {std::string(noticeId), "task", std::nullopt},
                {std::string(noticeId), "notice", at("2025-01-07T09:00:00Z")}}));
  // Each accepted list is passed whole and in the order sent, and the empty list is passed as
  // well, as an empty entry.
  ASSERT_EQ(fx.notifications->deadlines.size(), 2u);
  EXPECT_EQ(fx.notifications->deadlines[0],
            (std::vector<DeadlineReminder>{{std::string(firmB), at("2025-01-08T09:00:00Z")},
                                           {std::string(firmA), at("2025-01-07T09:00:00Z")}}));
  EXPECT_TRUE(fx.notifications->deadlines[1].empty());

  // Asked on one firm's page, dropped once the page shows another firm.
  fx.post({{"action", "showNotification"}, {"id", noticeId}});
  fx.post({{"action", "syncDeadlineNotifications"}, {"items", json::array()}});
  // The page moves to firm B before settle, so the queued notice and list are dropped and both
  // counts stay at two.
  fx.web().setUri(workspacePage(firmB));
  fx.settle();
  EXPECT_EQ(fx.notifications->notified.size(), 2u);
  EXPECT_EQ(fx.notifications->deadlines.size(), 2u);
}

TEST(BridgeNotificationsTest, ThePagesRequestsReachTheNotificationCenter) {
  using platform::MemoryNotificationCenter;
  using platform::NotificationAuthorization;
  struct Case {
    MemoryNotificationCenter::Answer answer;
    std::string permission;
  };
  for (const auto& c : {Case{MemoryNotificationCenter::Answer::allow, "granted"},
                        Case{MemoryNotificationCenter::Answer::refuse, "denied"},
                        Case{MemoryNotificationCenter::Answer::fail, "denied"}}) {
    SCOPED_TRACE(c.permission);
    testing::WorkspaceHarness h;
    auto center = std::make_shared<MemoryNotificationCenter>();
    center->setAnswer(c.answer);
    // Uses the real NativePageNotifications over an in-memory center, so the center's answers map
    // to page permissions: refusal and failure both become denied.
    NativeWorkspaceNotifications owner(center, *h.clock);
    h.notifications = std::make_shared<NativePageNotifications>(owner);
    auto& model = h.make();
    // Restoring sign-in, setting the cookie, loading firm A's page and settling bring the model to
    // an open firm page, which these actions need.
    h.run(model.restoreSavedSignIn());
    h.cookies().pageSetCookie(testing::signInCookie());
    h.web().setUri(workspacePage(firmA));
    h.web().finishLoad();
    h.settle();

    // Each message's work ends before the next: a reminder list restarts what is under way.
    auto post = [&](json body) {
      h.web().postMessage("quorvel", std::move(body), true, h.web().uri());
      ASSERT_TRUE(h.executor->runUntil([&] {
        // Every pending JavaScript call is answered as successful, so dispatch tasks can finish
        // and the loop can reach idle.
        for (auto& call : h.web().javaScriptCalls()) call.done(JavaScriptResult{true, nullptr});
        return h.executor->pendingCount() == 0 && model.pendingTasks() == 0;
      }));
    };
    post({{"action", "requestNotificationPermission"}});
    post({{"action", "scheduleNotification"},
          {"id", noticeId},
          {"kind", "matter"},
          {"at", "2025-01-06T10:00:00Z"}});
    post({{"action", "syncDeadlineNotifications"},
          {"items", json::array({{{"id", firmB}, {"at", "2025-01-07T09:00:00.500Z"}}})}});

    // The center is asked for authorization exactly once across the three posts.
    EXPECT_EQ(center->authorizationRequests(), 1u);
    ASSERT_FALSE(h.web().javaScriptCalls().empty());
    // The first JavaScript call is the permission event, carrying the mapped answer.
    EXPECT_EQ((*h.web().javaScriptCalls()[0].arguments)["payload"],
              (json{{"permission", c.permission}}));
    std::vector<std::string> pending;
    for (const auto& request : center->pending()) pending.push_back(request.identifier);
    // With permission granted, both the scheduled notice and the deadline reminder are pending
    // under quorvel-prefixed identifiers; otherwise nothing is scheduled.
    if (c.permission == "granted") {
      EXPECT_EQ(pending, (std::vector<std::string>{"quorvel." + std::string(noticeId),
                                                   "quorvel.deadline." + std::string(firmB)}));
    } else {
      EXPECT_TRUE(pending.empty());
    }
  }
}

TEST_F(BridgeTest, ClearingNotificationsHappensAtOnce) {
  // Hooks are cleared so that only this post's calls are compared.
  fx.h.hooks->calls.clear();
  fx.post({{"action", "clearNotifications"}});
  // This is checked before settle: removal happens while the message is handled, not in queued
  // work.
  EXPECT_EQ(fx.h.hooks->calls, std::vector<std::string>{"removeAllNotifications"});
  fx.settle();
}

}  // namespace
}  // namespace quorvel::workspace
