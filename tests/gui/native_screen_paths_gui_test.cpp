// Every control of the native screens pressed in a window under Xvfb, against the in-process
// stand-in: where it leads (the screen shown, the page handed to the browser, the request made),
// the texts each screen shows, word for word, and each failure sentence shown after its failure.
// One demo sign-in is shared by the cases that stay signed in.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/screens/root_view.h"
#include "app/gtk/screens/section_screens.h"
#include "app/gtk/screens/workspace_view.h"
#include "core/build_settings.h"
#include "core/task.h"
#include "gui/gui_support.h"
#include "gui/standin_store.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "store/workspace_store.h"
#include "test_environment.h"
#include "workspace/recording_opener.h"

namespace quorvel::app {
namespace {

namespace demo = standin::demo;
using quorvel::testing::iterateUntil;
using workspace::testing::RecordingOpener;

// Every screen environment and the sheet's build settings take this address as the maker's site.
// The privacy and help pages the tests expect open at this same address, so it and those expected
// pages must change together.
constexpr const char* makerSite = "https://quorvel.es";
// The third link of each environment. The account screen's expected contact sentence quotes it
// word for word. The failure test passes an empty string there instead.
constexpr const char* contactEmail = "privacidad@quorvel.es";

// The shown widget named `name` under `root`.
GtkWidget* findShown(GtkWidget* root, const std::string& name) {
  // An unmapped widget ends the search for its whole subtree, so hidden steps of a screen are
  // never found, even when their widgets still exist. A null root gives null, so callers can pass
  // the result of one search straight into another.
  if (!root || !gtk_widget_get_mapped(root)) return nullptr;
  if (name == gtk_widget_get_name(root)) return root;
  // The search is depth-first in sibling order, and the first match wins. With two shown widgets
  // of one name, the one earlier in the tree is returned.
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findShown(child, name)) return found;
  }
  return nullptr;
}

// Uses the same pruning as findShown, but collects every match. The search goes on into a matched
// widget's children, so nested widgets of one name are all kept, each parent before its children.
void collectShown(GtkWidget* root, const std::string& name, std::vector<GtkWidget*>& found) {
  if (!root || !gtk_widget_get_mapped(root)) return;
  if (name == gtk_widget_get_name(root)) found.push_back(root);
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    collectShown(child, name, found);
  }
}

// Every shown widget named `name` under `root`, in the order a reader meets them.
std::vector<GtkWidget*> allShown(GtkWidget* root, const std::string& name) {
  std::vector<GtkWidget*> found;
  collectShown(root, name, found);
  return found;
}

// Only labels count: entry text and placeholders are not collected. Empty labels are kept, so
// index positions in the result match the labels in the tree.
void collectTexts(GtkWidget* root, std::vector<std::string>& texts) {
  if (!root || !gtk_widget_get_mapped(root)) return;
  if (GTK_IS_LABEL(root)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(root)));
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    collectTexts(child, texts);
  }
}

// The texts of every shown label under `root`, in order.
std::vector<std::string> shownTexts(GtkWidget* root) {
  std::vector<std::string> texts;
  collectTexts(root, texts);
  return texts;
}

// The first shown text under `widget`.
std::string firstText(GtkWidget* widget) {
  // A null or label-less widget gives an empty string. This is what lets waitForText poll for a
  // widget that has not appeared yet without crashing.
  const auto texts = shownTexts(widget);
  return texts.empty() ? std::string() : texts.front();
}

// Whether every one of `expected` is shown under `root`, naming those that are not.
::testing::AssertionResult showsTexts(GtkWidget* root, const std::vector<std::string>& expected) {
  // A text counts only when a whole label equals it. A substring is not enough, and embedded
  // newlines must match too, as in the sign-in's two-line heading.
  const auto texts = shownTexts(root);
  std::string missing;
  for (const auto& text : expected) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) missing += "\n  «" + text + "»";
  }
  // On failure, the message lists both the missing texts and every label shown, so a reworded
  // label can be spotted in the log.
  if (missing.empty()) return ::testing::AssertionSuccess();
  std::string shown;
  for (const auto& text : texts) shown += "\n  «" + text + "»";
  return ::testing::AssertionFailure() << "not shown:" << missing << "\nshown:" << shown;
}

// A shown window of this process by its widget name.
GtkWidget* shownWindow(const std::string& name) {
  // This list model belongs to GTK and is not freed here.
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
    // The item comes back with a new reference, which is dropped at once. The pointer stays usable
    // because GTK's toplevel list still holds the window while the loop runs.
    g_object_unref(window);
    // Visibility is checked, not mapping, so a sheet counts as shown as soon as it is set visible.
    // Among windows with the same name, the first visible one in the list is returned.
    if (name == gtk_widget_get_name(window) && gtk_widget_get_visible(window)) return window;
  }
  return nullptr;
}

// The screens follow what changed: the loop's ready work, then a frame of every shown window.
void drainLayout() {
  // A layout that does not settle is recorded as a failure, but the test goes on, so the later
  // assertions still report what they see.
  EXPECT_TRUE(quorvel::testing::settleWindows());
}

// Runs a store task to completion on the GTK main loop. It returns whether the task finished
// within iterateUntil's default wait. Any exception is swallowed and still counts as finished, so
// a true result does not mean the call succeeded; callers check the store's state afterwards.
bool runTask(core::Task<void> task) {
  bool done = false;
  // The coroutine lambda takes the task and the flag as parameters rather than captures.
  // Parameters are copied into the coroutine frame, whereas captures would die with the temporary
  // closure once detach returns.
  core::detach([](core::Task<void> inner, bool* finished) -> core::Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
    }
    *finished = true;
  }(std::move(task), &done));
  return iterateUntil([&] { return done; });
}

