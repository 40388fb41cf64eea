// The window's shell view over a scripted window model, without a web engine: what it shows over
// the protection, the opening panel leaving, and which answer an alert gives to Return.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "gui/gui_support.h"
#include "test_environment.h"
#include "workspace/gtk/opening_panel_view.h"
#include "workspace/gtk/shell_alert_window.h"
#include "workspace/gtk/workspace_shell_view.h"
#include "workspace/window_fixture.h"

namespace quorvel::workspace::shell_guards {
namespace {

using quorvel::testing::iterateUntil;
using testing::Answer;
using testing::WindowFixture;

bool holdsOpeningPanel(Gtk::Widget& root) {
  if (dynamic_cast<OpeningPanelView*>(&root)) return true;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (holdsOpeningPanel(*child)) return true;
  }
  return false;
}

class ShellViewGuardsGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (quorvel::testing::hasDisplay()) quorvel::testing::startGtk();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    criticals_ = quorvel::testing::loggedCriticals();
  }

  void TearDown() override {
    view_.reset();
    shell_.reset();
    if (window_) {
      window_->destroy();
      window_.reset();
    }
    quorvel::testing::drainMainLoop();
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals_) << "GLib logged a critical";
    }
  }

  // The shell view of an open, signed-in window.
  FullWorkspaceModel& open(ShellSheets sheets = {}) {
    auto& model = fx_.open();
    shell_ =
        std::make_unique<WorkspaceShell>(model, nullptr, ShellCommands{}, ShellServices{}, nullptr);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(900, 700);
    view_ = std::make_unique<WorkspaceShellView>(*window_, *shell_, std::move(sheets), nullptr);
    window_->present();
    EXPECT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
    return model;
  }

  // What the view does for a change of the model: it follows on the loop's next turns and on the
  // window's next frame; then the view is as the model says.
  void drain() {
    quorvel::testing::drainMainLoop();
    EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(window_->gobj())));
    quorvel::testing::drainMainLoop();
  }

  WindowFixture fx_;
  std::unique_ptr<WorkspaceShell> shell_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<WorkspaceShellView> view_;
  int criticals_ = 0;
};

// A message of the workspace never shows over the protection: it goes when the window locks or
// is shielded, and comes back when the workspace shows again; one that arrives meanwhile waits.
TEST_F(ShellViewGuardsGuiTest, AMessageWaitsBehindTheLockAndTheShield) {
  auto& model = open();
  model.opening = false;
  const std::string text = "No se pudo cargar el despacho. Comprueba la conexión.";
  struct Cover {
    const char* name;
    std::function<void()> raise;
    std::function<void()> lower;
  };
  const Cover covers[] = {
      {"locked", [&] { fx_.lockCommand(); },
       [&] {
         fx_.pressUnlock();
         fx_.answerOwner(Answer::yes);
       }},
      {"shielded", [&] { model.sceneBecameInactive(); }, [&] { model.sceneBecameActive(); }},
  };
  for (const auto& cover : covers) {
    SCOPED_TRACE(cover.name);
    // Shown first, then covered.
    model.message = text;
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() != nullptr; }));
    EXPECT_EQ(view_->messageAlert()->body(), text);
    cover.raise();
    drain();
    EXPECT_EQ(view_->messageAlert(), nullptr) << "a message over the protection";
    cover.lower();
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() != nullptr; }))
        << "the message comes back with the workspace";
    ASSERT_TRUE(view_->messageAlert()->press("Aceptar"));
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() == nullptr; }));
    EXPECT_EQ(model.message.get(), "");

    // Arriving while covered.
    cover.raise();
    drain();
    model.message = text;
    drain();
    EXPECT_EQ(view_->messageAlert(), nullptr) << "a message over the protection";
    cover.lower();
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() != nullptr; }));
    ASSERT_TRUE(view_->messageAlert()->press("Aceptar"));
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() == nullptr; }));
  }
}

