// The native screens in a window of their own under Xvfb, on the in-process stand-in: sign in
// with the second factor, see the firm's sidebar, today and the account, in light and dark.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <unistd.h>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/screens/root_view.h"
#include "app/gtk/workspace_environment.h"
#include "app/gtk/workspace_window.h"
#include "core/build_settings.h"
#include "core/http_client.h"
#include "gui/accessible_tree.h"
#include "gui/standin_store.h"
#include "gui_support.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "store/workspace_store.h"
#include "test_environment.h"

namespace quorvel::app {
namespace {

using quorvel::testing::artifactsFolder;
using quorvel::testing::iterateUntil;
namespace demo = standin::demo;

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (!root) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// Saves what `widget` draws now as "<name>.png" among the artefacts.
bool saveWidgetScreenshot(GtkWidget* shown, const std::string& name) {
  // The whole window, whose background lies under the screens.
  GtkWidget* widget = GTK_WIDGET(gtk_widget_get_root(shown));
  if (!quorvel::testing::waitForFrame(widget)) return false;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool saved = false;
  if (node) {
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    const auto file = artifactsFolder() / (name + ".png");
    saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return saved;
}

// The shown button whose label is `label`.
GtkWidget* findLabelled(GtkWidget* root, const std::string& label) {
  if (!root) return nullptr;
  if (GTK_IS_BUTTON(root) && gtk_widget_get_mapped(root)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findLabelled(child, label)) return found;
  }
  return nullptr;
}

// The text of a label, or of the first label inside a widget (a symbol and its text).
std::string shownText(GtkWidget* widget) {
  if (!widget) return {};
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto text = shownText(child); !text.empty()) return text;
  }
  return {};
}

void typeInto(GtkWidget* field, const std::string& text) {
  ASSERT_NE(field, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
}

// Clicks `button` once it takes clicks (a screen enables its button once it has taken the texts).
void click(GtkWidget* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(iterateUntil([button] { return gtk_widget_is_sensitive(button) != FALSE; }));
  g_signal_emit_by_name(button, "clicked");
}

class NativeScreensGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (quorvel::testing::hasDisplay()) quorvel::testing::startGtk();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
    criticals_ = quorvel::testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    root_.reset();
    workspaceWindow_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (auto settings = Gtk::Settings::get_default()) {
      settings->property_gtk_application_prefer_dark_theme() = false;
    }
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals_) << "GLib logged a critical";
    }
  }

  void show() {
    ScreenEnvironment environment;
    environment.links = SiteLinks{server_->origin(), "https://quorvel.es", "privacidad@quorvel.es"};
    root_ = std::make_unique<RootView>(
        store_, [] {}, std::move(environment));
    window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(root_->gobj()), 1000, 760);
  }

  // The application's window with its shell and the native screens' sheet, at its default size.
  void openWorkspaceWindow() {
    const std::string app = "app.quorvel.desktop.native-test-" + std::to_string(getpid());
    settings_ =
        std::make_unique<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::backendURL), server_->origin()},
            {std::string(core::setting::extraCA),
             (quorvel::testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), app},
            {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::sessionAccessGroup), app},
            {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::makerSite), "https://quorvel.es"},
        });
    auto environment = makeWorkspaceEnvironment(*settings_);
    workspace::ShellSheets sheets;
    addNativeScreens(sheets, *settings_, store_, environment.externalOpener);
    workspaceWindow_ =
        std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets));
    workspaceWindow_->present();
    iterateUntil([&] { return !workspaceWindow_->model().opening.get(); },
                 std::chrono::seconds(60));
  }

  // "Vista de consulta" from the options menu; the sheet is a window of its own, above the
  // workspace.
  bool openNativeSheet() {
    sheetRoot_ = nullptr;
    if (!gtk_widget_activate_action(GTK_WIDGET(workspaceWindow_->gobj()), "shell.native-screens",
                                    nullptr))
      return false;
    return iterateUntil(
        [&] {
          GListModel* windows = gtk_window_get_toplevels();
          for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
            auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
            g_object_unref(window);
            if (GtkWidget* root = findNamed(window, "native-root")) {
              sheetRoot_ = root;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30));
  }

  // "Volver al despacho completo" in the sheet's title bar.
  void closeNativeSheet() {
    ASSERT_NE(sheetRoot_, nullptr);
    GtkWidget* button =
        findLabelled(GTK_WIDGET(gtk_widget_get_root(sheetRoot_)), "Volver al despacho completo");
    click(button);
    ASSERT_TRUE(iterateUntil([&] {
      GListModel* windows = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
        g_object_unref(window);
        if (findNamed(window, "native-root")) return false;
      }
      return true;
    }));
    sheetRoot_ = nullptr;
  }

  // Lets pending redraws and layouts run: the loop's ready work, then a frame of every shown
  // window.
  static void drainLayout() { EXPECT_TRUE(quorvel::testing::settleWindows()); }

  GtkWidget* named(const std::string& name) { return findNamed(rootWidget(), name); }
  GtkWidget* rootWidget() { return root_ ? GTK_WIDGET(root_->gobj()) : sheetRoot_; }
  bool waitFor(const std::string& name) {
    return iterateUntil([&] { return named(name) != nullptr; }, std::chrono::seconds(30));
  }

  void signInWithCode() {
    ASSERT_NE(rootWidget(), nullptr);
    ASSERT_TRUE(waitFor("login-screen"));
    typeInto(named("login-email"), std::string(demo::demoEmail));
    GtkWidget* password = named("login-password");
    typeInto(password, std::string(demo::password));
    saveWidgetScreenshot(rootWidget(), "native-sign-in");
    click(named("login-sign-in"));
    ASSERT_TRUE(waitFor("login-code"));
    typeInto(named("login-code"), quorvel::testing::demoCodeNow());
    saveWidgetScreenshot(rootWidget(), "native-code-step");
    click(named("login-verify"));
    ASSERT_TRUE(waitFor("native-workspace"));
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
  std::unique_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> workspaceWindow_;
  GtkWidget* sheetRoot_ = nullptr;
  int criticals_ = 0;
};