// Fetches a table's first page straight from the store, with no cursor and no filter, as the
// lists' first load does. If the task fails, the result stays empty, which the callers' size
// checks then catch.
std::vector<store::LegalRecord> firstPage(store::WorkspaceStore& store, const std::string& table) {
  std::vector<store::LegalRecord> rows;
  runTask([](store::WorkspaceStore& from, std::string name,
             std::vector<store::LegalRecord>* out) -> core::Task<void> {
    *out = co_await from.records(std::move(name), std::nullopt, std::nullopt);
  }(store, table, &rows));
  return rows;
}

// What a list shows as a record's title: its title, else its name, else its number.
std::string titleOf(const store::LegalRecord& record) {
  for (const auto* text : {&record.title, &record.name, &record.number}) {
    if (*text) return **text;
  }
  return "Sin título";
}

// Presses a shown, enabled button.
void press(GtkWidget* button) {
  // These assertions return from press only. The calling test goes on after a failed press, and
  // its next wait then fails.
  ASSERT_NE(button, nullptr);
  // Emitting the signal directly skips the sensitivity check that a real click would meet. This
  // check keeps the tests from pressing a control that a user could not press.
  ASSERT_TRUE(gtk_widget_is_sensitive(button)) << gtk_widget_get_name(button);
  g_signal_emit_by_name(button, "clicked");
}

// Turns one of the seed's firm ids into a Uuid, for comparing with the store's selectedFirm.
core::Uuid firm(std::string_view id) {
  return *core::Uuid::parse(id);
}

class NativeScreenPathsGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display, nothing is built and store_ stays null. SetUp then skips every case,
    // before it dereferences store_.
    if (!quorvel::testing::hasDisplay()) return;
    quorvel::testing::startGtk();
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
    // The demo account needs both steps: password, then the authenticator code. Neither result is
    // checked here; SetUp's signedIn assertion reports a failed sign-in once per case instead.
    runTask(store_->signIn(std::string(demo::demoEmail), std::string(demo::password)));
    runTask(store_->verifyCode(quorvel::testing::demoCodeNow()));
  }

  static void TearDownTestSuite() {
    // The store is released before the server it was made on.
    store_.reset();
    server_.reset();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    // A failed shared sign-in fails each case here with one clear message, instead of a later wait
    // timing out.
    ASSERT_TRUE(store_ && store_->signedIn.get()) << "the shared demo sign-in failed";
    // A fresh opener per test means each test's list of opened pages starts empty.
    opener_ = std::make_shared<RecordingOpener>();
    criticals_ = quorvel::testing::loggedCriticals();
  }

  void TearDown() override {
    // The window holds the root's widget, so it goes first. Draining the loop afterwards lets the
    // destruction that GTK defers run before the count of criticals is read.
    window_.reset();
    root_.reset();
    workspace_.reset();
    quorvel::testing::drainMainLoop();
    if (store_) {
      // Tests lock the shared store or switch its firm. Without this reset, the next case would
      // open on the lock screen or under the other firm, and its expected texts would not match.
      store_->locked = false;
      store_->selectedFirm = firm(demo::firmMartin);
    }
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals_) << "GLib logged a critical";
    }
  }

  ScreenEnvironment environment() {
    return ScreenEnvironment{defaultSectionScreens(),
                             SiteLinks{server_->origin(), makerSite, contactEmail}, opener_};
  }

  void showRoot(std::shared_ptr<store::WorkspaceStore> store) {
    // The manage-account callback only counts its calls. The account test reads that count to see
    // that "Eliminar mi cuenta" reached it.
    root_ = std::make_unique<RootView>(
        std::move(store), [this] { ++manageAccountCalls_; }, environment());
    window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(root_->gobj()), 1180, 800);
  }

  // A store on the shared server, signed in as the second user (no second factor).
  std::shared_ptr<store::WorkspaceStore> secondUser() {
    // A second store on the same server and authenticator, so the lock and sign-out paths never
    // touch the suite's shared sign-in. Only signIn runs here; the caller asserts signedIn.
    auto store = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
    runTask(store->signIn(std::string(demo::anaEmail), std::string(demo::password)));
    return store;
  }

  // With no root view, this is null, and named then finds nothing rather than crashing.
  GtkWidget* rootWidget() { return root_ ? GTK_WIDGET(root_->gobj()) : nullptr; }
  GtkWidget* named(const std::string& name) { return findShown(rootWidget(), name); }
  bool waitFor(const std::string& name) {
    return iterateUntil([&] { return named(name) != nullptr; }, std::chrono::seconds(30));
  }
  bool waitForText(const std::string& name, const std::string& text) {
    // Polls the first label under the named widget. While that widget is absent, the first text is
    // empty, so the wait simply goes on for up to 30 seconds.
    return iterateUntil([&] { return firstText(named(name)) == text; }, std::chrono::seconds(30));
  }

  // This overload is for widgets outside the root view, such as popover choices, sheet buttons and
  // list rows.
  static void click(GtkWidget* button) { press(button); }
  void click(const std::string& name) {
    SCOPED_TRACE(name);
    press(named(name));
  }

  // Selects a section in the sidebar as a click on its row does.
  void openSection(const std::string& title) {
    // Sidebar rows are named "section-" followed by their title, and each row's parent is the list
    // box itself.
    GtkWidget* row = named("section-" + title);
    ASSERT_NE(row, nullptr) << title;
    // Selecting emits row-selected, not row-activated, so this path relies on the sidebar reacting
    // to selection alone.
    gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
    drainLayout();
  }

  // The title of the sidebar's selected row.
  std::string selectedSection() {
    GtkWidget* sections = named("workspace-sections");
    if (!sections) return {};
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(sections));
    if (!row) return {};
    const std::string name = gtk_widget_get_name(GTK_WIDGET(row));
    // Strips the eight-character prefix: "section-Mi cuenta" becomes "Mi cuenta". A name without
    // the prefix comes back whole.
    return name.starts_with("section-") ? name.substr(8) : name;
  }

  // Gives an empty string when no navigation title is shown.
  std::string navigationTitle() { return firstText(named("navigation-title")); }

  static inline std::unique_ptr<quorvel::testing::StandinServer> server_;
  static inline std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  // The shared store signed in once in SetUpTestSuite. TearDown puts its lock state and firm back
  // after each case.
  static inline std::shared_ptr<store::WorkspaceStore> store_;
  std::shared_ptr<RecordingOpener> opener_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<WorkspaceView> workspace_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
  // Counts calls of the manage-account callback that showRoot and the sheet test hand over.
  int manageAccountCalls_ = 0;
  int criticals_ = 0;
};

