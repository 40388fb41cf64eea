// The lock as someone else at the keyboard meets it: GTK's inspector keys open nothing, no
// window of the process holds the firm's page, a popup's page or a record of "Vista de
// consulta" while locked, and the unlock gives the page back as it was, without loading it
// again. What the page asks for behind the lock (a window, a site elsewhere) comes once after
// the unlock.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/task.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "gui/standin_store.h"
#include "gui/window_test_support.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "platform/gtk/debug_keys.h"
#include "standin/seed.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/lock/protection_panel.h"
#include "workspace/recording_opener.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;
namespace demo = standin::demo;

bool runTask(core::Task<void> task) {
  bool done = false;
  core::detach([](core::Task<void> inner, bool* finished) -> core::Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
    }
    *finished = true;
  }(std::move(task), &done));
  return iterateUntil([&] { return done; });
}

void everyWidget(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    everyWidget(child, visit);
  }
}

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> windows;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
    windows.push_back(window);
    g_object_unref(window);
  }
  return windows;
}

// How many windows of the process there are that `before` did not hold.
int windowsSince(const std::vector<GtkWindow*>& before) {
  int count = 0;
  for (GtkWindow* window : toplevels()) {
    if (std::find(before.begin(), before.end(), window) == before.end()) ++count;
  }
  return count;
}

// The shown widget named `name` under `root`.
GtkWidget* findShown(GtkWidget* root, const std::string& name) {
  GtkWidget* found = nullptr;
  everyWidget(root, [&](GtkWidget* widget) {
    if (!found && name == gtk_widget_get_name(widget) && gtk_widget_get_mapped(widget)) {
      found = widget;
    }
  });
  return found;
}

// What every window of the process holds: web views, and the texts of labels, fields and
// titles.
struct WindowContents {
  int webViews = 0;
  std::vector<std::string> texts;

  bool holds(const std::string& text) const {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

WindowContents everyWindow() {
  WindowContents contents;
  for (GtkWindow* window : toplevels()) {
    if (const char* title = gtk_window_get_title(window)) contents.texts.emplace_back(title);
    everyWidget(GTK_WIDGET(window), [&](GtkWidget* widget) {
      if (WEBKIT_IS_WEB_VIEW(widget)) ++contents.webViews;
      if (GTK_IS_LABEL(widget)) contents.texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
      if (GTK_IS_EDITABLE(widget)) {
        contents.texts.emplace_back(gtk_editable_get_text(GTK_EDITABLE(widget)));
      }
    });
  }
  return contents;
}

class LockGuiTest : public testing::StandinSuiteTest {
 protected:
  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string app =
        "app.quorvel.desktop.lock-" + std::to_string(getpid()) + "." + std::string(info->name());
    settings_ = testing::windowSettings(server_->origin(), app, "group.app.quorvel.widgets",
                                        /*nativeStore=*/true);
    store_ = testing::makeStandinStore(
        *server_, std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>());
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    testing::drainMainLoop();
    if (settings_) {
      EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_);
    }
  }

  // The application's window with "Vista de consulta", a recording link opener, a clock the
  // test moves and a device owner who always confirms.
  void openWindow() {
    auto environment = testing::windowEnvironment(settings_);
    environment.clock = clock_;
    environment.externalOpener = opener_;
    environment.authenticateDeviceOwner = []() -> core::Task<bool> { co_return true; };
    workspace::ShellSheets sheets;
    addNativeScreens(sheets, *settings_, store_, opener_);
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets));
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WebView& web() { return *model().web.get(); }
  GtkWidget* webWidget() { return workspace::webViewWidget(web()); }
  std::string uri() { return web().uri().value_or(""); }
  std::string checksUrl() const {
    return server_->origin() + "/workspace/" + std::string(demo::firmMartin) + "/pruebas";
  }

  std::string evaluate(workspace::WebView& view, const std::string& script) {
    return testing::evaluatedText(view, script);
  }

  // Signs in through the workspace's own form and goes on to the page of checks.
  void signInAndOpenChecks() {
    evaluate(web(), "document.querySelector('input[name=email]').value = '" +
                        std::string(demo::demoEmail) +
                        "'; document.querySelector('input[name=password]').value = '" +
                        std::string(demo::password) + "'; document.forms[0].submit(); 'ok'");
    ASSERT_TRUE(iterateUntil([&] {
      return uri().find("/dashboard") != std::string::npos && !model().loading.get();
    })) << uri();
    evaluate(web(),
             "location.href = '/workspace/" + std::string(demo::firmMartin) + "/pruebas'; 'ok'");
    ASSERT_TRUE(iterateUntil([&] { return uri() == checksUrl() && !model().loading.get(); }))
        << uri();
  }

  // Makes the window the active one again, as a click on it does.
  void activate() {
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));
  }

  // The lock panel's "Desbloquear despacho", pressed; the device owner confirms.
  void unlockFromThePanel() {
    activate();
    ASSERT_TRUE(window_->protectedView().panel());
    GtkWidget* unlock = findShown(GTK_WIDGET(window_->protectedView().panel()->gobj()),
                                  std::string(workspace::unlockButtonIdentifier));
    ASSERT_NE(unlock, nullptr);
    g_signal_emit_by_name(unlock, "clicked");
    ASSERT_TRUE(iterateUntil([&] { return !model().locked.get() && !model().opening.get(); }));
  }

  std::shared_ptr<core::TableBuildSettings> settings_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::shared_ptr<core::FakeClock> clock_ = std::make_shared<core::FakeClock>();
  std::shared_ptr<workspace::testing::RecordingOpener> opener_ =
      std::make_shared<workspace::testing::RecordingOpener>();
  std::unique_ptr<WorkspaceWindow> window_;
  int criticalsBefore_ = 0;
};