// The opening panel covers the workspace while it opens and leaves the window once it has.
TEST_F(ShellViewGuardsGuiTest, TheOpeningPanelLeavesOnceTheWorkspaceHasOpened) {
  auto& model = open();
  model.opening = true;
  drain();
  ASSERT_NE(view_->openingPanel(), nullptr);
  EXPECT_TRUE(holdsOpeningPanel(*window_));
  model.opening = false;
  drain();
  EXPECT_EQ(view_->openingPanel(), nullptr);
  EXPECT_FALSE(holdsOpeningPanel(*window_)) << "the panel stays in the window";
  // What lies at the window's centre is the workspace, not a panel.
  auto* picked = window_->pick(450, 350);
  for (auto* at = picked; at; at = at->get_parent()) {
    EXPECT_EQ(dynamic_cast<OpeningPanelView*>(at), nullptr);
  }
}

GtkWidget* namedWidget(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (auto* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto* found = namedWidget(child, name)) return found;
  }
  return nullptr;
}

// A failed unlock from the keyboard: once its alert is answered, the keyboard is back on
// "Desbloquear despacho", where Return tries again (not on "Volver a conectarme", where it would
// start the forget question).
TEST_F(ShellViewGuardsGuiTest, AFailedUnlockGivesTheKeyboardBackToUnlock) {
  auto& model = open();
  model.opening = false;
  fx_.lockCommand();
  GtkWidget* unlock = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    unlock = namedWidget(GTK_WIDGET(window_->gobj()), "workspace-unlock");
    return unlock != nullptr;
  }));
  const auto focus = [&] { return gtk_root_get_focus(GTK_ROOT(window_->gobj())); };
  ASSERT_TRUE(quorvel::testing::focusWindow(window_->gobj()));
  ASSERT_EQ(focus(), unlock);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    quorvel::testing::pressKeys("Return");
    // The window's tasks run on the fixture's executor.
    ASSERT_TRUE(iterateUntil(
        [&] {
          fx_.h.executor->runUntilIdle();
          return fx_.owner.answers.waiting() == 1;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(fx_.owner.asked, attempt);
    fx_.answerOwner(Answer::fails);
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() != nullptr; }));
    EXPECT_EQ(view_->messageAlert()->body(),
              "No se pudo desbloquear. Vuelve a confirmar tu identidad para continuar.");
    ASSERT_TRUE(quorvel::testing::focusWindow(view_->messageAlert()->gobj()));
    quorvel::testing::pressKeys("Return");
    ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() == nullptr; }));
    ASSERT_TRUE(quorvel::testing::focusWindow(window_->gobj()));
    EXPECT_TRUE(iterateUntil([&] { return focus() == unlock; }));
    EXPECT_EQ(focus(), unlock) << (focus() ? gtk_widget_get_name(focus()) : "nothing");
    EXPECT_FALSE(shell_->confirmForget.get());
  }
}

// The shown label under `root` whose text begins with `start`.
std::string shownText(GtkWidget* root, const std::string& start) {
  if (!gtk_widget_get_mapped(root)) return {};
  if (GTK_IS_LABEL(root)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(root));
    if (text.rfind(start, 0) == 0) return text;
  }
  for (auto* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto text = shownText(child, start); !text.empty()) return text;
  }
  return {};
}

// The lock offers the fingerprint only while the computer has a fingerprint reader, asked each
// time it locks.
TEST_F(ShellViewGuardsGuiTest, TheLockOffersTheFingerprintOnlyWithAReader) {
  bool reader = false;
  fx_.h.findFingerprintReader = [&]() -> core::Task<bool> { co_return reader; };
  auto& model = open();
  model.opening = false;
  for (const bool plugged : {false, true, false}) {
    SCOPED_TRACE(plugged ? "a reader" : "no reader");
    reader = plugged;
    fx_.lockCommand();
    std::string hint;
    EXPECT_TRUE(iterateUntil(
        [&] {
          fx_.h.executor->runUntilIdle();
          hint = shownText(GTK_WIDGET(window_->gobj()), "Usa ");
          return hint == (plugged ? "Usa la huella dactilar o la contraseña de tu equipo."
                                  : "Usa la contraseña de tu equipo.");
        },
        std::chrono::seconds(10)))
        << hint;
    fx_.pressUnlock();
    fx_.answerOwner(Answer::yes);
    ASSERT_FALSE(model.locked.get());
  }
}