// Both steps of the sign-in: their texts, the three links each to its page, and "Cancelar
// acceso" from the code step back to the credentials.
TEST_F(NativeScreenPathsGuiTest, TheSignInStepsShowTheirTextsAndEachLinkOpensItsPage) {
  // A fresh store, not the shared one, because this case signs in and then cancels. Cancelling
  // would sign the shared store out.
  auto store = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
  showRoot(store);
  ASSERT_TRUE(waitFor("login-screen"));
  EXPECT_TRUE(showsTexts(
      rootWidget(),
      {"Todo tu despacho.\nDonde estés.", "Accede con tu cuenta de Quorvel.", "Correo profesional",
       "Contraseña", "Entrar en mi despacho", "Recuperar acceso en la web", "Privacidad", "Ayuda",
       "La información del despacho conserva los permisos de tu cuenta. La IA "
       "es opcional y requiere autorización antes de enviar contenido."}));
  // No failure line shows before any attempt.
  EXPECT_EQ(named("login-error"), nullptr);

  const std::string origin = server_->origin();
  const std::map<std::string, std::string> links = {
      {"login-recover", origin + "/login"},
      {"login-privacy", "https://quorvel.es/legal/privacidad"},
      {"login-help", "https://quorvel.es/ayuda"},
  };
  for (const auto& [button, page] : links) {
    SCOPED_TRACE(button);
    // Clearing before each press makes the size check below prove that each press opens exactly
    // one page.
    opener_->opened.clear();
    click(button);
    drainLayout();
    ASSERT_EQ(opener_->opened.size(), 1U);
    EXPECT_EQ(opener_->opened.front(), page);
    EXPECT_NE(named("login-email"), nullptr) << "the screen stays";
  }

  // The address field shows its example, word for word, while it is empty.
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(named("login-email"))),
               "nombre@tudespacho.es");
  // The fields are filled directly rather than typed; the bus test covers typing from the
  // keyboard.
  gtk_editable_set_text(GTK_EDITABLE(named("login-email")), std::string(demo::demoEmail).c_str());
  gtk_editable_set_text(GTK_EDITABLE(named("login-password")), std::string(demo::password).c_str());
  drainLayout();
  click("login-sign-in");
  ASSERT_TRUE(waitFor("login-code"));
  // The sign-in keeps busy set until it returns. Checking earlier could catch the credentials
  // still mapped.
  ASSERT_TRUE(iterateUntil([&] { return !store->busy.get(); }));
  drainLayout();
  // findShown prunes unmapped widgets, so these nulls mean the credentials are no longer shown,
  // not necessarily destroyed.
  EXPECT_EQ(named("login-email"), nullptr);
  EXPECT_EQ(named("login-sign-in"), nullptr);
  EXPECT_TRUE(showsTexts(rootWidget(), {"Introduce el código de tu autenticador.",
                                        "Verificar y continuar", "Cancelar acceso"}));
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(named("login-code"))),
               "Código de seis dígitos");
  // Verify stays disabled until a code is typed, which is why the flow presses Return or types a
  // code first.
  EXPECT_FALSE(gtk_widget_is_sensitive(named("login-verify"))) << "no code typed yet";

  click("login-cancel");
  ASSERT_TRUE(waitFor("login-email"));
  EXPECT_EQ(named("login-code"), nullptr);
  // Cancelling must drop both the pending factor and the sign-in, not just return the screen to
  // the credentials.
  EXPECT_TRUE(iterateUntil([&] { return !store->factorID.get() && !store->signedIn.get(); }));
  EXPECT_TRUE(waitForText("login-subtitle", "Accede con tu cuenta de Quorvel."));
}

// The lock screen's texts; "Desbloquear" with the owner confirmed leads back to the workspace,
// "Volver a iniciar sesión" to the sign-in, signed out.
TEST_F(NativeScreenPathsGuiTest, TheLockScreenShowsItsTextsAndEachButtonLeadsOn) {
  // Uses the second user so that the sign-out at the end of this case leaves the suite's shared
  // sign-in untouched.
  auto store = secondUser();
  ASSERT_TRUE(store->signedIn.get());
  showRoot(store);
  ASSERT_TRUE(waitFor("native-workspace"));
  store->locked = true;
  ASSERT_TRUE(waitFor("lock-screen"));
  EXPECT_TRUE(
      showsTexts(rootWidget(), {"Tu despacho, protegido", "Confirma tu identidad para continuar.",
                                "Desbloquear", "Volver a iniciar sesión"}));
  EXPECT_EQ(named("lock-message"), nullptr);

  // The authenticator is scripted before the press, because the unlock consults it as it runs. The
  // same authenticator serves every store in the suite.
  deviceOwner_->script(platform::DeviceOwnerResult::success());
  click("unlock");
  ASSERT_TRUE(waitFor("native-workspace"));
  EXPECT_FALSE(store->locked.get());

  // Locks again so the second button can be tried from the same screen.
  store->locked = true;
  ASSERT_TRUE(waitFor("lock-screen"));
  click("lock-sign-out");
  ASSERT_TRUE(waitFor("login-screen"));
  EXPECT_FALSE(store->signedIn.get());
}

