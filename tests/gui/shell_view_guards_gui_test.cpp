// The window's shell view over a scripted window model, without a web engine: what it shows over
// the protection, the opening panel leaving, and which answer an alert gives to Return.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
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

void drain() {
  iterateUntil([] { return false; }, std::chrono::seconds(1));
}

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
  FullWorkspaceModel& open() {
    auto& model = fx_.open();
    shell_ =
        std::make_unique<WorkspaceShell>(model, nullptr, ShellCommands{}, ShellServices{}, nullptr);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(900, 700);
    view_ = std::make_unique<WorkspaceShellView>(*window_, *shell_, ShellSheets{}, nullptr);
    window_->present();
    EXPECT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
    return model;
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
    drain();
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

}  // namespace
}  // namespace quorvel::workspace::shell_guards