// The application's window with its shell: "Vista de consulta" from the options menu opens the
// native screens in a sheet.
TEST_F(NativeScreensGuiTest, TheOptionsMenuOpensTheNativeScreensInASheet) {
  openWorkspaceWindow();
  ASSERT_TRUE(openNativeSheet());
  ASSERT_STREQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_root(sheetRoot_))),
               "Vista de consulta");
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-opened"));
  // The sheet is one of the application's windows: no shield while it has the focus.
  EXPECT_TRUE(iterateUntil([&] { return !store_->privacyShield.get(); }, std::chrono::seconds(10)));
  signInWithCode();
  ASSERT_TRUE(waitFor("today-card-tasks"));
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-today"));
  GtkWidget* row = named("section-Mi cuenta");
  ASSERT_NE(row, nullptr);
  gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
  ASSERT_TRUE(waitFor("account-view"));
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-account"));
}

// At the window's default size the sheet shows the sign-in button and the store's failure
// sentence under it without scrolling; a size the user gives the sheet holds when it opens again.
TEST_F(NativeScreensGuiTest, TheSheetFitsTheSignInAndItsErrorAtTheDefaultWindowSize) {
  openWorkspaceWindow();
  int windowWidth = 0;
  int windowHeight = 0;
  gtk_window_get_default_size(GTK_WINDOW(workspaceWindow_->gobj()), &windowWidth, &windowHeight);
  ASSERT_EQ(windowWidth, 1180);
  ASSERT_EQ(windowHeight, 800);
  ASSERT_TRUE(openNativeSheet());
  ASSERT_TRUE(waitFor("login-screen"));
  typeInto(named("login-email"), std::string(demo::demoEmail));
  typeInto(named("login-password"), "no-es-la-contraseña");
  drainLayout();
  click(named("login-sign-in"));
  ASSERT_TRUE(waitFor("login-error"));
  ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
  drainLayout();
  EXPECT_EQ(shownText(named("login-error")),
            "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la "
            "web.");
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-sign-in-error"));

  GtkWidget* screen = named("login-screen");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(
      gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(screen))),
      0);
  for (const char* name : {"login-sign-in", "login-error"}) {
    SCOPED_TRACE(name);
    GtkWidget* widget = named(name);
    ASSERT_NE(widget, nullptr);
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(widget, screen, &bounds));
    EXPECT_GE(bounds.origin.y, 0);
    EXPECT_LE(bounds.origin.y + bounds.size.height, gtk_widget_get_height(screen));
  }

  // Closed and opened again, the sheet keeps its size.
  int firstWidth = 0;
  int firstHeight = 0;
  gtk_window_get_default_size(GTK_WINDOW(gtk_widget_get_root(sheetRoot_)), &firstWidth,
                              &firstHeight);
  for (int again = 0; again < 2; ++again) {
    closeNativeSheet();
    ASSERT_TRUE(openNativeSheet());
    drainLayout();
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(GTK_WINDOW(gtk_widget_get_root(sheetRoot_)), &width, &height);
    EXPECT_EQ(width, firstWidth);
    EXPECT_EQ(height, firstHeight);
  }

  // The user makes the sheet smaller, goes back to the workspace and opens the sheet again.
  GtkWindow* sheet = GTK_WINDOW(gtk_widget_get_root(sheetRoot_));
  gtk_window_set_default_size(sheet, 860, 620);
  drainLayout();
  closeNativeSheet();
  ASSERT_TRUE(openNativeSheet());
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(gtk_widget_get_root(sheetRoot_)), &width, &height);
  EXPECT_EQ(width, 860);
  EXPECT_EQ(height, 620);
}

