/*
 * Tests the window model's user commands against a fake web view. Installing an update first asks
 * the page, through a before-navigation script, whether anything is dirty or busy. Reload, back,
 * forward, print and account deletion are ignored while the window is locked, shielded or, for
 * some of them, opening. Each test builds a WindowFixture, calls the model's public commands and
 * lets queued work run through settle or the executor. It then checks what the fake view recorded:
 * loads, reloads, backs, forwards, prints and evaluated scripts. Table-driven tests make a fresh
 * local fixture per case so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include "window_fixture.h"
#include "workspace/engine/web_script_values.h"

namespace quorvel::workspace::testing {
namespace {

// The script installUpdate is expected to evaluate. It fires a before-navigation event carrying a
// mutable state object, lets listeners flag it dirty or busy, and returns whether either flag is
// set. Tests find the call by comparing the script text exactly, so any change to the model's
// script has to be made here too.
const std::string checkSource =
    "(()=>{const state={dirty:false,busy:false};window.dispatchEvent(new CustomEvent('quor:"
    "workspace-before-navigation',{detail:state}));return state.dirty||state.busy})()";
// Message expected when the page reports unsaved or busy state and the install is refused.
const std::string saveFirst = "Guarda los cambios antes de actualizar la app.";
// Message expected when a tool is asked for before any firm workspace is open; the request is kept
// pending instead.
const std::string openFirmForTools = "Abre tu despacho para utilizar esta herramienta.";

class CommandsTest : public ::testing::Test {
 protected:
  // Shared fixture for the single-scenario tests; table-driven tests build their own local fixture
  // per case.
  WindowFixture fx;

  // The before-navigation checks evaluated so far (not async calls).
  std::vector<JavaScriptCall*> checks() {
    std::vector<JavaScriptCall*> found;
    for (auto& call : fx.web().javaScriptCalls()) {
      if (!call.arguments && call.script == checkSource) found.push_back(&call);
    }
    return found;
  }
};

TEST_F(CommandsTest, InstallUpdateAsksThePageFirst) {
  // ok is the evaluation's success flag and value the JSON it returned. The two meanwhile flags
  // change state between issuing the check and answering it.
  struct Case {
    const char* name;
    bool ok;
    const char* value;  // JSON text
    bool lockMeanwhile;
    bool endSessionMeanwhile;
    bool installs;
    std::string message;
  };
  // Only a successful, literal boolean false, with the window still unlocked and the session
  // unchanged, installs. A string "false" or a failed evaluation counts as a refusal without a
  // message. The save-first message appears only for true, and not even then when the session
  // ended meanwhile.
  const Case cases[] = {
      {"no listener", true, "false", false, false, true, ""},
      {"dirty or busy", true, "true", false, false, false, saveFirst},
      {"script failed", false, "null", false, false, false, ""},
      {"not a boolean", true, "\"false\"", false, false, false, ""},
      {"locked meanwhile", true, "false", true, false, false, ""},
      {"signed out meanwhile", true, "true", false, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture local;
    auto& model = local.open();
    int installs = 0;
    model.installUpdate([&] { ++installs; });
    // installUpdate posts work, so the executor has to run before the check script has been
    // evaluated and its pending call can be found.
    local.h.executor->runUntilIdle();
    JavaScriptCall* check = nullptr;
    // Keeps the last call evaluated without arguments whose text matches; calls that carry
    // arguments never match.
    for (auto& call : local.web().javaScriptCalls()) {
      if (!call.arguments && call.script == checkSource) check = &call;
    }
    ASSERT_TRUE(check);
    if (c.lockMeanwhile) local.lockCommand();
    // A changed cookieEpoch must make the model discard the late answer.
    if (c.endSessionMeanwhile) ++model.cookieEpoch;
    // Answers the pending evaluation by hand; the install decision is taken only once this
    // completion runs.
    check->done(JavaScriptResult{c.ok, nlohmann::json::parse(c.value)});
    local.settle();
    EXPECT_EQ(installs, c.installs ? 1 : 0);
    EXPECT_EQ(model.message.get(), c.message);
  }
}

// Each command is tried under both covers. None may install, reload, go back or forward, print, or
// start a load.
TEST_F(CommandsTest, CommandsDoNothingWhileLockedOrShielded) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "locked" : "shielded");
    WindowFixture local;
    auto& model = local.open();
    // Back and forward are made available, so a refusal can only come from the cover and not from
    // an empty history.
    local.web().setBackForward(true, true);
    if (lock) {
      local.lockCommand();
    } else {
      model.sceneBecameInactive();
    }
    // Loads are counted after open, so only loads caused by the commands below would change the
    // size.
    const auto loads = local.web().loads().size();
    int installs = 0;
    model.installUpdate([&] { ++installs; });
    model.reloadWorkspace();
    model.navigateBack();
    model.navigateForward();
    model.printWorkspace();
    model.openAccountDeletion();
    local.settle();
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(local.web().reloads(), 0);
    EXPECT_EQ(local.web().backs(), 0);
    EXPECT_EQ(local.web().forwards(), 0);
    EXPECT_EQ(local.web().prints(), 0);
    EXPECT_EQ(local.web().loads().size(), loads);
  }
}

// Before anything has committed, a reload issues the origin's first load again instead of asking
// the view to reload. Once a page has arrived, reload goes through the view and adds no load.
TEST_F(CommandsTest, ReloadRestartsTheFirstLoadWhenNothingWasCommitted) {
  auto& model = fx.make();
  // The first load fails, so the view has no committed page it could reload.
  fx.web().failLoad(LoadFailure{LoadFailureKind::other, "net", 1});
  ASSERT_EQ(fx.web().loads().size(), 1u);
  model.reloadWorkspace();
  ASSERT_EQ(fx.web().loads().size(), 2u);
  EXPECT_EQ(fx.web().loads().back().url, "https://quorvel.test");
  EXPECT_TRUE(model.loaded);
  EXPECT_EQ(fx.web().reloads(), 0);

  fx.arrive(workspacePage(firmA));
  model.reloadWorkspace();
  EXPECT_EQ(fx.web().reloads(), 1);
  EXPECT_EQ(fx.web().loads().size(), 2u);
}

// Commands read the view's own back and forward availability. The model's published canGoBack is
// set stale to show it is not consulted.
TEST_F(CommandsTest, BackAndForwardFollowTheViewNotThePublishedState) {
  auto& model = fx.open();
  fx.web().setBackForward(true, false);
  model.canGoBack = false;  // stale
  model.navigateBack();
  model.navigateForward();
  EXPECT_EQ(fx.web().backs(), 1);
  EXPECT_EQ(fx.web().forwards(), 0);
}

// With a firm open, a tool loads that firm's page at once, with a query naming the tool. Signed
// out, it shows a message and remembers the link. It follows that link once a firm page arrives
// after sign-in.
TEST_F(CommandsTest, AToolOpensTheFirmsPageOrWaitsWithAMessage) {
  auto& model = fx.open();
  const auto loads = fx.web().loads().size();
  model.openTool(NativeWorkspaceLink::scan);
  ASSERT_EQ(fx.web().loads().size(), loads + 1);
  EXPECT_EQ(fx.web().loads().back().url,
            "https://quorvel.test/workspace/" + std::string(firmA) + "/documentos?scan=1");
  EXPECT_EQ(model.message.get(), "");

  WindowFixture signedOut;
  auto& other = signedOut.make();
  signedOut.arrive("https://quorvel.test/login");
  other.openTool(NativeWorkspaceLink::identity);
  EXPECT_EQ(other.message.get(), openFirmForTools);
  EXPECT_EQ(other.pendingNativeLink, NativeWorkspaceLink::identity);
  // The sign-in cookie is set through the page before the firm page arrives, so the pending
  // identity link is opened on firmB's clients page.
  signedOut.h.cookies().pageSetCookie(signInCookie());
  other.message = std::string();
  signedOut.arrive(workspacePage(firmB));
  EXPECT_EQ(signedOut.web().loads().back().url,
            "https://quorvel.test/workspace/" + std::string(firmB) + "/clientes?scan=identity");
}

// Opening account deletion cancels an open script dialog, closes the export sheet, and loads the
// deletion page bypassing the cache with a 60 second timeout. While the window is opening it loads
// nothing.
TEST_F(CommandsTest, AccountDeletionClosesTransientStateAndLoadsItsPage) {
  auto& model = fx.open();
  auto alert = fx.web().runDialog(ScriptDialogKind::confirm, "¿Seguro?");
  model.showExport = true;
  model.exportFile = std::filesystem::path("x");
  model.openAccountDeletion();
  EXPECT_TRUE(alert->answered);
  // The confirm dialog is answered with nullopt rather than with an accepting answer.
  EXPECT_EQ(alert->answer, std::nullopt);
  EXPECT_FALSE(model.showExport.get());
  ASSERT_FALSE(fx.web().loads().empty());
  EXPECT_EQ(fx.web().loads().back().url, "https://quorvel.test/cuenta/eliminar");
  EXPECT_EQ(fx.web().loads().back().cachePolicy, CachePolicy::reloadIgnoringCache);
  EXPECT_EQ(fx.web().loads().back().timeout, std::chrono::seconds{60});

  model.opening = true;
  const auto loads = fx.web().loads().size();
  model.openAccountDeletion();
  EXPECT_EQ(fx.web().loads().size(), loads);
}

// Print goes to the main view until a popup is shown, then to the popup only, so the main view's
// count stays at 1.
TEST_F(CommandsTest, PrintingPrintsThePopupWhenOneIsShown) {
  auto& model = fx.open();
  model.printWorkspace();
  EXPECT_EQ(fx.web().prints(), 1);
  NavigationAction action;
  action.url = "https://quorvel.test/noticias/leer?id=1";
  action.newWindow = true;
  auto popup = fx.web().requestNewWindow(action);
  ASSERT_TRUE(popup);
  model.printWorkspace();
  EXPECT_EQ(fx.web().prints(), 1);
  EXPECT_EQ(fx.h.engine->view(popup->id())->prints(), 1);
}

// A page's own print request is honoured only when nothing covers the window. Each case opens a
// popup first, so both views are tried under the same cover.
TEST_F(CommandsTest, APagePrintsItselfOnlyWhileTheWindowIsUncovered) {
  enum class Cover { none, locked, shielded, opening };
  struct Case {
    const char* name;
    Cover cover;
    int webPrints;
    int popupPrints;
  };
  const Case cases[] = {
      {"uncovered", Cover::none, 1, 1},
      {"locked", Cover::locked, 0, 0},
      {"shielded", Cover::shielded, 0, 0},
      {"opening", Cover::opening, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture local;
    auto& model = local.open();
    NavigationAction action;
    action.url = "https://quorvel.test/noticias/leer?id=1";
    action.newWindow = true;
    auto popup = local.web().requestNewWindow(action);
    ASSERT_TRUE(popup);
    auto popupView = local.h.engine->view(popup->id());
    ASSERT_TRUE(popupView);
    switch (c.cover) {
      case Cover::none:
        break;
      case Cover::locked:
        local.lockCommand();
        break;
      case Cover::shielded:
        model.sceneBecameInactive();
        break;
      case Cover::opening:
        model.opening = true;
        break;
    }
    // Each page prints itself, never the other view.
    local.web().requestPrint();
    EXPECT_EQ(local.web().prints(), c.webPrints);
    // The main view's request must not reach the popup.
    EXPECT_EQ(popupView->prints(), 0);
    popupView->requestPrint();
    EXPECT_EQ(popupView->prints(), c.popupPrints);
    EXPECT_EQ(local.web().prints(), c.webPrints);
  }
}

// Once the popup closes itself and the model drops it, its later print request goes nowhere,
// including to the main view.
TEST_F(CommandsTest, APageTheWindowNoLongerShowsPrintsNothing) {
  auto& model = fx.open();
  NavigationAction action;
  action.url = "https://quorvel.test/noticias/leer?id=1";
  action.newWindow = true;
  auto popup = fx.web().requestNewWindow(action);
  ASSERT_TRUE(popup);
  auto closed = fx.h.engine->view(popup->id());
  ASSERT_TRUE(closed);
  closed->requestClose();
  ASSERT_FALSE(model.popup.get());
  closed->requestPrint();
  EXPECT_EQ(closed->prints(), 0);
  EXPECT_EQ(fx.web().prints(), 0);
}

// Dismissing answers an open dialog exactly once: an alert with an empty string, a confirm or
// prompt with nullopt. It also clears the dialog, the scan request and any popup.
TEST_F(CommandsTest, DismissingTransientStateAnswersTheDialogOnce) {
  struct Case {
    ScriptDialogKind kind;
    std::optional<std::string> answer;
  };
  for (const auto& c :
       {Case{ScriptDialogKind::alert, std::string()}, Case{ScriptDialogKind::confirm, std::nullopt},
        Case{ScriptDialogKind::prompt, std::nullopt}}) {
    WindowFixture local;
    auto& model = local.open();
    auto outcome = local.web().runDialog(c.kind, "m", std::string("d"));
    model.scanRequest = NativeScanRequest{"id", false};
    model.dismissTransientState();
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->answer, c.answer);
    EXPECT_FALSE(model.scriptDialog.get());
    EXPECT_FALSE(model.scanRequest.get());
    EXPECT_FALSE(model.popup.get());
  }
  // With no export set, dismissal on the shared fixture still leaves the export sheet hidden.
  auto& model = fx.open();
  model.dismissTransientState();
  EXPECT_FALSE(model.showExport.get());
}

}  // namespace
}  // namespace quorvel::workspace::testing
