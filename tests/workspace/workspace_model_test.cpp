#include <gtest/gtest.h>

#include "workspace_harness.h"

namespace quorvel::workspace {
namespace {

using testing::firmA;
using testing::firmB;
using testing::WorkspaceHarness;
using testing::workspacePage;

TEST(WorkspaceModelTest, AFreshModelWaitsForItsFirstLoadBehindTheOpeningPanel) {
  WorkspaceHarness h;
  auto& model = h.make();
  h.executor->runUntilIdle();

  EXPECT_TRUE(model.loading.get());
  EXPECT_TRUE(model.opening.get());
  EXPECT_FALSE(model.locked.get());
  EXPECT_EQ(model.popupTitle.get(), "Documento");
  EXPECT_EQ(model.exportName.get(), "Documento");
  EXPECT_EQ(model.remoteConnectedAt, distantPast);
  EXPECT_EQ(model.workspaceURL.toString(), "https://quorvel.test");

  auto& web = h.web();
  EXPECT_FALSE(web.uri());
  EXPECT_TRUE(web.loads().empty());
  EXPECT_TRUE(web.hasClient());
  EXPECT_TRUE(web.gesturesEnabled());
  EXPECT_TRUE(web.configuration().javaScriptCanOpenWindowsAutomatically);
  EXPECT_EQ(web.scriptMessageHandlers(), std::vector<std::string>{"quorvel"});
  // The theme first, then the capability object, both before the page's own scripts.
  ASSERT_EQ(web.userScripts().size(), 2u);
  EXPECT_EQ(web.userScripts()[1], capabilityScript(false));
}

TEST(WorkspaceModelTest, TheSavedThemeDecidesTheAppearanceAndWhatThePageStores) {
  struct Case {
    std::optional<std::string> saved;
    bool systemDark;
    bool dark;
    std::string stored;
  };
  const Case cases[] = {
      {"dark", false, true, "dark"},
      {"light", true, false, "light"},
      {"system", true, true, "system"},
      {"system", false, false, "system"},
      {std::nullopt, true, true, "system"},
      {std::nullopt, false, false, "system"},
      {"sepia", true, false, "system"},
      // Not a way out of the script's quotes.
      {"dark')};alert(1);({", true, false, "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved.value_or("(none)") + (c.systemDark ? " on a dark desktop" : ""));
    WorkspaceHarness h;
    if (c.saved) h.defaults->setString("Quorvel.workspaceTheme", *c.saved);
    h.systemDark = c.systemDark;
    auto& model = h.make();
    EXPECT_EQ(model.darkAppearance.get(), c.dark);
    EXPECT_EQ(h.web().userScripts().front(),
              "try {localStorage.setItem('legal-workspace-theme','" + c.stored + "')} catch {}");
  }
}

TEST(WorkspaceModelTest, HistoryAndProgressAreReadAtAttachmentAndFollowTheView) {
  WorkspaceHarness h;
  auto& model = h.make();
  h.executor->runUntilIdle();
  // A view that already has history and progress when it is attached.
  auto view = model.makeWebView();
  ASSERT_TRUE(view);
  auto scripted = h.engine->view(view->id());
  ASSERT_TRUE(scripted);
  auto& fake = *scripted;
  fake.setBackForward(true, true);
  fake.setProgress(0.5);
  model.web = view;
  model.configureWeb();
  h.executor->runUntilIdle();
  EXPECT_TRUE(model.canGoBack.get());
  EXPECT_TRUE(model.canGoForward.get());
  EXPECT_DOUBLE_EQ(model.loadingProgress.get(), 0.5);

  fake.setBackForward(false, true);
  fake.setProgress(0.9);
  h.executor->runUntilIdle();
  EXPECT_FALSE(model.canGoBack.get());
  EXPECT_TRUE(model.canGoForward.get());
  EXPECT_DOUBLE_EQ(model.loadingProgress.get(), 0.9);
  // The address is reported on change only.
  EXPECT_TRUE(h.hooks->calls.empty());
}

TEST(WorkspaceModelTest, AReplacedViewsLateReportsAreDropped) {
  WorkspaceHarness h;
  auto& model = h.make();
  h.executor->runUntilIdle();
  auto old = h.engine->view(model.web.get()->id());

  // Reported by the old view, still queued when the view is replaced.
  old->setProgress(0.3);
  old->setBackForward(true, true);
  old->setUri(workspacePage(firmB));
  model.web = model.makeWebView();
  model.configureWeb();
  auto& current = h.web();
  current.setProgress(0.1);

  int progressAnnounced = 0;
  int historyAnnounced = 0;
  auto progressSeen = model.loadingProgress.subscribe([&](double) { ++progressAnnounced; });
  auto historySeen = model.canGoBack.subscribe([&](bool) { ++historyAnnounced; });
  h.executor->runUntilIdle();
  // Only the new view's reports ran: its first reading and its change of progress.
  EXPECT_EQ(progressAnnounced, 2);
  EXPECT_EQ(historyAnnounced, 1);
  EXPECT_DOUBLE_EQ(model.loadingProgress.get(), 0.1);
  EXPECT_FALSE(model.canGoBack.get());
  EXPECT_FALSE(model.nativeFirmID);
  EXPECT_TRUE(h.hooks->calls.empty());

  // Replacing the observation list ended the old view's observations.
  EXPECT_EQ(old->observerCount(WebViewProperty::estimatedProgress), 0u);
  EXPECT_EQ(old->observerCount(WebViewProperty::uri), 0u);
  EXPECT_EQ(current.observerCount(WebViewProperty::estimatedProgress), 1u);
}

TEST(WorkspaceModelTest, ReportsStopWithTheModel) {
  WorkspaceHarness h;
  h.make();
  auto web = h.engine->view(h.model->web.get()->id());
  web->setProgress(0.4);
  h.model.reset();
  h.executor->runUntilIdle();
  web->setUri(workspacePage(firmA));
  web->finishLoad();
  h.executor->runUntilIdle();
  EXPECT_FALSE(web->hasClient());
  EXPECT_TRUE(h.hooks->calls.empty());
}

TEST(WorkspaceModelTest, AddressChangesFollowTheFirmOfThePage) {
  struct Step {
    std::string url;
    std::optional<std::string_view> firm;  // nativeFirmID afterwards
    bool scanCleared;
    std::vector<std::string> calls;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::string sync = "syncRemoteNotifications";
  const std::string clear = "removeAllNotifications";
  const std::string unplug = "disconnectWidgetsLocally";
  const Case cases[] = {
      {"first firm page", {{workspacePage(firmA), firmA, false, {sync}}}},
      {"same firm again",
       {{workspacePage(firmA), firmA, false, {sync}},
        {workspacePage(firmA, "tareas"), firmA, false, {sync}}}},
      {"another firm",
       {{workspacePage(firmA), firmA, false, {sync}},
        {workspacePage(firmB), firmB, true, {clear, unplug, sync}}}},
      {"sign-in page",
       {{workspacePage(firmA), firmA, false, {sync}},
        {"https://quorvel.test/login", firmA, true, {}}}},
      {"no firm yet", {{"https://quorvel.test/login", std::nullopt, false, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceHarness h;
    auto& model = h.make();
    h.executor->runUntilIdle();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.url);
      model.scanRequest = NativeScanRequest{"req", false};
      model.scanOrigin = core::Url::parse("https://quorvel.test/x");
      h.hooks->calls.clear();
      h.show(step.url);
      EXPECT_EQ(model.nativeFirmID, step.firm ? core::Uuid::parse(*step.firm) : std::nullopt);
      EXPECT_EQ(!model.scanRequest.get(), step.scanCleared);
      EXPECT_EQ(!model.scanOrigin, step.scanCleared);
      EXPECT_EQ(h.hooks->calls, step.calls);
    }
  }
}

TEST(WorkspaceModelTest, TheFirmIsReadFromWorkspacePagePathsOnly) {
  WorkspaceHarness h;
  auto& model = h.make();
  const auto firm = core::Uuid::parse(firmA);
  struct Case {
    std::string url;
    std::optional<core::Uuid> firm;
  };
  const std::string upper = "3F1C0C8E-58A4-4B8E-9A57-0D3C2F6B7A11";
  const Case cases[] = {
      {workspacePage(firmA), firm},
      {"https://quorvel.test/workspace/" + upper + "/tareas?x=1", firm},
      {"https://quorvel.test/workspace/" + std::string(firmA), firm},
      {"https://quorvel.test/workspaces/" + std::string(firmA) + "/dashboard", std::nullopt},
      {"https://quorvel.test/Workspace/" + std::string(firmA) + "/dashboard", std::nullopt},
      {"https://quorvel.test/workspace/not-a-firm/dashboard", std::nullopt},
      {"https://quorvel.test/workspace", std::nullopt},
      {"https://quorvel.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(model.workspaceFirmId(core::Url::parse(c.url)), c.firm);
  }
  EXPECT_FALSE(model.workspaceFirmId(std::nullopt));
}

TEST(WorkspaceModelTest, OnlyTheWorkspaceOriginIsSameOrigin) {
  struct Case {
    std::string origin;
    std::string url;
    bool same;
  };
  const Case cases[] = {
      {"https://quorvel.test", "https://quorvel.test/workspace/x?y#z", true},
      {"https://quorvel.test", "https://quorvel.test", true},
      {"https://quorvel.test", "http://quorvel.test/", false},
      {"https://quorvel.test", "https://quorvel.test:443/", false},
      {"https://quorvel.test", "https://user@quorvel.test/", false},
      {"https://quorvel.test", "https://user:secret@quorvel.test/", false},
      {"https://quorvel.test", "https://app.quorvel.test/", false},
      {"https://quorvel.test", "https://quorvel.test.evil.example/", false},
      {"https://quorvel.test", "about:blank", false},
      {"https://quorvel.test", "not a url", false},
      {"https://localhost:8443", "https://localhost:8443/login", true},
      {"https://localhost:8443", "https://localhost/login", false},
      {"https://localhost:8443", "https://localhost:8444/login", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.url);
    WorkspaceHarness h;
    EXPECT_EQ(h.make(c.origin).isWorkspaceURL(std::string_view(c.url)), c.same);
  }
}

TEST(WorkspaceModelTest, ABuildWithoutAWorkspaceOriginIsRefused) {
  for (const std::string origin : {"", "not a url", "mailto:a@b.c"}) {
    SCOPED_TRACE(origin);
    WorkspaceHarness h;
    EXPECT_THROW(h.make(origin), std::invalid_argument);
  }
}

TEST(WorkspaceModelTest, ScriptMessagesReachTheModelWithTheirSenderFacts) {
  WorkspaceHarness h;
  auto& model = h.make();
  auto& web = h.web();
  h.run(model.restoreSavedSignIn());
  web.fakeCookies()->pageSetCookie(testing::signInCookie());
  web.setUri(workspacePage(firmA));
  web.finishLoad();
  h.settle();
  ASSERT_TRUE(model.hadWebSession);

  EXPECT_TRUE(
      web.postMessage("quorvel", {{"action", "openDeviceTools"}}, true, workspacePage(firmA)));
  EXPECT_FALSE(
      web.postMessage("other", {{"action", "openDeviceTools"}}, true, workspacePage(firmA)));
  EXPECT_EQ(model.toolsRevision.get(), 1);

  NavigationAction open;
  open.url = "https://quorvel.test/documento";
  open.newWindow = true;
  auto popup = web.requestNewWindow(open);
  ASSERT_TRUE(popup);
  auto scriptedPopup = h.engine->view(popup->id());
  ASSERT_TRUE(scriptedPopup);
  auto& fakePopup = *scriptedPopup;
  // A popup's messages are its own, never the workspace view's.
  EXPECT_TRUE(fakePopup.postMessage("quorvel", {{"action", "openDeviceTools"}}, true,
                                    workspacePage(firmA)));
  EXPECT_EQ(model.toolsRevision.get(), 1);
}

}  // namespace
}  // namespace quorvel::workspace