TEST_F(NativeScreensGuiTest, SignInWithTheSecondFactorThenTodayAndTheAccount) {
  show();
  signInWithCode();
  ASSERT_TRUE(store_->currentFirm());
  GtkWidget* title = named("sidebar-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(title))), store_->currentFirm()->name);

  ASSERT_TRUE(waitFor("today-card-tasks"));
  EXPECT_NE(named("today-card-deadlines"), nullptr);
  EXPECT_NE(named("today-footnote"), nullptr);
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-today-light"));

  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-today-dark"));
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;

  // The account, through the sidebar.
  GtkWidget* row = named("section-Mi cuenta");
  ASSERT_NE(row, nullptr);
  gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
  ASSERT_TRUE(waitFor("account-view"));
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-account-light"));
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-account-dark"));

  // Lock now: the lock screen covers the workspace; unlocking brings it back.
  click(named("account-lock-now"));
  ASSERT_TRUE(waitFor("lock-screen"));
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-lock-dark"));
  deviceOwner_->script(platform::DeviceOwnerResult::success());
  click(named("unlock"));
  ASSERT_TRUE(waitFor("native-workspace"));
  // A fresh workspace starts on today again.
  EXPECT_TRUE(waitFor("today-view"));
}

TEST_F(NativeScreensGuiTest, TheShieldCoversTheSignInScreen) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  store_->privacyShield = true;
  ASSERT_TRUE(waitFor("privacy-shield"));
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-shield"));
  store_->privacyShield = false;
  EXPECT_TRUE(iterateUntil([&] { return named("privacy-shield") == nullptr; }));
}

// The store's failure sentences show where the user looks: under the code step after a wrong
// code, and under the lock screen's buttons after a failed unlock.
TEST_F(NativeScreensGuiTest, TheCodeAndUnlockFailuresShowTheirSentences) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  typeInto(named("login-email"), std::string(demo::demoEmail));
  typeInto(named("login-password"), std::string(demo::password));
  drainLayout();
  click(named("login-sign-in"));
  ASSERT_TRUE(waitFor("login-code"));
  EXPECT_EQ(named("login-error"), nullptr);
  typeInto(named("login-code"), "000000");
  drainLayout();
  click(named("login-verify"));
  ASSERT_TRUE(waitFor("login-error"));
  EXPECT_EQ(shownText(named("login-error")),
            "No se pudo verificar el código. Comprueba el código actual de tu autenticador.");
  EXPECT_TRUE(saveWidgetScreenshot(rootWidget(), "native-code-error"));

  ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
  typeInto(named("login-code"), quorvel::testing::demoCodeNow());
  drainLayout();
  click(named("login-verify"));
  ASSERT_TRUE(waitFor("native-workspace"));
  store_->locked = true;
  ASSERT_TRUE(waitFor("lock-screen"));
  EXPECT_EQ(named("lock-message"), nullptr);
  deviceOwner_->script(platform::DeviceOwnerResult::failed("huella no reconocida"));
  click(named("unlock"));
  ASSERT_TRUE(waitFor("lock-message"));
  EXPECT_EQ(shownText(named("lock-message")),
            "No se pudo desbloquear. Puedes volver a iniciar sesión.");
  EXPECT_TRUE(saveWidgetScreenshot(rootWidget(), "native-lock-message"));
}