// Each row of the sidebar opens its own screen under its own title; the firm menu lists the
// user's firms and switches to the one pressed.
TEST_F(NativeScreenPathsGuiTest, TheSidebarAndTheFirmMenuLeadToTheirScreens) {
  showRoot(store_);
  ASSERT_TRUE(waitFor("native-workspace"));
  EXPECT_TRUE(
      showsTexts(rootWidget(), {"Martín & Asociados Abogados", "QUORVEL", "Inicio", "Expedientes",
                                "Clientes", "Contactos", "Tareas", "Plazos", "Agenda", "Documentos",
                                "Plantillas", "Sentencias", "Avisos", "IA jurídica", "Mi cuenta"}));
  struct Case {
    const char* section;
    const char* screen;
  };
  // Inicio comes last, so the loop ends back on today's view.
  const Case cases[] = {
      {"Expedientes", "record-list"}, {"Clientes", "record-list"},   {"Contactos", "record-list"},
      {"Tareas", "record-list"},      {"Plazos", "record-list"},     {"Agenda", "record-list"},
      {"Documentos", "record-list"},  {"Plantillas", "record-list"}, {"Sentencias", "record-list"},
      {"Avisos", "record-list"},      {"IA jurídica", "legal-ai"},   {"Mi cuenta", "account-view"},
      {"Inicio", "today-view"},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.section);
    openSection(step.section);
    ASSERT_TRUE(waitFor(step.screen));
    EXPECT_EQ(navigationTitle(), step.section);
    EXPECT_EQ(named("content-unavailable"), nullptr);
    if (std::string(step.screen) == "record-list") {
      // Loaded without a failure.
      EXPECT_TRUE(iterateUntil([&] { return named("records-loading") == nullptr; }));
      EXPECT_EQ(named("record-list-error"), nullptr);
    }
  }

  GtkWidget* menu = named("firm-menu");
  ASSERT_NE(menu, nullptr);
  struct FirmCase {
    const char* name;
    std::string_view id;
  };
  // Switches away and then back, so the shared store ends on the firm it started with, before
  // TearDown resets it anyway.
  for (const FirmCase& choice : {FirmCase{"Bufete Ortega Legal", demo::firmOrtega},
                                 FirmCase{"Martín & Asociados Abogados", demo::firmMartin}}) {
    SCOPED_TRACE(choice.name);
    gtk_menu_button_popup(GTK_MENU_BUTTON(menu));
    GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu)));
    ASSERT_NE(popover, nullptr);
    // The choices can only be found once the popover is mapped, because findShown skips unmapped
    // subtrees.
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(popover); }));
    std::vector<std::string> names;
    GtkWidget* pressed = nullptr;
    for (GtkWidget* button : allShown(popover, "firm-choice")) {
      names.push_back(firstText(button));
      if (names.back() == choice.name) pressed = button;
    }
    // The menu lists the user's firms in the same order both times, whichever firm is selected.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Martín & Asociados Abogados", "Bufete Ortega Legal"}));
    // If no choice matched, pressed is null, and press's own assertion reports it.
    click(pressed);
    ASSERT_TRUE(iterateUntil([&] { return store_->selectedFirm.get() == firm(choice.id); }));
    EXPECT_TRUE(waitForText("sidebar-title", choice.name));
    // The popover closes by itself after a choice.
    EXPECT_TRUE(iterateUntil([&] { return !gtk_widget_get_mapped(popover); }));
  }
}