TEST_F(LockGuiTest, LockedNoWindowHoldsTheFirmAndTheUnlockGivesThePageBackAsItWas) {
  // As both programs do at start.
  platform::closeInspectorKeys();
  ASSERT_NO_FATAL_FAILURE(openWindow());
  // "Vista de consulta" signed in, once the window restored its (empty) native session.
  ASSERT_TRUE(runTask(store_->signIn(std::string(demo::demoEmail), std::string(demo::password))));
  ASSERT_TRUE(runTask(store_->verifyCode(testing::demoCodeNow())));
  ASSERT_TRUE(store_->signedIn.get());
  ASSERT_FALSE(store_->locked.get());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  activate();

  // What the user left: a note typed in the page, the page's news in its popup, and "Vista de
  // consulta" with today's list.
  evaluate(web(),
           "document.body.insertAdjacentHTML('beforeend', '<input id=\"nota\">');"
           "document.getElementById('nota').value = 'Recurso de apelación EXP-2025-118';"
           "window.quedaAbierta = 'sí'; 'ok'");
  evaluate(web(), "document.getElementById('abrir-noticia').click(); 'ok'");
  ASSERT_TRUE(iterateUntil([&] {
    const auto popup = model().popup.get();
    return popup && popup->uri().value_or("").find("/noticias/leer") != std::string::npos &&
           window_->shellView().sheet(workspace::SheetKind::popup) != nullptr;
  }));
  const auto popup = model().popup.get();
  ASSERT_TRUE(iterateUntil([&] { return evaluate(*popup, "document.readyState") == "complete"; }));
  evaluate(*popup, "window.quedaAbierta = 'noticia'; 'ok'");
  const std::string popupUri = popup->uri().value_or("");

  window_->shell().showNative = true;
  ASSERT_TRUE(iterateUntil([&] {
    auto* sheet = window_->shellView().sheet(workspace::SheetKind::native);
    return sheet && findShown(GTK_WIDGET(sheet->gobj()), "today-row") != nullptr;
  }));
  ASSERT_TRUE(store_->currentFirm());
  std::vector<std::string> firmTexts{store_->currentFirm()->name};
  everyWidget(GTK_WIDGET(window_->shellView().sheet(workspace::SheetKind::native)->gobj()),
              [&](GtkWidget* widget) {
                if (std::string("today-row") != gtk_widget_get_name(widget)) return;
                everyWidget(widget, [&](GtkWidget* inside) {
                  const char* text =
                      GTK_IS_LABEL(inside) ? gtk_label_get_text(GTK_LABEL(inside)) : nullptr;
                  if (text && *text) firmTexts.emplace_back(text);
                });
              });
  ASSERT_GE(firmTexts.size(), 2u);
  // What a walk of the windows finds while the window is open.
  {
    const auto open = everyWindow();
    EXPECT_EQ(open.webViews, 2);
    for (const auto& text : firmTexts) EXPECT_TRUE(open.holds(text)) << text;
  }

  // The page's loads from here on: none may follow.
  int loads = 0;
  auto loadsSeen = model().loading.subscribe([&](bool loading) { loads += loading ? 1 : 0; });

  // Away for more than a minute: back at the window, it is locked.
  testing::focusAnotherApplication();
  ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }, std::chrono::seconds(5)));
  clock_->advance(std::chrono::seconds(61));
  activate();
  ASSERT_TRUE(model().locked.get());
  ASSERT_TRUE(iterateUntil([&] {
    auto* sheet = window_->shellView().sheet(workspace::SheetKind::native);
    return sheet && findShown(GTK_WIDGET(sheet->gobj()), "lock-screen") != nullptr;
  }));
  testing::drainMainLoop();

  // GTK's inspector keys, in the locked window and in "Vista de consulta".
  const auto before = toplevels();
  testing::pressKeys("<Control><Shift>i");
  testing::pressKeys("<Control><Shift>d");
  auto* sheet = window_->shellView().sheet(workspace::SheetKind::native);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(testing::focusWindow(sheet->gobj()));
  testing::pressKeys("<Control><Shift>i");
  testing::pressKeys("<Control><Shift>d");
  EXPECT_EQ(windowsSince(before), 0) << "a window opened on the inspector keys";

  // Nothing of the firm in any window: no web view, no record, no firm's name.
  const auto locked = everyWindow();
  EXPECT_EQ(locked.webViews, 0);
  for (const auto& text : firmTexts) EXPECT_FALSE(locked.holds(text)) << text;
  EXPECT_EQ(gtk_widget_get_root(webWidget()), nullptr);
  GtkWidget* popupWidget = workspace::webViewWidget(*popup);
  ASSERT_NE(popupWidget, nullptr);
  EXPECT_EQ(gtk_widget_get_root(popupWidget), nullptr);
  // The window may not have drawn since the lock: saved once it has.
  EXPECT_TRUE(iterateUntil([&] {
    return testing::saveWindowImage(GTK_WIDGET(window_->gobj()), "lock-nothing-in-the-window");
  }));

  // Unlocked: the same page, not loaded again, with what was typed; the popup as it was.
  ASSERT_NO_FATAL_FAILURE(unlockFromThePanel());
  EXPECT_EQ(uri(), checksUrl());
  EXPECT_EQ(evaluate(web(), "document.getElementById('nota').value + ' · ' + window.quedaAbierta"),
            "Recurso de apelación EXP-2025-118 · sí");
  EXPECT_TRUE(gtk_widget_is_ancestor(webWidget(), GTK_WIDGET(window_->protectedView().gobj())));
  // Back in the window, the page swipes back and forward again.
  EXPECT_TRUE(webkit_settings_get_enable_back_forward_navigation_gestures(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(webWidget()))));
  ASSERT_TRUE(iterateUntil(
      [&] { return window_->shellView().sheet(workspace::SheetKind::popup) != nullptr; }));
  EXPECT_EQ(model().popup.get(), popup);
  EXPECT_EQ(popup->uri().value_or(""), popupUri);
  EXPECT_EQ(evaluate(*popup, "window.quedaAbierta"), "noticia");
  EXPECT_EQ(gtk_widget_get_root(popupWidget),
            GTK_ROOT(window_->shellView().sheet(workspace::SheetKind::popup)->gobj()));
  EXPECT_EQ(loads, 0);
  loadsSeen.cancel();
}