// "Cerrar sesión" in the account asks first; only the dialog's own "Cerrar sesión" signs out.
TEST_F(NativeScreensGuiTest, SignOutFromTheAccountAsksFirst) {
  show();
  signInWithCode();
  GtkWidget* row = named("section-Mi cuenta");
  ASSERT_NE(row, nullptr);
  gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
  ASSERT_TRUE(waitFor("account-view"));

  auto confirmation = []() -> GtkWidget* {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
      g_object_unref(window);
      if (std::string(gtk_widget_get_name(window)) == "account-sign-out-confirmation" &&
          gtk_widget_get_visible(window))
        return window;
    }
    return nullptr;
  };
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    click(named("account-sign-out"));
    ASSERT_TRUE(iterateUntil([&] { return confirmation() != nullptr; }));
    GtkWidget* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    gchar* title = nullptr;
    g_object_get(dialog, "text", &title, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "¿Cerrar sesión en este dispositivo?");
    g_free(title);
    // Nothing happened yet.
    drainLayout();
    EXPECT_TRUE(store_->signedIn.get());
    EXPECT_NE(named("account-view"), nullptr);
    if (!confirm) {
      EXPECT_TRUE(saveWidgetScreenshot(dialog, "native-sign-out-confirmation"));
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      ASSERT_TRUE(iterateUntil([&] { return confirmation() == nullptr; }));
      drainLayout();
      EXPECT_TRUE(store_->signedIn.get());
      continue;
    }
    click(findNamed(dialog, "account-sign-out-confirm"));
    ASSERT_TRUE(waitFor("login-screen"));
    EXPECT_FALSE(store_->signedIn.get());
  }
}

// While the shield is up, a click anywhere on the native screens lands on the shield: nothing
// underneath receives it.
TEST_F(NativeScreensGuiTest, WhileShieldedAClickReachesNothingUnderneath) {
  show();
  signInWithCode();
  ASSERT_TRUE(waitFor("today-card-tasks"));
  const std::vector<std::string> targets = {"section-Mi cuenta", "section-Tareas", "firm-menu"};
  // Where a click at the centre of `name` lands, in the root's coordinates.
  auto landing = [&](const std::string& name) -> GtkWidget* {
    GtkWidget* target = named(name);
    if (!target) return nullptr;
    graphene_point_t centre = GRAPHENE_POINT_INIT(gtk_widget_get_width(target) / 2.0F,
                                                  gtk_widget_get_height(target) / 2.0F);
    graphene_point_t at;
    if (!gtk_widget_compute_point(target, rootWidget(), &centre, &at)) return nullptr;
    return gtk_widget_pick(rootWidget(), at.x, at.y, GTK_PICK_DEFAULT);
  };
  auto within = [](GtkWidget* widget, GtkWidget* ancestor) {
    return widget && ancestor && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
  };
  drainLayout();
  for (const auto& name : targets) {
    SCOPED_TRACE(name);
    GtkWidget* picked = landing(name);
    EXPECT_TRUE(within(picked, named(name))) << "the target itself takes the click, not "
                                             << (picked ? gtk_widget_get_name(picked) : "nothing");
  }

  // Where each target is now, before the shield covers it.
  std::vector<graphene_point_t> points;
  for (const auto& name : targets) {
    GtkWidget* target = named(name);
    ASSERT_NE(target, nullptr);
    graphene_point_t centre = GRAPHENE_POINT_INIT(gtk_widget_get_width(target) / 2.0F,
                                                  gtk_widget_get_height(target) / 2.0F);
    graphene_point_t at;
    ASSERT_TRUE(gtk_widget_compute_point(target, rootWidget(), &centre, &at));
    points.push_back(at);
  }
  store_->privacyShield = true;
  ASSERT_TRUE(waitFor("privacy-shield"));
  drainLayout();
  GtkWidget* shield = named("privacy-shield");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    GtkWidget* picked = gtk_widget_pick(rootWidget(), points[i].x, points[i].y, GTK_PICK_DEFAULT);
    EXPECT_TRUE(within(picked, shield)) << (picked ? gtk_widget_get_name(picked) : "nothing");
    // Nor does a key: nothing underneath can take the focus.
    GtkWidget* target = findNamed(root_->screen()->gobj(), targets[i]);
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(gtk_widget_grab_focus(target));
  }
  store_->privacyShield = false;
  ASSERT_TRUE(iterateUntil([&] { return named("privacy-shield") == nullptr; }));
}