// Today: its texts, the header button and the tiles each to its section, the cards holding
// only pending deadlines and open tasks, and a row opening its record.
TEST_F(NativeScreenPathsGuiTest, TodayShowsItsTextsAndEachControlLeadsOn) {
  showRoot(store_);
  ASSERT_TRUE(waitFor("today-card-tasks"));
  EXPECT_TRUE(showsTexts(
      rootWidget(),
      {"TU DESPACHO, CONECTADO", "Tu día, bajo control.", "Abrir mis expedientes",
       "Próximos vencimientos",
       "Fechas registradas por el despacho. El cómputo jurídico requiere revisión profesional.",
       "Trabajo pendiente", "Las tareas abiertas de tu despacho.",
       "El inicio muestra hasta 200 registros por sección. Abre Tareas o Plazos para cargar "
       "más."}));
  EXPECT_EQ(firstText(named("today-firm")), "Martín & Asociados Abogados");
  for (const char* tile : {"Tareas", "IA jurídica", "Sentencias"}) {
    // Tiles are named "today-tile-" followed by their section title, and each tile shows that
    // title as its first label.
    EXPECT_EQ(firstText(named(std::string("today-tile-") + tile)), tile);
  }

  struct Case {
    std::string button;
    const char* section;
    const char* screen;
  };
  const Case cases[] = {
      {"today-open-matters", "Expedientes", "record-list"},
      {"today-tile-Tareas", "Tareas", "record-list"},
      {"today-tile-IA jurídica", "IA jurídica", "legal-ai"},
      {"today-tile-Sentencias", "Sentencias", "record-list"},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.button);
    // Each iteration returns to Inicio first, so the next button is looked up on a rebuilt today
    // view.
    ASSERT_TRUE(waitFor("today-card-tasks"));
    click(step.button);
    ASSERT_TRUE(waitFor(step.screen));
    EXPECT_EQ(selectedSection(), step.section);
    EXPECT_EQ(navigationTitle(), step.section);
    openSection("Inicio");
  }

  // The cards: what the firm has pending, the first eight, titled as the records are.
  ASSERT_TRUE(waitFor("today-card-tasks"));
  ASSERT_TRUE(iterateUntil([&] { return named("today-loading") == nullptr; }));
  struct Card {
    const char* name;
    const char* table;
    std::function<bool(const store::LegalRecord&)> pending;
  };
  // The rule for pending differs by card. A deadline is pending only while PENDING. A task is open
  // unless DONE or CANCELLED.
  const Card cards[] = {
      {"today-card-deadlines", "deadlines",
       [](const store::LegalRecord& row) { return row.status == "PENDING"; }},
      {"today-card-tasks", "tasks",
       [](const store::LegalRecord& row) {
         return row.status != "DONE" && row.status != "CANCELLED";
       }},
  };
  for (const auto& card : cards) {
    SCOPED_TRACE(card.name);
    // Records can share a title, so a title counts as pending if any record with that title is
    // pending.
    std::map<std::string, bool> titles;  // title -> pending
    std::size_t pendingCount = 0;
    // Counts pending records within the first page only.
    for (const auto& row : firstPage(*store_, card.table)) {
      ASSERT_TRUE(row.title);
      titles[*row.title] = titles[*row.title] || card.pending(row);
      if (card.pending(row)) ++pendingCount;
    }
    ASSERT_GT(pendingCount, 0U);
    const auto rows = allShown(named(card.name), "today-row");
    // The card shows at most eight rows. For example, 15 pending tasks give 8 rows, and 3 give 3.
    EXPECT_EQ(rows.size(), std::min<std::size_t>(pendingCount, 8));
    for (GtkWidget* row : rows) {
      const auto title = firstText(row);
      ASSERT_TRUE(titles.contains(title)) << "«" << title << "» is no record of " << card.table;
      EXPECT_TRUE(titles[title]) << "«" << title << "» is not pending";
    }
  }

  // The row's title is read before the press, since the press replaces the view.
  auto rows = allShown(named("today-card-tasks"), "today-row");
  ASSERT_FALSE(rows.empty());
  const auto title = firstText(rows.front());
  click(rows.front());
  ASSERT_TRUE(waitFor("record-detail"));
  EXPECT_EQ(firstText(named("record-title")), title);
  EXPECT_EQ(navigationTitle(), title);
}

// A record list shows the records of its own table, each row by its title and then its number,
// status and date; a row opens that record.
TEST_F(NativeScreenPathsGuiTest, ARecordListShowsItsTablesRecordsByTheirFields) {
  showRoot(store_);
  ASSERT_TRUE(waitFor("native-workspace"));
  struct Case {
    const char* section;
    const char* table;
  };
  for (const Case& list : {Case{"Tareas", "tasks"}, Case{"Contactos", "firm_contacts"},
                           Case{"Expedientes", "matters"}}) {
    SCOPED_TRACE(list.section);
    openSection(list.section);
    ASSERT_TRUE(waitFor("record-list"));
    const auto records = firstPage(*store_, list.table);
    ASSERT_FALSE(records.empty());
    // With no filter, loaded and matching are the same number. For 12 records, the line reads "12
    // registros cargados · 12 coincidencias".
    const auto count = std::to_string(records.size());
    ASSERT_TRUE(
        waitForText("record-count", count + " registros cargados · " + count + " coincidencias"));
    const auto rows = allShown(named("record-rows"), "record-row");
    // Rows and records are compared by position, so the list must keep the store's order.
    ASSERT_EQ(rows.size(), records.size());
    // Only the first twelve rows have their texts checked, which keeps long tables fast.
    for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 12); ++i) {
      SCOPED_TRACE(i);
      const auto& record = records[i];
      const auto texts = shownTexts(rows[i]);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts[0], titleOf(record));
      const auto subtitle = record.subtitle();
      // The subtitle, built from number, status and date, is the second label only when the record
      // has one; otherwise only the title is required.
      if (!subtitle.empty()) {
        ASSERT_GE(texts.size(), 2U);
        EXPECT_EQ(texts[1], subtitle);
      }
      // A non-empty description must be the row's last label.
      if (record.description && !record.description->empty()) {
        EXPECT_EQ(texts.back(), *record.description);
      }
    }
    // The third row opens the third record.
    GtkWidget* rowsBox = named("record-rows");
    // Index 2 is the third row, so each table checked needs at least three records.
    GtkListBoxRow* third = gtk_list_box_get_row_at_index(GTK_LIST_BOX(rowsBox), 2);
    ASSERT_NE(third, nullptr);
    // This activates the row as a click or Return would, by emitting the list box's row-activated
    // signal with the row.
    g_signal_emit_by_name(rowsBox, "row-activated", third);
    ASSERT_TRUE(waitFor("record-detail"));
    EXPECT_EQ(firstText(named("record-title")), firstText(GTK_WIDGET(third)));
    click("navigation-back");
    ASSERT_TRUE(waitFor("record-list"));
  }
}