TEST_F(LockGuiTest, AWindowAndALinkThePageAsksForBehindTheLockComeOnceAfterTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(openWindow());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  activate();
  // "Bloquear despacho".
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window_->gobj()), "shell.lock", nullptr));
  ASSERT_TRUE(model().locked.get());
  const auto before = toplevels();

  // The page's timer: its news in a window, the court's site elsewhere, and then the page moves
  // on to the dashboard, out of every window.
  const std::string dashboard =
      server_->origin() + "/workspace/" + std::string(demo::firmMartin) + "/dashboard";
  evaluate(web(),
           "setTimeout(function () {"
           "  document.getElementById('abrir-noticia').click();"
           "  document.getElementById('abrir-otro-sitio').click();"
           "  location.href = '" +
               dashboard +
               "';"
               "}, 0); 'ok'");
  ASSERT_TRUE(iterateUntil([&] { return uri() == dashboard && !model().loading.get(); })) << uri();
  testing::drainMainLoop();
  EXPECT_EQ(windowsSince(before), 0) << "a window opened over the lock";
  EXPECT_EQ(everyWindow().webViews, 0);
  EXPECT_FALSE(model().popup.get());
  EXPECT_TRUE(opener_->opened.empty());

  ASSERT_NO_FATAL_FAILURE(unlockFromThePanel());
  ASSERT_TRUE(iterateUntil(
      [&] { return window_->shellView().sheet(workspace::SheetKind::popup) != nullptr; }));
  auto* sheet = window_->shellView().sheet(workspace::SheetKind::popup);
  EXPECT_EQ(sheet->get_title(), "Actualidad jurídica");
  EXPECT_EQ(uri(), dashboard);
  EXPECT_EQ(opener_->opened, std::vector<std::string>{server_->otherOrigin() + "/pruebas/fuera"});

  // Once: another turn of the window brings neither again.
  testing::focusAnotherApplication();
  ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }, std::chrono::seconds(5)));
  activate();
  testing::drainMainLoop();
  EXPECT_EQ(opener_->opened.size(), 1u);
  EXPECT_EQ(window_->shellView().sheet(workspace::SheetKind::popup), sheet);
}

}  // namespace
}  // namespace quorvel::app
