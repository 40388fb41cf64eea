#include <gtest/gtest.h>

#include <stdexcept>

#include "core/text.h"
#include "workspace_harness.h"

namespace quorvel::workspace {
namespace {

using testing::firmA;
using testing::WorkspaceHarness;
using testing::workspacePage;

const std::string refused(workspace_text::linkUnavailable);

NavigationAction link(std::string url, std::optional<bool> mainFrame = true) {
  NavigationAction action;
  action.url = std::move(url);
  action.type = NavigationType::linkClicked;
  action.userGesture = true;
  action.targetIsMainFrame = mainFrame;
  return action;
}

NavigationAction newWindow(std::optional<std::string> url) {
  NavigationAction action;
  action.url = std::move(url);
  action.newWindow = true;
  return action;
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.make();
    h.executor->runUntilIdle();
  }

  FakeWebView& openPopup(const std::string& url = "https://quorvel.test/documento") {
    auto view = h.web().requestNewWindow(newWindow(url));
    if (!view) throw std::runtime_error("the new window was refused");
    auto fake = h.engine->view(view->id());
    if (!fake) throw std::runtime_error("the new window has no scripted view");
    return *fake;
  }

  WorkspaceHarness h;
};

TEST_F(NavigationTest, ActionsStayOnTheWorkspaceOrGoToTheDesktop) {
  struct Case {
    std::string name;
    NavigationAction action;
    bool inPopup;
    std::optional<std::string> shownPage;  // the workspace view's current address
    PolicyDecision decision;
    bool opened;
    bool message;
  };
  auto with = [](NavigationAction action, auto change) {
    change(action);
    return action;
  };
  const std::string page = workspacePage(firmA);
  const Case cases[] = {
      {"same-origin link", link(page), false, {}, PolicyDecision::allow, false, false},
      {"same-origin link with a download attribute",
       with(link(page), [](auto& a) { a.shouldPerformDownload = true; }),
       false,
       {},
       PolicyDecision::download,
       false,
       false},
      {"blob",
       link("blob:https://quorvel.test/9d1f"),
       false,
       {},
       PolicyDecision::allow,
       false,
       false},
      {"no URL",
       with(link(""), [](auto& a) { a.url.reset(); }),
       false,
       {},
       PolicyDecision::cancel,
       false,
       false},
      {"another https site in the main frame",
       link("https://example.com/a"),
       false,
       {},
       PolicyDecision::cancel,
       true,
       false},
      {"another https site in a new window",
       with(link("https://example.com/a", std::nullopt), [](auto& a) { a.newWindow = true; }),
       false,
       {},
       PolicyDecision::cancel,
       true,
       false},
      {"another site in an iframe",
       link("https://example.com/a", false),
       false,
       {},
       PolicyDecision::cancel,
       false,
       false},
      {"an http link elsewhere",
       link("http://example.com/"),
       false,
       {},
       PolicyDecision::cancel,
       false,
       true},
      {"the workspace over http",
       link("http://quorvel.test/"),
       false,
       {},
       PolicyDecision::cancel,
       false,
       true},
      {"the workspace with port 443 named",
       link("https://quorvel.test:443/"),
       false,
       {},
       PolicyDecision::cancel,
       true,
       false},
      {"mailto",
       link("mailto:despacho@example.com"),
       false,
       {},
       PolicyDecision::cancel,
       true,
       false},
      {"tel", link("tel:+34600000000"), false, {}, PolicyDecision::cancel, true, false},
      {"javascript", link("javascript:alert(1)"), false, {}, PolicyDecision::cancel, false, true},
      {"data", link("data:text/html,hola"), false, {}, PolicyDecision::cancel, false, true},
      {"about:blank in the popup",
       link("about:blank"),
       true,
       {},
       PolicyDecision::allow,
       false,
       false},
      {"about:blank asked by a workspace frame",
       with(link("about:blank"), [&](auto& a) { a.sourceFrameUrl = page; }),
       false,
       {},
       PolicyDecision::allow,
       false,
       false},
      {"about:blank asked by another frame",
       with(link("about:blank"), [](auto& a) { a.sourceFrameUrl = "https://example.com/"; }),
       false,
       {},
       PolicyDecision::cancel,
       false,
       true},
      {"about:blank in an iframe asked by another frame",
       with(link("about:blank", false), [](auto& a) { a.sourceFrameUrl = "https://example.com/"; }),
       false,
       {},
       PolicyDecision::cancel,
       false,
       false},
      // Where the engine names neither the target nor the source frame.
      {"about:blank, source unknown, on a workspace page",
       with(link("about:blank", std::nullopt), [](auto& a) { a.userGesture = false; }), false, page,
       PolicyDecision::allow, false, false},
      {"about:blank, source unknown, nothing shown yet",
       with(link("about:blank", std::nullopt), [](auto& a) { a.userGesture = false; }),
       false,
       {},
       PolicyDecision::cancel,
       false,
       false},
      {"another site, target unknown, clicked by the user",
       link("https://example.com/", {}),
       false,
       {},
       PolicyDecision::cancel,
       true,
       false},
      {"another site, target unknown, no user gesture",
       with(link("https://example.com/", std::nullopt),
            [](auto& a) {
              a.userGesture = false;
              a.type = NavigationType::other;
            }),
       false,
       {},
       PolicyDecision::cancel,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceHarness h;
    h.make();
    auto* view = &h.web();
    if (c.shownPage) view->setUri(*c.shownPage);
    if (c.inPopup) {
      auto popup = view->requestNewWindow(newWindow("about:blank"));
      ASSERT_TRUE(popup);
      view = h.engine->view(popup->id()).get();
    }
    EXPECT_EQ(view->decideNavigation(c.action), c.decision);
    // ASSERT: the list is read below.
    ASSERT_EQ(h.opener->opened.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      ASSERT_TRUE(c.action.url);
      EXPECT_EQ(h.opener->opened.front(), *c.action.url);
    }
    EXPECT_EQ(h.model->message.get(), c.message ? refused : "");
  }
}

TEST_F(NavigationTest, ResponsesTheViewCannotShowBecomeDownloads) {
  NavigationResponse page;
  page.mimeType = "text/html";
  EXPECT_EQ(h.web().decideResponse(page), PolicyDecision::allow);
  NavigationResponse archive;
  archive.mimeType = "application/zip";
  archive.canShowMimeType = false;
  EXPECT_EQ(h.web().decideResponse(archive), PolicyDecision::download);
  EXPECT_EQ(openPopup().decideResponse(archive), PolicyDecision::download);
}

TEST_F(NavigationTest, AFinishedLoadEndsTheOpeningAndSavesThenOpensThenSyncs) {
  auto& model = *h.model;
  auto& web = h.web();
  h.run(model.restoreSavedSignIn());
  // The pending link opens only once the save has seen the sign-in, and before the sync.
  web.fakeCookies()->pageSetCookie(testing::signInCookie());
  web.setUri(workspacePage(firmA));
  model.pendingNativeLink = NativeWorkspaceLink::tasks;
  std::size_t loadsAtSync = 0;
  h.hooks->onSync = [&] { loadsAtSync = web.loads().size(); };
  h.settle();
  h.hooks->calls.clear();
  const std::size_t loadsBefore = web.loads().size();
  model.loading = false;
  web.setBackForward(true, false);
  web.startLoad();
  EXPECT_TRUE(model.loading.get());
  EXPECT_TRUE(model.opening.get());
  EXPECT_TRUE(model.canGoBack.get());

  web.setBackForward(true, true);
  web.finishLoad();
  EXPECT_FALSE(model.loading.get());
  EXPECT_FALSE(model.opening.get());
  EXPECT_TRUE(model.canGoForward.get());
  h.settle();
  EXPECT_EQ(h.hooks->calls, (std::vector<std::string>{"syncRemoteNotifications"}));
  ASSERT_EQ(web.loads().size(), loadsBefore + 1);
  EXPECT_EQ(web.loads().back().url, workspacePage(firmA, "tareas"));
  EXPECT_EQ(loadsAtSync, loadsBefore + 1);
  EXPECT_FALSE(model.pendingNativeLink);
}

TEST_F(NavigationTest, LoadFailuresOfTheWorkspaceView) {
  struct Case {
    std::string name;
    LoadFailureKind kind;
    bool downloadAnswered;
    bool message;
  };
  const Case cases[] = {
      {"replaced by another navigation", LoadFailureKind::cancelled, false, false},
      {"network failure", LoadFailureKind::other, false, true},
      {"the response became a download", LoadFailureKind::interruptedByPolicyChange, true, false},
      {"interrupted by a policy, no download", LoadFailureKind::interruptedByPolicyChange, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceHarness h;
    auto& model = h.make();
    auto& web = h.web();
    web.startLoad();
    if (c.downloadAnswered) {
      NavigationResponse response;
      response.mimeType = "application/pdf";
      response.canShowMimeType = false;
      response.isMainFrame = true;
      ASSERT_EQ(web.decideResponse(response), PolicyDecision::download);
    }
    web.failLoad(LoadFailure{c.kind, "WebKitNetworkError", 0});
    EXPECT_FALSE(model.loading.get());
    EXPECT_FALSE(model.opening.get());
    EXPECT_EQ(model.message.get(), c.message ? std::string(workspace_text::loadFailed) : "");
  }
}

TEST_F(NavigationTest, ADownloadAnsweredForAnEarlierLoadDoesNotHideALaterFailure) {
  auto& web = h.web();
  web.startLoad();
  NavigationResponse archive;
  archive.canShowMimeType = false;
  web.decideResponse(archive);
  web.failLoad(LoadFailure{LoadFailureKind::interruptedByPolicyChange, "", 0});
  ASSERT_EQ(h.model->message.get(), "");

  web.startLoad();
  web.failLoad(LoadFailure{LoadFailureKind::interruptedByPolicyChange, "", 0});
  EXPECT_EQ(h.model->message.get(), workspace_text::loadFailed);
}

TEST_F(NavigationTest, TheEndOfThePageProcessIsReportedAndKeepsTheOpeningState) {
  auto& model = *h.model;
  openPopup().terminateWebProcess();
  EXPECT_EQ(model.message.get(), "");

  h.web().terminateWebProcess();
  EXPECT_FALSE(model.loading.get());
  EXPECT_TRUE(model.opening.get());
  EXPECT_EQ(model.message.get(), workspace_text::processEnded);
}

TEST_F(NavigationTest, PopupLoadsLeaveTheWindowStateAlone) {
  auto& model = *h.model;
  model.loading = false;
  auto& popup = openPopup();
  popup.startLoad();
  popup.setBackForward(true, true);
  popup.failLoad(LoadFailure{LoadFailureKind::other, "", 0});
  popup.finishLoad();
  h.settle();
  EXPECT_FALSE(model.loading.get());
  EXPECT_TRUE(model.opening.get());
  EXPECT_FALSE(model.canGoBack.get());
  EXPECT_EQ(model.message.get(), "");
  EXPECT_TRUE(h.hooks->calls.empty());
}

TEST_F(NavigationTest, NewWindowsOfTheWorkspaceBecomeOnePopup) {
  struct Case {
    std::optional<std::string> url;
    bool popup;
    std::string title;
    bool opened;
  };
  const Case cases[] = {
      {"https://quorvel.test/noticias/leer?id=42", true, "Actualidad jurídica", false},
      {"https://quorvel.test/noticias/leer/otra", true, "Documento", false},
      {"https://quorvel.test/cuenta/eliminar", true, "Documento", false},
      {"about:blank", true, "Documento", false},
      {"blob:https://quorvel.test/9d1f", true, "Documento", false},
      {std::nullopt, true, "Documento", false},
      {"https://example.com/noticias/leer", false, "Documento", true},
      {"http://quorvel.test/noticias/leer", false, "Documento", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(no URL)"));
    WorkspaceHarness h;
    auto& model = h.make();
    auto& web = h.web();
    auto view = web.requestNewWindow(newWindow(c.url));
    EXPECT_EQ(static_cast<bool>(view), c.popup);
    EXPECT_EQ(model.popup.get(), view);
    EXPECT_EQ(model.popupTitle.get(), c.title);
    EXPECT_EQ(h.opener->opened.size(), c.opened ? 1u : 0u);
    if (view) {
      auto scripted = h.engine->view(view->id());
      ASSERT_TRUE(scripted);
      auto& fake = *scripted;
      // Related to the workspace view: same session, same scripts and handler.
      EXPECT_EQ(fake.relatedTo(), web.id());
      EXPECT_EQ(fake.cookieStore(), web.cookieStore());
      EXPECT_EQ(fake.userScripts(), web.userScripts());
      EXPECT_TRUE(fake.hasClient());
    }
  }
}

TEST_F(NavigationTest, AWindowAimedAtAnExistingFrameMakesNoPopup) {
  auto action = newWindow("https://quorvel.test/documento");
  action.newWindow = false;
  action.targetIsMainFrame = true;
  EXPECT_FALSE(h.web().requestNewWindow(action));
  EXPECT_FALSE(h.model->popup.get());
}

TEST_F(NavigationTest, ThePopupFollowsTheSameRulesAndClosesItself) {
  auto& model = *h.model;
  auto& popup = openPopup();
  EXPECT_EQ(popup.decideNavigation(link("https://example.com/")), PolicyDecision::cancel);
  EXPECT_EQ(h.opener->opened, std::vector<std::string>{"https://example.com/"});
  EXPECT_TRUE(model.popup.get());

  // A popup of the popup replaces it.
  auto second = popup.requestNewWindow(newWindow("https://quorvel.test/noticias/leer"));
  ASSERT_TRUE(second);
  EXPECT_EQ(model.popup.get(), second);
  EXPECT_EQ(model.popupTitle.get(), "Actualidad jurídica");

  h.web().requestClose();
  popup.requestClose();  // no longer the popup
  EXPECT_EQ(model.popup.get(), second);
  h.engine->view(second->id())->requestClose();
  EXPECT_FALSE(model.popup.get());
}

TEST_F(NavigationTest, PageDialogsBecomeOneDialogAnsweredOnce) {
  auto& model = *h.model;
  auto& web = h.web();
  std::string longText;
  for (int i = 0; i < 5000; ++i) longText += "ñ";
  auto alert = web.runDialog(ScriptDialogKind::alert, longText);
  ASSERT_TRUE(model.scriptDialog.get());
  auto dialog = *model.scriptDialog.get();
  EXPECT_EQ(dialog.kind, WorkspaceScriptDialog::Kind::alert);
  EXPECT_EQ(core::characterCount(dialog.message), 3000u);
  EXPECT_TRUE(std::string_view(longText).starts_with(dialog.message));
  EXPECT_EQ(dialog.defaultText, "");
  EXPECT_FALSE(alert->answered);

  model.scriptDialog = std::nullopt;
  dialog.complete(std::nullopt);
  dialog.complete(std::string("again"));
  EXPECT_EQ(alert->answers, 1);
  EXPECT_TRUE(alert->answer);  // an alert is acknowledged whatever the answer

  struct Case {
    ScriptDialogKind kind;
    std::optional<std::string> defaultText;
    std::optional<std::string> answer;
    WorkspaceScriptDialog::Kind shown;
    std::string shownDefault;
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      {ScriptDialogKind::confirm, std::nullopt, "cualquier texto",
       WorkspaceScriptDialog::Kind::confirm, "", ""},
      {ScriptDialogKind::confirm, std::nullopt, std::nullopt, WorkspaceScriptDialog::Kind::confirm,
       "", std::nullopt},
      {ScriptDialogKind::prompt, "Expediente 12", "Expediente 13",
       WorkspaceScriptDialog::Kind::input, "Expediente 12", "Expediente 13"},
      {ScriptDialogKind::prompt, std::nullopt, std::nullopt, WorkspaceScriptDialog::Kind::input, "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto outcome = web.runDialog(c.kind, "¿Seguro?", c.defaultText);
    ASSERT_TRUE(model.scriptDialog.get());
    auto shown = *model.scriptDialog.get();
    EXPECT_NE(shown.id, dialog.id);
    EXPECT_EQ(shown.kind, c.shown);
    EXPECT_EQ(shown.defaultText, c.shownDefault);
    model.scriptDialog = std::nullopt;
    shown.complete(c.answer);
    EXPECT_TRUE(outcome->answered);
    EXPECT_EQ(outcome->answer, c.reply);
  }
}

TEST_F(NavigationTest, ADialogThatGivesWayIsCancelledAndAnUnansweredOneIsNotLeftHanging) {
  auto& model = *h.model;
  auto first = h.web().runDialog(ScriptDialogKind::confirm, "¿Guardar?");
  auto second = openPopup().runDialog(ScriptDialogKind::prompt, "Nombre", "x");
  EXPECT_EQ(first->answers, 1);
  EXPECT_FALSE(first->answer);
  ASSERT_TRUE(model.scriptDialog.get());
  EXPECT_EQ(model.scriptDialog.get()->message, "Nombre");
  EXPECT_FALSE(second->answered);

  h.model.reset();
  EXPECT_EQ(second->answers, 1);
  EXPECT_FALSE(second->answer);
}

TEST_F(NavigationTest, LeavingAPageIsNeverQuestioned) {
  auto outcome = h.web().runDialog(ScriptDialogKind::beforeUnloadConfirm, "¿Salir?");
  EXPECT_TRUE(outcome->answered);
  EXPECT_TRUE(outcome->answer);
  EXPECT_FALSE(h.model->scriptDialog.get());
}

TEST_F(NavigationTest, FileInputsGetWhatThePanelGives) {
  auto single = h.web().runFileChooser(false, {"application/pdf"});
  auto several = h.web().runFileChooser(true);
  ASSERT_EQ(h.panel->multiple, (std::vector<bool>{false, true}));
  h.panel->pending[0](std::nullopt);
  h.panel->pending[1](std::vector<std::string>{"/tmp/a.pdf", "/tmp/b.pdf"});
  EXPECT_TRUE(single->answered);
  EXPECT_FALSE(single->files);
  EXPECT_EQ(several->files, (std::vector<std::string>{"/tmp/a.pdf", "/tmp/b.pdf"}));

  // A panel that goes away without an answer leaves the input empty.
  auto dropped = h.web().runFileChooser(false);
  h.panel->pending.clear();
  EXPECT_TRUE(dropped->answered);
  EXPECT_FALSE(dropped->files);
}

}  // namespace
}  // namespace quorvel::workspace