// Return answers an alert with its suggested choice, from the buttons and from its text field;
// without a suggested choice nothing is pressed for the user but the focused button.
TEST_F(ShellViewGuardsGuiTest, ReturnAnswersAnAlertWithItsSuggestedChoice) {
  window_ = std::make_unique<Gtk::Window>();
  window_->set_default_size(600, 400);
  window_->present();
  ASSERT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
  struct Case {
    const char* name;
    std::optional<std::string> placeholder;
  };
  for (const Case& c : {Case{"buttons", std::nullopt}, Case{"text field", "Respuesta"}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> answers;
    auto alert = std::make_unique<ShellAlert>(
        *window_, "Mensaje del despacho", "¿Guardar el escrito?",
        std::vector<ShellAlert::Choice>{{"Cancelar", false, false, true},
                                        {"Aceptar", false, true, false}},
        c.placeholder, [&](int index) { answers.push_back(index); });
    alert->present();
    ASSERT_TRUE(quorvel::testing::focusWindow(alert->gobj()));
    // The keyboard starts on the answer: the text field, else the suggested button.
    auto* focus = alert->get_focus();
    ASSERT_NE(focus, nullptr);
    if (c.placeholder) {
      EXPECT_TRUE(focus == alert->entry() || focus->is_ancestor(*alert->entry()));
    } else {
      EXPECT_EQ(focus, alert->button("Aceptar"));
    }
    quorvel::testing::pressKeys("Return");
    ASSERT_TRUE(iterateUntil([&] { return !answers.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(answers, std::vector<int>{1});
    alert.reset();
    quorvel::testing::drainMainLoop();
  }
}

// The page's prompt through the shell: the field shows the placeholder "Respuesta" word for word
// and opens with the page's default answer, selected whole so that typing replaces it; the page's
// message, selectable, has nothing selected. The message alert's text is not selected either.
TEST_F(ShellViewGuardsGuiTest, APromptOpensWithItsAnswerSelectedAndItsMessageNot) {
  auto& model = open();
  model.opening = false;
  std::vector<std::optional<std::string>> answers;
  model.scriptDialog = WorkspaceScriptDialog{
      core::Uuid::random(), "¿Número del expediente?", WorkspaceScriptDialog::Kind::input,
      "2024/117", [&](std::optional<std::string> answer) { answers.push_back(answer); }};
  ASSERT_TRUE(iterateUntil([&] { return view_->dialogAlert() != nullptr; }));
  auto* alert = view_->dialogAlert();
  ASSERT_TRUE(quorvel::testing::focusWindow(alert->gobj()));
  drain();
  auto* entry = alert->entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->get_placeholder_text(), "Respuesta");
  EXPECT_EQ(entry->get_text(), "2024/117");
  auto* focus = alert->get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == entry || focus->is_ancestor(*entry));
  int start = 0;
  int end = 0;
  ASSERT_TRUE(entry->get_selection_bounds(start, end)) << "nothing selected";
  EXPECT_EQ(std::pair(start, end), std::pair(0, 8));
  const auto selectedLabels = [](Gtk::Widget& root) {
    int selected = 0;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& at) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&at)) {
        int from = 0;
        int to = 0;
        if (label->get_selection_bounds(from, to)) ++selected;
      }
      for (auto* child = at.get_first_child(); child; child = child->get_next_sibling()) {
        walk(*child);
      }
    };
    walk(root);
    return selected;
  };
  EXPECT_EQ(selectedLabels(*alert), 0);
  // Typing replaces the default answer.
  quorvel::testing::pressKeys("9");
  quorvel::testing::pressKeys("Return");
  ASSERT_TRUE(iterateUntil([&] { return !answers.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::string("9")}));

  model.message = std::string("No se pudo guardar el escrito.");
  ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() != nullptr; }));
  ASSERT_TRUE(quorvel::testing::focusWindow(view_->messageAlert()->gobj()));
  EXPECT_EQ(selectedLabels(*view_->messageAlert()), 0);
  ASSERT_TRUE(view_->messageAlert()->press("Aceptar"));
}