// The new task's sheet: its texts, and "Cancelar" leaving without saving anything.
TEST_F(NativeScreenPathsGuiTest, TheNewTaskSheetShowsItsTextsAndCancelSavesNothing) {
  showRoot(store_);
  ASSERT_TRUE(waitFor("native-workspace"));
  openSection("Tareas");
  // The first page holds 200 tasks, and the whole task table is larger.
  ASSERT_TRUE(waitForText("record-count", "200 registros cargados · 200 coincidencias"));
  EXPECT_TRUE(showsTexts(named("record-list"), {"Nueva tarea", "Cargar más registros"}));
  click("new-task");
  GtkWidget* sheet = nullptr;
  // The sheet is its own toplevel, outside the root view, so it is looked up among the process's
  // windows.
  ASSERT_TRUE(iterateUntil([&] { return (sheet = shownWindow("new-task-sheet")) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(sheet)), "Nueva tarea");
  EXPECT_TRUE(
      showsTexts(sheet, {"Cancelar", "Guardar", "Tarea", "Qué hay que hacer", "Añadir fecha",
                         "La fecha organiza el trabajo. No calcula ni confirma un plazo "
                         "procesal."}));
  EXPECT_EQ(findShown(sheet, "new-task-error"), nullptr);
  GtkWidget* title = findShown(sheet, "new-task-title");
  ASSERT_NE(title, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(title), "Una tarea que nunca se guarda");
  drainLayout();
  click(findShown(sheet, "new-task-cancel"));
  ASSERT_TRUE(iterateUntil([&] { return shownWindow("new-task-sheet") == nullptr; }));
  drainLayout();
  // Loading the next page gives the table's full count. A task saved by Cancelar would have raised
  // it past 230.
  click("load-more");
  ASSERT_TRUE(waitForText("record-count", "230 registros cargados · 230 coincidencias"));
}

// The account: its texts, each link to its page, "Eliminar mi cuenta" to the account's own
// management, the picker to the firm picked and "Bloquear ahora" to the lock screen.
TEST_F(NativeScreenPathsGuiTest, TheAccountShowsItsTextsAndEachControlLeadsOn) {
  showRoot(store_);
  ASSERT_TRUE(waitFor("native-workspace"));
  openSection("Mi cuenta");
  ASSERT_TRUE(waitFor("account-view"));
  EXPECT_TRUE(showsTexts(
      named("account-view"),
      {"Despacho", "Despacho activo",
       "Los permisos y documentos son los mismos que en Quorvel web.", "Seguridad",
       "Sesión protegida en el llavero de este dispositivo", "Bloqueo al volver tras un minuto",
       "Bloquear ahora",
       "El cifrado del dispositivo no convierte el servicio en cifrado de extremo a extremo. La IA "
       "recibe el contenido que autorices.",
       "Ayuda y datos", "Guía oficial", "Política de privacidad", "Abrir mi despacho en la web",
       "Para consultas sobre tu cuenta o derechos de datos: privacidad@quorvel.es.",
       "Cerrar sesión", "Tu cuenta", "Eliminar mi cuenta",
       "Revisa qué se elimina y confirma tu identidad antes de continuar.",
       "Martín & Asociados Abogados"}));

  const std::map<std::string, std::string> links = {
      {"account-help", "https://quorvel.es/ayuda"},
      {"account-privacy", "https://quorvel.es/legal/privacidad"},
      {"account-workspace", server_->origin() + "/"},
  };
  for (const auto& [button, page] : links) {
    SCOPED_TRACE(button);
    opener_->opened.clear();
    click(button);
    drainLayout();
    ASSERT_EQ(opener_->opened.size(), 1U);
    EXPECT_EQ(opener_->opened.front(), page);
  }
  EXPECT_EQ(manageAccountCalls_, 0);
  // Account deletion goes through the manage-account callback, not the opener.
  click("account-delete");
  drainLayout();
  EXPECT_EQ(manageAccountCalls_, 1);
  // The one page left is the workspace link from the loop's last press, so the delete button
  // opened nothing more.
  EXPECT_EQ(opener_->opened.size(), 1U) << "the account's management opens no other page";

  GtkWidget* picker = named("account-firm-picker");
  ASSERT_NE(picker, nullptr);
  // Index 1 is the second firm, in the same order the firm menu showed.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), 1);
  ASSERT_TRUE(iterateUntil([&] { return store_->selectedFirm.get() == firm(demo::firmOrtega); }));
  EXPECT_TRUE(waitForText("sidebar-title", "Bufete Ortega Legal"));
  // The account stays where the user is.
  EXPECT_EQ(selectedSection(), "Mi cuenta");
  // Switches back before locking, so the lock case runs on the usual firm.
  store_->selectedFirm = firm(demo::firmMartin);

  ASSERT_TRUE(waitFor("account-lock-now"));
  click("account-lock-now");
  ASSERT_TRUE(waitFor("lock-screen"));
  // TearDown unlocks the shared store again.
  EXPECT_TRUE(store_->locked.get());
}

// The legal AI: its texts; a failed answer shows its sentence and offers to retry or discard;
// discarding and starting a new conversation each ask first, and only "Empezar otra
// conversación" clears the view.
TEST_F(NativeScreenPathsGuiTest, TheLegalAiShowsItsFailureAndAsksBeforeANewConversation) {
  showRoot(store_);
  ASSERT_TRUE(waitFor("native-workspace"));
  openSection("IA jurídica");
  ASSERT_TRUE(waitFor("legal-ai"));
  // The status names the available queries only once the quota has loaded. Sending earlier could
  // meet a disabled send button.
  ASSERT_TRUE(iterateUntil([&] {
    return firstText(named("ai-status")).find("consultas disponibles") != std::string::npos;
  }));
  EXPECT_TRUE(showsTexts(
      named("legal-ai"),
      {"Conversación jurídica", "Una pregunta. Un análisis con contexto.",
       "Tú revisas y decides. Las respuestas son propuestas para revisión profesional.",
       "Enfoque de la respuesta", "Análisis jurídico", "Documento de contexto · opcional",
       "Tu consulta jurídica",
       "He revisado el mensaje y el contexto y autorizo su envío a la IA configurada. Cada "
       "consulta iniciada consume un uso del cupo.",
       "Enviar consulta", "Método jurídico y privacidad"}));
  EXPECT_EQ(named("ai-error"), nullptr);
  EXPECT_EQ(named("ai-pending"), nullptr);

  // The ASSERT inside this lambda returns from the lambda only, so a missing question field makes
  // the send below fail instead.
  auto ask = [&] {
    GtkWidget* question = named("ai-question");
    ASSERT_NE(question, nullptr);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(question)),
                             "¿Qué plazo hay para contestar a una demanda de juicio verbal?", -1);
    // Sending needs the consent box ticked, and the layout is drained so the send button can
    // become enabled.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(named("ai-consent")), TRUE);
    drainLayout();
    click("ai-send");
  };
  server_->server().failNextAiCalls(1, 500, "servicio caído");
  ask();
  ASSERT_TRUE(waitFor("ai-error"));
  ASSERT_TRUE(iterateUntil([&] { return named("ai-pending") != nullptr; }));
  // The failure line shows the server's message word for word.
  EXPECT_EQ(firstText(named("ai-error")), "servicio caído");
  EXPECT_TRUE(showsTexts(named("ai-pending"),
                         {"La respuesta no quedó confirmada. El reintento consulta la misma "
                          "solicitud para evitar repetir consumo. Una nueva conversación puede "
                          "consumir otra consulta.",
                          "Descartar solicitud pendiente"}));
  // While a request is pending, the send button offers to retry instead of sending anew.
  EXPECT_TRUE(showsTexts(named("ai-send"), {"Reintentar confirmación"}));

  auto confirmation = [] { return shownWindow("ai-reset-confirmation"); };
  auto answer = [&](int response) {
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(iterateUntil([&] { return (dialog = confirmation()) != nullptr; }));
    gchar* text = nullptr;
    // The dialog's "text" property comes back as a newly allocated copy, which is freed below.
    g_object_get(dialog, "text", &text, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "¿Empezar otra conversación? Exporta primero si necesitas conservar esta vista. "
                 "La solicitud pendiente puede haber consumido cuota.");
    g_free(text);
    EXPECT_TRUE(showsTexts(dialog, {"Cancelar", "Empezar otra conversación"}));
    // Emits the response as pressing the matching dialog button would.
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(iterateUntil([&] { return confirmation() == nullptr; }));
    drainLayout();
  };

  // Discarding asks first; cancelled, the pending request stays.
  click("ai-discard");
  // Cancelling the discard leaves the pending request and its retry in place.
  answer(GTK_RESPONSE_CANCEL);
  EXPECT_NE(named("ai-pending"), nullptr);

  // The retry sends the same request again and shows the answer.
  click("ai-send");
  ASSERT_TRUE(waitFor("ai-answer"));
  ASSERT_TRUE(iterateUntil([&] { return named("ai-error") == nullptr; }));
  EXPECT_EQ(named("ai-pending"), nullptr);
  EXPECT_TRUE(showsTexts(named("legal-ai"), {"Exportar conversación", "Nueva conversación"}));

  // Offered once the answer's quota has been read again.
  ASSERT_TRUE(iterateUntil([&] {
    GtkWidget* button = named("ai-new-conversation");
    return button && gtk_widget_is_sensitive(button);
  }));
  click("ai-new-conversation");
  answer(GTK_RESPONSE_CANCEL);
  EXPECT_NE(named("ai-answer"), nullptr);
  click("ai-new-conversation");
  // Only accepting the dialog clears the answer; cancelling it just above left the answer shown.
  answer(GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(iterateUntil([&] { return named("ai-answer") == nullptr; }));
}