// Every fault a screen reader meets under `widget`, as one failure message.
::testing::AssertionResult readsEveryControl(GtkWidget* widget) {
  const auto faults = quorvel::testing::accessibilityFaults(widget);
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << quorvel::testing::describe(faults);
}

// Sign-in, today, a record list, the account and the lock read every control by a Spanish name.
TEST_F(NativeScreensGuiTest, EveryScreenIsReadByTheNamesOfItsControls) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  EXPECT_TRUE(readsEveryControl(rootWidget())) << "sign-in";
  signInWithCode();
  ASSERT_TRUE(waitFor("today-card-tasks"));
  drainLayout();
  EXPECT_TRUE(readsEveryControl(rootWidget())) << "today";

  for (const char* section : {"section-Tareas", "section-Mi cuenta"}) {
    SCOPED_TRACE(section);
    GtkWidget* row = named(section);
    ASSERT_NE(row, nullptr);
    gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
    drainLayout();
    drainLayout();
    EXPECT_TRUE(readsEveryControl(rootWidget()));
  }
  store_->locked = true;
  ASSERT_TRUE(waitFor("lock-screen"));
  drainLayout();
  EXPECT_TRUE(readsEveryControl(rootWidget())) << "lock";
}

// A step that fails from the keyboard leaves the keyboard on its field, to type again (GTK would
// drop it with the button that waits), and its sentence is read out as an alert.
TEST_F(NativeScreensGuiTest, AFailedStepKeepsTheKeyboardOnItsFieldAndReadsOutWhy) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  ASSERT_TRUE(quorvel::testing::focusWindow(GTK_WINDOW(gtk_widget_get_root(rootWidget()))));
  typeInto(named("login-email"), std::string(demo::demoEmail));
  struct Case {
    const char* field;
    const char* button;
    std::string wrong;
    const char* sentence;
  };
  const Case cases[] = {
      {"login-password", "login-sign-in", "no-es-la-contraseña",
       "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la "
       "web."},
      {"login-code", "login-verify", "000000",
       "No se pudo verificar el código. Comprueba el código actual de tu autenticador."},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.button);
    if (std::string(step.field) == "login-code") {
      typeInto(named("login-password"), std::string(demo::password));
      drainLayout();
      click(named("login-sign-in"));
      ASSERT_TRUE(waitFor("login-code"));
      ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
    }
    GtkWidget* field = named(step.field);
    GtkWidget* button = named(step.button);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(button, nullptr);
    typeInto(field, step.wrong);
    drainLayout();
    ASSERT_TRUE(gtk_widget_grab_focus(button));
    quorvel::testing::pressKeys("Return");
    ASSERT_TRUE(iterateUntil(
        [&] { return !store_->busy.get() && shownText(named("login-error")) == step.sentence; }));
    drainLayout();
    GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(rootWidget()));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus == field || gtk_widget_is_ancestor(focus, field))
        << G_OBJECT_TYPE_NAME(focus) << " " << gtk_widget_get_name(focus);
    GtkWidget* error = named("login-error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(error)), GTK_ACCESSIBLE_ROLE_ALERT);
  }
}

// "Vista de consulta" closed while it has the keyboard gives it back to the workspace's content,
// not to nowhere.
TEST_F(NativeScreensGuiTest, ClosingTheSheetGivesTheKeyboardBackToTheWorkspace) {
  openWorkspaceWindow();
  // The workspace window has no focus of its own when the sheet opens.
  gtk_root_set_focus(GTK_ROOT(workspaceWindow_->gobj()), nullptr);
  ASSERT_TRUE(openNativeSheet());
  ASSERT_TRUE(quorvel::testing::focusWindow(GTK_WINDOW(gtk_widget_get_root(sheetRoot_))));
  gtk_root_set_focus(GTK_ROOT(workspaceWindow_->gobj()), nullptr);
  closeNativeSheet();
  GtkWidget* content = GTK_WIDGET(workspaceWindow_->protectedView().gobj());
  ASSERT_TRUE(iterateUntil([&] {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(workspaceWindow_->gobj()));
    return focus && gtk_widget_is_ancestor(focus, content);
  }));
}

}  // namespace
}  // namespace quorvel::app