// The opening panel's bar and percentage follow the load as it goes, in the same panel.
TEST_F(ShellViewGuardsGuiTest, TheOpeningPanelFollowsTheLoad) {
  auto& model = open();
  model.loadingProgress = 0.0;
  model.opening = true;
  ASSERT_TRUE(iterateUntil([&] { return view_->openingPanel() != nullptr; }));
  auto* panel = view_->openingPanel();
  struct Step {
    double progress;
    const char* digits;  // the percentage's number, whatever the locale puts around it
  };
  for (const Step step : {Step{0.1, "10"}, Step{0.45, "45"}, Step{0.9, "90"}, Step{1.0, "100"}}) {
    SCOPED_TRACE(step.digits);
    model.loadingProgress = step.progress;
    drain();
    ASSERT_EQ(view_->openingPanel(), panel) << "a new panel for each step";
    EXPECT_DOUBLE_EQ(panel->shownProgress(), step.progress);
    const std::string shown = panel->percentage();
    EXPECT_EQ(shown.substr(0, shown.find_first_not_of("0123456789")), step.digits) << shown;
    EXPECT_NE(shown.find('%'), std::string::npos) << shown;
  }
}

// Whether a user sees and can use `content`: drawn (mapped, not transparent along the way up)
// and enabled.
bool reachable(Gtk::Widget& content) {
  if (!content.get_mapped() || !content.is_drawable() || !gtk_widget_is_sensitive(content.gobj()))
    return false;
  for (Gtk::Widget* at = &content; at; at = at->get_parent()) {
    if (at->get_opacity() <= 0 || !at->get_can_target()) return false;
  }
  return true;
}

// A scanner sheet already open when the window locks or is shielded: its content is neither shown
// nor usable while the protection covers the window.
TEST_F(ShellViewGuardsGuiTest, AnOpenScannerIsCoveredByTheLockAndTheShield) {
  Gtk::Button* scan = nullptr;
  ShellSheets sheets;
  sheets.scanner =
      [&](NativeScanRequest,
          std::function<void(std::optional<NativeScanResult>)>) -> std::unique_ptr<Gtk::Widget> {
    auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    scan = Gtk::make_managed<Gtk::Button>("Abrir archivo");
    box->append(*scan);
    box->set_size_request(320, 480);
    return box;
  };
  auto& model = open(std::move(sheets));
  model.opening = false;
  struct Cover {
    const char* name;
    std::function<void()> raise;
    std::function<void()> lower;
  };
  const Cover covers[] = {
      {"locked", [&] { fx_.lockCommand(); },
       [&] {
         fx_.pressUnlock();
         fx_.answerOwner(Answer::yes);
       }},
      {"shielded", [&] { model.sceneBecameInactive(); }, [&] { model.sceneBecameActive(); }},
  };
  int request = 0;
  for (const auto& cover : covers) {
    SCOPED_TRACE(cover.name);
    scan = nullptr;
    model.scanRequest = NativeScanRequest{"scan-" + std::to_string(++request), false};
    ASSERT_TRUE(iterateUntil(
        [&] { return view_->sheet(SheetKind::scanner) != nullptr && scan && scan->get_mapped(); }));
    EXPECT_TRUE(reachable(*scan)) << "the open scanner before the cover";
    cover.raise();
    drain();
    if (view_->sheet(SheetKind::scanner) && scan) {
      EXPECT_FALSE(reachable(*scan)) << "the scanner shows over the protection";
    }
    cover.lower();
    drain();
    model.scanRequest = std::nullopt;
    ASSERT_TRUE(iterateUntil([&] { return view_->sheet(SheetKind::scanner) == nullptr; }));
  }
}

}  // namespace
}  // namespace quorvel::workspace::shell_guards