// The sheet of the options menu holds every screen of the workspace: the record lists, their
// rows and details, and the legal AI.
TEST_F(NativeScreenPathsGuiTest, TheSheetHoldsEveryScreen) {
  // The map uses a transparent comparator, so settings can be looked up by string_view key.
  const core::TableBuildSettings settings(std::map<std::string, std::string, std::less<>>{
      {std::string(core::setting::workspaceOrigin), server_->origin()},
      {std::string(core::setting::makerSite), makerSite},
  });
  workspace::ShellSheets sheets;
  // Fills sheets.nativeScreens with a factory. Calling it with the manage-account callback builds
  // the screens, over the shared store.
  addNativeScreens(sheets, settings, store_, opener_);
  ASSERT_TRUE(sheets.nativeScreens);
  auto screens = sheets.nativeScreens([this] { ++manageAccountCalls_; });
  ASSERT_NE(screens, nullptr);
  window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(screens->gobj()), 1180, 800);
  auto* root = GTK_WIDGET(screens->gobj());
  auto shown = [&](const std::string& name) { return findShown(root, name); };
  ASSERT_TRUE(iterateUntil([&] { return shown("today-card-tasks") != nullptr; }));
  ASSERT_TRUE(iterateUntil([&] { return shown("today-row") != nullptr; }));
  // Rows drawn as the record lists draw theirs, and opening their record.
  EXPECT_NE(findShown(shown("today-row"), "record-row"), nullptr);
  EXPECT_TRUE(gtk_widget_is_sensitive(shown("today-row")));

  for (const auto& [section, screen] : std::vector<std::pair<std::string, std::string>>{
           {"Tareas", "record-list"}, {"IA jurídica", "legal-ai"}}) {
    SCOPED_TRACE(section);
    GtkWidget* row = shown("section-" + section);
    ASSERT_NE(row, nullptr);
    // Selects the sidebar row as openSection does, but within the sheet's own tree.
    gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
    EXPECT_TRUE(iterateUntil([&] { return shown(screen) != nullptr; }));
    EXPECT_EQ(shown("content-unavailable"), nullptr);
  }
  // The window goes before the screens whose widget it holds, in the same order as TearDown.
  window_.reset();
  screens.reset();
}

// With the server gone, each screen says what failed where the user looks: the list above its
// rows, the new task's sheet under its form, today with a retry, the legal AI under its form.
TEST(NativeScreenFailuresGuiTest, WithTheServerGoneEachScreenShowsItsFailure) {
  // A standalone case with its own server, because it destroys that server partway through and
  // must not touch the suite's shared one.
  QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
  quorvel::testing::startGtk();
  const int criticals = quorvel::testing::loggedCriticals();
  auto server = std::make_unique<quorvel::testing::StandinServer>();
  auto store = quorvel::testing::makeStandinStore(
      *server, std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>());
  // Here the sign-in results are asserted, since no SetUp guards this store.
  ASSERT_TRUE(runTask(store->signIn(std::string(demo::demoEmail), std::string(demo::password))));
  ASSERT_TRUE(runTask(store->verifyCode(quorvel::testing::demoCodeNow())));
  ASSERT_TRUE(store->signedIn.get());
  {
    // The workspace view is built directly, without a root view, and gets an empty contact
    // address.
    WorkspaceView view(
        store, [] {},
        ScreenEnvironment{defaultSectionScreens(), SiteLinks{server->origin(), makerSite, ""},
                          std::make_shared<RecordingOpener>()});
    quorvel::testing::ShownWindow window(GTK_WIDGET(view.gobj()), 1180, 800);
    GtkWidget* root = GTK_WIDGET(view.gobj());
    auto shown = [&](const std::string& name) { return findShown(root, name); };
    // Sets the model's section directly instead of going through the sidebar, then lets the
    // screens follow.
    auto open = [&](store::WorkspaceSection section) {
      view.model().section = section;
      drainLayout();
    };

    // This list loads while the server is still up, so the sheet can be opened from it.
    open(store::WorkspaceSection::tasks);
    ASSERT_TRUE(iterateUntil([&] {
      return firstText(shown("record-count")) == "200 registros cargados · 200 coincidencias";
    }));
    EXPECT_EQ(shown("record-list-error"), nullptr);
    press(shown("new-task"));
    GtkWidget* sheet = nullptr;
    ASSERT_TRUE(iterateUntil([&] { return (sheet = shownWindow("new-task-sheet")) != nullptr; }));
    GtkWidget* title = findShown(sheet, "new-task-title");
    ASSERT_NE(title, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(title), "Revisar la demanda de Quintanilla");
    drainLayout();

    server.reset();

    press(findShown(sheet, "new-task-save"));
    ASSERT_TRUE(iterateUntil([&] { return findShown(sheet, "new-task-error") != nullptr; }));
    EXPECT_EQ(
        firstText(findShown(sheet, "new-task-error")),
        "No se pudo confirmar el guardado. Actualiza las tareas antes de volver a intentarlo.");
    // After a failed save, the sheet keeps the typed task rather than closing.
    EXPECT_TRUE(gtk_widget_get_visible(sheet)) << "the typed task stays";
    // Cancel is disabled while the save runs. The wait lets it come back before the sheet is
    // closed.
    ASSERT_TRUE(
        iterateUntil([&] { return gtk_widget_is_sensitive(findShown(sheet, "new-task-cancel")); }));
    press(findShown(sheet, "new-task-cancel"));
    ASSERT_TRUE(iterateUntil([&] { return shownWindow("new-task-sheet") == nullptr; }));

    // Shown again, the list loads again and fails.
    open(store::WorkspaceSection::clients);
    ASSERT_TRUE(iterateUntil([&] { return shown("record-list-error") != nullptr; }));
    EXPECT_EQ(firstText(shown("record-list-error")),
              "No se pudieron cargar los registros. Comprueba la conexión y tus permisos.");

    open(store::WorkspaceSection::today);
    ASSERT_TRUE(iterateUntil([&] { return shown("today-error") != nullptr; }));
    EXPECT_EQ(firstText(shown("today-error")),
              "No se pudo actualizar el inicio. Comprueba tu conexión.");
    EXPECT_TRUE(showsTexts(shown("today-view"), {"Volver a intentar"}));
    // Retrying with the server gone fails again and shows the same line.
    press(shown("today-retry"));
    ASSERT_TRUE(iterateUntil([&] { return shown("today-error") != nullptr; }));

    open(store::WorkspaceSection::ai);
    ASSERT_TRUE(iterateUntil([&] { return shown("ai-error") != nullptr; }));
    EXPECT_EQ(firstText(shown("ai-error")),
              "No se pudo consultar la IA. Comprueba tu conexión o su configuración en la web.");
  }
  // The view and window closed with the block above. Draining lets their destruction run before
  // GLib's criticals are counted.
  quorvel::testing::drainMainLoop();
  EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals) << "GLib logged a critical";
}

}  // namespace
}  // namespace quorvel::app
