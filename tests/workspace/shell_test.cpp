/*
 * Tests the workspace shell in two layers. The first is a set of pure functions: which layers a
 * model state shows, widget expiry, progress clamping and locale-aware percentages, and the
 * palette and brand constants. The second drives a WorkspaceShell over the harness's model and
 * checks its ordered step log and its handling of page dialogs, the shield, the lock, session end,
 * scans, exports and notification permission. Tests fill `commands` and `services` before calling
 * make(), because the shell is built with them there. settle() then runs queued work until the
 * executor, the model and the shell all report nothing pending.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "platform/notifications/memory_notification_center.h"
#include "store/widget_connection.h"
#include "window_fixture.h"
#include "workspace/notifications/native_workspace_notifications.h"
#include "workspace/panels/opening_panel.h"
#include "workspace/shell/workspace_shell.h"
#include "workspace_harness.h"

namespace quorvel::workspace {
namespace {

using testing::WorkspaceHarness;

// Pins shellLayersOf for every listed state, with columns in the order given by the Row field
// comments. With nothing set, the web view, reload, options and banner show. Row two adds loading,
// back and forward, and the bar, back and forward layers appear with them. Any row that is locked
// or shielded expects the protection panel and every other layer off, even when opening is also
// set, as in the all-true row.
TEST(ShellLayersTest, FollowTheModelsState) {
  using P = ShellPanel;
  struct Row {
    ShellState state;    // locked, shielded, opening, loading, back, forward
    ShellLayers layers;  // web, panel, bar, back, forward, refresh, options, banner
  };
  const Row rows[] = {
      {{false, false, false, false, false, false},
       {true, P::none, false, false, false, true, true, true}},
      {{false, false, false, true, true, true},
       {true, P::none, true, true, true, true, true, true}},
      // Opening: the panel covers the workspace; navigation and reload stay, the menu does not.
      {{false, false, true, true, true, true},
       {false, P::opening, false, true, true, true, false, false}},
      {{true, false, false, true, true, true},
       {false, P::protection, false, false, false, false, false, false}},
      {{false, true, false, false, true, false},
       {false, P::protection, false, false, false, false, false, false}},
      {{true, true, true, true, true, true},
       {false, P::protection, false, false, false, false, false, false}},
      {{false, true, true, false, false, false},
       {false, P::protection, false, false, false, false, false, false}},
  };
  for (const auto& row : rows) {
    const auto& s = row.state;
    // Streams the six flags as digits, so the second row traces as "000111".
    SCOPED_TRACE(::testing::Message() << s.locked << s.shielded << s.opening << s.loading
                                      << s.canGoBack << s.canGoForward);
    EXPECT_EQ(shellLayersOf(row.state), row.layers);
  }
}

// The expiry must lie strictly after `now`: no connection, an expiry equal to now and one a second
// earlier all count as disconnected.
TEST(ShellLayersTest, WidgetItemOffersDisconnectOnlyBeforeExpiry) {
  const core::Timestamp now{std::chrono::seconds(1'000'000)};
  store::WidgetConnection connection;
  connection.expiresAt = now;
  EXPECT_FALSE(widgetsConnected(std::nullopt, now));
  EXPECT_FALSE(widgetsConnected(connection, now));
  connection.expiresAt = now - std::chrono::seconds(1);
  EXPECT_FALSE(widgetsConnected(connection, now));
  connection.expiresAt = now + std::chrono::seconds(1);
  EXPECT_TRUE(widgetsConnected(connection, now));
}

// shownFraction clamps into [0, 1] and maps NaN and both infinities to 0, so +inf gives 0 while
// 1.7 gives 1. percentText follows ICU's default locale. Spanish puts a no-break space before the
// sign and rounds 0.456 to "46 %", while en_US writes "45%" for 0.454.
TEST(OpeningPanelTest, ShownFractionAndPercentage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double progress;
    double shown;
  };
  for (const auto& row : {Row{nan, 0}, Row{inf, 0}, Row{-inf, 0}, Row{1.7, 1}, Row{-0.3, 0},
                          Row{0.456, 0.456}, Row{1, 1}}) {
    EXPECT_DOUBLE_EQ(shownFraction(row.progress), row.shown) << row.progress;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Kept so the process-wide ICU default is put back at the end and later tests see the locale
  // they started with.
  const auto saved = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("es", "ES"), status);
  EXPECT_EQ(percentText(shownFraction(1.7)), "100\u00a0%");
  EXPECT_EQ(percentText(0.456), "46\u00a0%");
  icu::Locale::setDefault(icu::Locale("en", "US"), status);
  EXPECT_EQ(percentText(0), "0%");
  EXPECT_EQ(percentText(0.454), "45%");
  icu::Locale::setDefault(saved, status);
}

// Exact dark and light values for each palette role; the dark accent has the same components as
// core::brandSand.
TEST(OpeningPanelTest, PaletteColumns) {
  const auto dark = openingPaletteFor(true);
  const auto light = openingPaletteFor(false);
  EXPECT_EQ(dark.backdrop, (PanelColor{0.08, 0.10, 0.14}));
  EXPECT_EQ(light.backdrop, (PanelColor{0.96, 0.97, 0.99}));
  EXPECT_EQ(dark.card, (PanelColor{0.12, 0.15, 0.20}));
  EXPECT_EQ(light.card, (PanelColor{1, 1, 1}));
  EXPECT_EQ(dark.cardBorder, (PanelColor{0.26, 0.31, 0.39}));
  EXPECT_EQ(light.cardBorder, (PanelColor{0.85, 0.89, 0.93}));
  EXPECT_EQ(dark.accent, (PanelColor{0.88, 0.76, 0.52}));
  EXPECT_EQ(light.accent, (PanelColor{0.12, 0.29, 0.43}));
  EXPECT_EQ(dark.text, (PanelColor{0.95, 0.96, 0.98}));
  EXPECT_EQ(light.text, (PanelColor{0.09, 0.18, 0.28}));
  EXPECT_EQ(dark.secondaryText, (PanelColor{0.73, 0.78, 0.85}));
  EXPECT_EQ(light.secondaryText, (PanelColor{0.32, 0.40, 0.49}));
}

// Exact brand colours, and the three brand fonts with their text styles, all at weight 600.
TEST(BrandTest, ColoursAndFonts) {
  EXPECT_EQ(core::brandNavy, (core::BrandColor{0.025, 0.15, 0.25, 1.0}));
  EXPECT_EQ(core::brandGold, (core::BrandColor{0.72, 0.53, 0.19, 1.0}));
  EXPECT_EQ(core::brandInk, (core::BrandColor{0.043, 0.078, 0.149, 1.0}));
  EXPECT_EQ(core::brandSand, (core::BrandColor{0.88, 0.76, 0.52, 1.0}));
  EXPECT_EQ(&core::brandSand, &core::brandSand);
  for (const auto& font : {core::brandLargeTitle, core::brandTitle, core::brandCaption}) {
    EXPECT_EQ(font.weight, 600);
  }
  EXPECT_EQ(core::brandLargeTitle.style, core::TextStyle::largeTitle);
  EXPECT_EQ(core::brandTitle.style, core::TextStyle::title2);
  EXPECT_EQ(core::brandCaption.style, core::TextStyle::caption);
}

// A shell over the harness's model, logging its steps and the commands it calls.
struct ShellFixture : ::testing::Test {
  // Owns the model that SetUp takes from it; `model` points into it for the whole test.
  WorkspaceHarness harness;
  FullWorkspaceModel* model = nullptr;
  std::vector<std::string> steps;
  // Stays null until make(), which is why settle() checks it before asking for pending tasks.
  std::unique_ptr<WorkspaceShell> shell;
  // Filled by each test before make(); an unset command, as in ForgetWithoutTheResetIsDisabled,
  // changes what the shell allows.
  ShellCommands commands;
  ShellServices services;
  // Null unless a derived fixture sets it before make(), as PermissionFixture does.
  NativeWorkspaceNotifications* notifications = nullptr;

  void SetUp() override { model = &harness.make(); }

  // Replaces any earlier shell. Every step the shell reports is appended to `steps`, interleaved
  // with whatever the test's own commands push there.
  WorkspaceShell& make() {
    shell = std::make_unique<WorkspaceShell>(*model, nullptr, commands, services, notifications);
    shell->setStepLog([this](std::string_view step) { steps.emplace_back(step); });
    return *shell;
  }

  // Runs the shell's and the model's work to its end.
  void settle() {
    // A false result means the loop gave up before all three queues emptied, and the assertion
    // fails the test.
    ASSERT_TRUE(harness.executor->runUntil([this] {
      return harness.executor->pendingCount() == 0 && model->pendingTasks() == 0 &&
             (!shell || shell->pendingTasks() == 0);
    }));
  }

  // A page dialog the window shows now; its answers land in `answers`.
  void pageDialog(WorkspaceScriptDialog::Kind kind, std::string defaultText,
                  std::vector<std::optional<std::string>>& answers) {
    // Cleared before presenting so the dialog shows right away; LockRunsItsStepsInOrder sets
    // opening again afterwards.
    model->opening = false;
    // The callback captures `answers` by reference, so the caller's vector must outlive the
    // dialog's answer.
    model->presentScriptDialog(
        "¿Seguro?", kind, defaultText,
        core::OnceCallback<std::optional<std::string>>(
            [&answers](std::optional<std::string> answer) { answers.push_back(answer); },
            std::nullopt));
  }
};

// Lock runs its steps in a fixed order. It disconnects the widgets quietly (announce false), voids
// the pending unlock, locks, clears opening, dismisses transient state and stores the lock.
// Afterwards opening, the scan request and the export are all cleared, while the page dialog is
// held rather than answered.
TEST_F(ShellFixture, LockRunsItsStepsInOrder) {
  commands.disconnectWidgetsLocally = [this](bool announce) {
    steps.push_back(announce ? "announced" : "quiet");
  };
  auto& shell = make();
  std::vector<std::optional<std::string>> answers;
  pageDialog(WorkspaceScriptDialog::Kind::confirm, "", answers);
  model->opening = true;
  model->scanRequest = NativeScanRequest{"5b8f6a8e-3c52-4d2a-9f0e-3b1f7a9c2d10", false};
  model->showExport = true;
  model->exportFile = std::filesystem::path("pdf");
  model->pendingUnlock = PendingUnlock{};

  shell.lock();

  EXPECT_EQ(steps, (std::vector<std::string>{"disconnectWidgetsLocally", "quiet",
                                             "voidPendingUnlock", "locked", "opening",
                                             "dismissTransientState", "storeLocked"}));
  EXPECT_TRUE(model->locked.get());
  EXPECT_FALSE(model->opening.get());
  EXPECT_FALSE(model->pendingUnlock);
  EXPECT_FALSE(model->scanRequest.get());
  EXPECT_FALSE(model->showExport.get());
  EXPECT_FALSE(model->exportFile.get());
  // The page's dialog waits behind the lock, unanswered.
  EXPECT_FALSE(model->scriptDialog.get());
  EXPECT_TRUE(model->heldScriptDialogId());
  EXPECT_TRUE(answers.empty());
  // Cancelling the held dialog finally answers it, with nullopt, exactly once.
  model->cancelScriptDialog();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);
}

// Going to the background closes only the native and appearance sheets and logs
// dismissTransientState and storeLocked. The updates sheet, the forget confirmation and the
// model's message survive, and the model becomes shielded.
TEST_F(ShellFixture, BackgroundClosesTransientSheetsButKeepsUpdatesAndForget) {
  auto& shell = make();
  shell.showNative = true;
  shell.showAppearance = true;
  shell.showUpdates = true;
  shell.confirmForget = true;
  model->message = std::string("Aviso");
  std::vector<std::optional<std::string>> answers;
  pageDialog(WorkspaceScriptDialog::Kind::alert, "", answers);

  shell.scenePhaseChanged(ScenePhase::background);

  EXPECT_EQ(steps, (std::vector<std::string>{"sceneEnteredBackground", "dismissTransientState",
                                             "storeLocked"}));
  EXPECT_FALSE(shell.showNative.get());
  EXPECT_FALSE(shell.showAppearance.get());
  EXPECT_TRUE(shell.showUpdates.get());
  EXPECT_TRUE(shell.confirmForget.get());
  EXPECT_EQ(model->message.get(), "Aviso");
  EXPECT_TRUE(model->shielded.get());
  // The message waits for the shield to lift, and so does the page's dialog, unanswered.
  EXPECT_FALSE(shell.messageShown());
  EXPECT_FALSE(model->scriptDialog.get());
  EXPECT_TRUE(answers.empty());
  // Returning to active brings the held alert back, and accepting it answers with an empty string.
  shell.scenePhaseChanged(ScenePhase::active);
  ASSERT_TRUE(model->scriptDialog.get());
  shell.answerScriptDialog(DialogButton::accept);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::optional<std::string>(""));
}

// What was typed in the page's prompt is still there, and is what "Aceptar" sends, after the
// window was away, in the background or locked; the page's default comes back for a new prompt.
TEST_F(ShellFixture, APromptKeepsWhatWasTypedBehindTheShieldAndTheLock) {
  // One way of leaving the window and the matching way of coming back.
  struct Way {
    std::string name;
    std::function<void(WorkspaceShell&)> away;
    std::function<void(WorkspaceShell&)> back;
  };
  // The lock is lifted by setting model().locked directly rather than through an unlock flow.
  const Way ways[] = {
      {"another window", [](auto& shell) { shell.scenePhaseChanged(ScenePhase::inactive); },
       [](auto& shell) { shell.scenePhaseChanged(ScenePhase::active); }},
      {"the background", [](auto& shell) { shell.scenePhaseChanged(ScenePhase::background); },
       [](auto& shell) { shell.scenePhaseChanged(ScenePhase::active); }},
      {"the lock command", [](auto& shell) { shell.lock(); },
       [](auto& shell) { shell.model().locked = false; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto& shell = make();
    std::vector<std::optional<std::string>> answers;
    pageDialog(WorkspaceScriptDialog::Kind::input, "EXP-2025-001", answers);
    // Kept to prove that what returns is the same dialog, not a new one.
    const auto id = model->scriptDialog.get()->id;
    ASSERT_EQ(shell.promptText.get(), "EXP-2025-001");
    shell.promptText = "MI-TEXTO-123";

    // While away the dialog is hidden, but promptText keeps the user's text rather than falling
    // back to the page default.
    way.away(shell);
    EXPECT_FALSE(model->scriptDialog.get());
    EXPECT_EQ(shell.promptText.get(), "MI-TEXTO-123");
    way.back(shell);
    ASSERT_TRUE(model->scriptDialog.get());
    EXPECT_EQ(model->scriptDialog.get()->id, id);
    EXPECT_EQ(shell.promptText.get(), "MI-TEXTO-123");
    EXPECT_TRUE(answers.empty());

    shell.answerScriptDialog(DialogButton::accept);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::optional<std::string>("MI-TEXTO-123"));
    // Answering clears promptText, and the next prompt starts from its own default,
    // "EXP-2025-002".
    EXPECT_EQ(shell.promptText.get(), "");
    pageDialog(WorkspaceScriptDialog::Kind::input, "EXP-2025-002", answers);
    EXPECT_EQ(shell.promptText.get(), "EXP-2025-002");
    // Closes the second prompt so no dialog is left over for the next way.
    shell.answerScriptDialog(DialogButton::cancel);
    // Written through `this` because the local `shell` reference hides the member; the next
    // iteration's make() then builds a fresh shell.
    this->shell.reset();
  }
}

// A prompt held behind the lock is answered as cancelled when the web session ends meanwhile,
// and what was typed in it goes.
TEST_F(ShellFixture, APromptHeldBehindTheLockIsCancelledWhenTheSessionEnds) {
  // The session ends while the prompt is held behind the lock. After settle() the prompt has been
  // answered with nullopt, it is no longer held and the typed text is gone.
  auto& shell = make();
  std::vector<std::optional<std::string>> answers;
  pageDialog(WorkspaceScriptDialog::Kind::input, "EXP-2025-001", answers);
  shell.promptText = "MI-TEXTO-123";
  shell.lock();
  ASSERT_TRUE(answers.empty());
  model->sessionEndedRevision = model->sessionEndedRevision.get() + 1;
  settle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);
  EXPECT_FALSE(model->heldScriptDialogId());
  EXPECT_EQ(shell.promptText.get(), "");
  // Unlocking afterwards brings back no dialog, since the held one was already answered.
  model->locked = false;
  EXPECT_FALSE(model->scriptDialog.get());
}

// Each phase change logs its own step; only the return to active also calls reapplyAppearance,
// after sceneBecameActive.
TEST_F(ShellFixture, ActivePhaseReappliesTheIconPreset) {
  services.reapplyAppearance = [this] { steps.push_back("reapplied"); };
  auto& shell = make();
  shell.scenePhaseChanged(ScenePhase::inactive);
  shell.scenePhaseChanged(ScenePhase::active);
  EXPECT_EQ(steps, (std::vector<std::string>{"sceneBecameInactive", "sceneBecameActive",
                                             "reapplyAppearance", "reapplied"}));
}

// After settle(), the first display has run, in order: the updates service, restoring the saved
// sign-in, restoring the appearance, then attaching notification handlers. The model is marked
// restored. configureUpdates logs no shell step of its own, so "configured" comes first.
TEST_F(ShellFixture, FirstDisplayRestoresInOrder) {
  services.configureUpdates = [this] { steps.push_back("configured"); };
  services.restoreAppearance = [this] { steps.push_back("appearance"); };
  commands.attachNotificationHandlers = [this] { steps.push_back("attached"); };
  auto& shell = make();
  shell.firstDisplay();
  settle();
  EXPECT_EQ(steps,
            (std::vector<std::string>{"configured", "restoreSavedSignIn", "restoreAppearance",
                                      "appearance", "attachNotificationHandlers", "attached"}));
  EXPECT_TRUE(model->restored);
}

// A session end closes the native screen and logs dismissTransientState, then signOut. The open
// input dialog is answered with nullopt.
TEST_F(ShellFixture, SessionEndClosesNativeScreensAndSignsOut) {
  auto& shell = make();
  shell.showNative = true;
  std::vector<std::optional<std::string>> answers;
  pageDialog(WorkspaceScriptDialog::Kind::input, "x", answers);
  model->sessionEndedRevision = model->sessionEndedRevision.get() + 1;
  settle();
  EXPECT_FALSE(shell.showNative.get());
  EXPECT_EQ(steps, (std::vector<std::string>{"dismissTransientState", "signOut"}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);
}

// confirmForget is cleared at once, while the reset runs as a task only after settle(), and
// signOut is logged before it.
TEST_F(ShellFixture, ForgetSignsOutBeforeTheReset) {
  commands.resetWorkspaceSession = [this]() -> core::Task<void> {
    steps.push_back("reset");
    co_return;
  };
  auto& shell = make();
  shell.confirmForget = true;
  shell.forget();
  EXPECT_FALSE(shell.confirmForget.get());
  settle();
  EXPECT_EQ(steps, (std::vector<std::string>{"signOut", "resetWorkspaceSession", "reset"}));
}

// With no resetWorkspaceSession command the shell reports it cannot forget. Calling forget anyway
// still clears the confirmation but runs nothing.
TEST_F(ShellFixture, ForgetWithoutTheResetIsDisabled) {
  auto& shell = make();
  EXPECT_FALSE(shell.canForget());
  shell.confirmForget = true;
  shell.forget();
  settle();
  EXPECT_FALSE(shell.confirmForget.get());
  EXPECT_TRUE(steps.empty());
}

// An alert always answers with an empty string, even when closed. A confirm answers with an empty
// string only on accept and nullopt otherwise. An input answers with the typed text on accept and
// nullopt otherwise.
TEST_F(ShellFixture, PageDialogAnswers) {
  using Kind = WorkspaceScriptDialog::Kind;
  struct Row {
    Kind kind;
    DialogButton button;
    std::optional<std::string> answer;
  };
  const Row rows[] = {
      {Kind::alert, DialogButton::accept, ""},
      {Kind::alert, DialogButton::closed, ""},
      {Kind::confirm, DialogButton::accept, ""},
      {Kind::confirm, DialogButton::cancel, std::nullopt},
      {Kind::confirm, DialogButton::closed, std::nullopt},
      {Kind::input, DialogButton::accept, "escrito"},
      {Kind::input, DialogButton::cancel, std::nullopt},
      {Kind::input, DialogButton::closed, std::nullopt},
  };
  auto& shell = make();
  for (const auto& row : rows) {
    // Kind times ten plus button gives each row a distinct trace number, provided button values
    // stay below ten.
    SCOPED_TRACE(static_cast<int>(row.kind) * 10 + static_cast<int>(row.button));
    std::vector<std::optional<std::string>> answers;
    pageDialog(row.kind, "x", answers);
    ASSERT_TRUE(model->scriptDialog.get());
    // Only an input prompt seeds promptText with the page default; every other kind leaves it
    // empty.
    EXPECT_EQ(shell.promptText.get(), row.kind == Kind::input ? "x" : "");
    // Set for every kind, to show that only an accepted input sends it.
    shell.promptText = std::string("escrito");
    shell.answerScriptDialog(row.button);
    // Answered once, however often the user presses.
    shell.answerScriptDialog(row.button);
    EXPECT_FALSE(model->scriptDialog.get());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], row.answer);
  }
}

// The first dialog's answer callback presents a second dialog. The shell must keep this new dialog
// and its default "b" rather than clearing state after the first answer.
TEST_F(ShellFixture, AnAnswerThatRaisesANewDialogKeepsIt) {
  auto& shell = make();
  // Shared with the callback: the model answers the second dialog when it goes, after the
  // test's own locals.
  auto second = std::make_shared<std::vector<std::optional<std::string>>>();
  model->opening = false;
  model->presentScriptDialog(
      "primero", WorkspaceScriptDialog::Kind::input, "a",
      core::OnceCallback<std::optional<std::string>>(
          [this, second](std::optional<std::string>) {
            // Runs inside the first answer, while the shell is still handling that answer.
            model->presentScriptDialog(
                "segundo", WorkspaceScriptDialog::Kind::input, "b",
                core::OnceCallback<std::optional<std::string>>(
                    [second](std::optional<std::string> answer) { second->push_back(answer); },
                    std::nullopt));
          },
          std::nullopt));
  EXPECT_EQ(shell.promptText.get(), "a");
  shell.answerScriptDialog(DialogButton::accept);
  ASSERT_TRUE(model->scriptDialog.get());
  EXPECT_EQ(model->scriptDialog.get()->message, "segundo");
  // The second dialog's own default answer.
  EXPECT_EQ(shell.promptText.get(), "b");
  EXPECT_TRUE(second->empty());
  shell.answerScriptDialog(DialogButton::cancel);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0], std::nullopt);
}

// A message stays hidden while the model is shielded and shows as soon as the shield drops.
// Dismissing it empties the model's message.
TEST_F(ShellFixture, MessageWaitsForTheShieldAndClearsOnDismiss) {
  auto& shell = make();
  model->shielded = true;
  model->message = std::string("Hola");
  EXPECT_FALSE(shell.messageShown());
  model->shielded = false;
  EXPECT_TRUE(shell.messageShown());
  shell.dismissMessage();
  EXPECT_EQ(model->message.get(), "");
  EXPECT_FALSE(shell.messageShown());
}

// While locked, only the lock's own messages show: the failures to unlock, restore the protected
// session, retire push notices or remove the keyring entry. The shield hides even those. Unlocked
// and unshielded, any non-empty message shows, and an empty one never does.
TEST_F(ShellFixture, OverTheLockOnlyTheLocksOwnMessagesShow) {
  auto& shell = make();
  struct Row {
    bool locked;
    bool shielded;
    const char* text;
    bool shown;
  };
  const char* download =
      "No se pudo completar la descarga. El documento original permanece en el "
      "despacho.";
  const char* link = "Este enlace no está disponible en la app.";
  const char* unlock = "No se pudo desbloquear. Vuelve a confirmar tu identidad para continuar.";
  const char* restore =
      "No se pudo recuperar la sesión protegida. Puedes eliminarla de este dispositivo y volver a "
      "acceder.";
  const char* push = "Conecta el dispositivo para retirar sus avisos antes de cerrar este acceso.";
  const char* keyring =
      "No se pudo eliminar el acceso del llavero. Mantén la app bloqueada y revisa la seguridad "
      "del dispositivo.";
  // The {true, true, unlock, false} row shows that the shield wins over the lock's own message.
  const Row rows[] = {
      {false, false, download, true}, {true, false, download, false}, {true, false, link, false},
      {true, true, unlock, false},    {true, false, unlock, true},    {true, false, restore, true},
      {true, false, push, true},      {true, false, keyring, true},   {false, true, link, false},
      {false, false, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.locked << row.shielded << " " << row.text);
    model->locked = row.locked;
    model->shielded = row.shielded;
    model->message = std::string(row.text);
    EXPECT_EQ(shell.messageShown(), row.shown);
  }
}

// Sixty-one seconds away is enough for this fixture's window to be locked on return, as the
// assertion checks. The link message, which is not one of the lock's own, is still in the model
// after the owner confirms the unlock.
TEST(WindowLockMessageTest, AMessageHeldBehindTheLockShowsAfterTheUnlock) {
  testing::WindowFixture fx;
  auto& model = fx.open();
  model.message = std::string("Este enlace no está disponible en la app.");
  model.sceneBecameInactive();
  fx.advance(std::chrono::seconds(61));
  model.sceneBecameActive();
  ASSERT_TRUE(model.locked.get());

  fx.pressUnlock();
  fx.answerOwner(testing::Answer::yes);
  EXPECT_FALSE(model.locked.get());
  EXPECT_EQ(model.message.get(), "Este enlace no está disponible en la app.");
  // Runs the remaining timed work so the fixture ends with nothing pending.
  fx.advance(std::chrono::milliseconds(240));
  fx.settle();
}

// completeScan clears the request only when its id matches the current one. The late close for the
// first id leaves the next request in place.
TEST_F(ShellFixture, ALateScannerCloseLeavesTheNextRequest) {
  auto& shell = make();
  const std::string first = "5b8f6a8e-3c52-4d2a-9f0e-3b1f7a9c2d10";
  const std::string next = "9a1e2b3c-4d5e-4f60-8a7b-1c2d3e4f5a6b";
  model->scanRequest = NativeScanRequest{next, true};
  shell.completeScan(first, std::nullopt);
  ASSERT_TRUE(model->scanRequest.get());
  EXPECT_EQ(model->scanRequest.get()->id, next);
  shell.completeScan(next, std::nullopt);
  EXPECT_FALSE(model->scanRequest.get());
}

// Every export end hides the sheet and drops the file. Only an explicit false (the copy was not
// written) sets a message, while nullopt and true leave the message empty.
TEST_F(ShellFixture, ExportEnd) {
  auto& shell = make();
  struct Row {
    std::optional<bool> written;
    std::string message;
  };
  for (const auto& row :
       {Row{std::nullopt, ""}, Row{true, ""},
        Row{false, "No se guardó la copia. Puedes descargarla de nuevo desde el documento."}}) {
    // Reset each row so an earlier row's failure message cannot satisfy a later row's expectation.
    model->message = std::string();
    model->showExport = true;
    model->exportFile = std::filesystem::path("datos");
    shell.exportEnded(row.written);
    EXPECT_FALSE(model->showExport.get());
    EXPECT_FALSE(model->exportFile.get());
    EXPECT_EQ(model->message.get(), row.message);
  }
}

// The save dialog's copy: the download's file, byte for byte, where the user chose; what was
// there is replaced whole, and kept as it was when the copy cannot be made.
TEST(SaveExportCopy, WritesTheFileByteForByteAndKeepsWhatWasThereOnFailure) {
  namespace fs = std::filesystem;
  // A random suffix gives each run its own directory, which is removed at the end.
  const auto root =
      fs::temp_directory_path() / ("quorvel-export-copy-" + core::Uuid::random().lower());
  fs::create_directories(root / "descargas");
  const auto write = [](const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  };
  const auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Three MiB plus seven bytes, filled with `i * 31 % 251`, so the copy is checked over a size
  // that is not a round number and over varied bytes, zeros included.
  std::string document(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 31 % 251);
  const auto source = root / "download-1" / "acta.pdf";
  fs::create_directories(source.parent_path());
  write(source, document);
  // Builds a file URI with GLib, as the save dialog would supply. A failed conversion yields an
  // empty string.
  const auto uri = [](const fs::path& file) {
    char* text = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  };

  struct Row {
    const char* name;
    fs::path source;
    fs::path target;
    std::optional<std::string> before;
    bool written;
    std::optional<std::string> after;
  };
  // Covers a new target, a longer file that must be replaced whole and not just overwritten at the
  // front, a missing download that leaves the old contents, and a missing folder where nothing is
  // created.
  const Row rows[] = {
      {"a new file", source, root / "descargas" / "acta.pdf", std::nullopt, true, document},
      {"over a longer file", source, root / "descargas" / "viejo.pdf",
       std::string(5 * 1024 * 1024, 'v'), true, document},
      {"the download is gone", root / "download-2" / "nada.pdf", root / "descargas" / "otro.pdf",
       std::string("lo de antes"), false, std::string("lo de antes")},
      {"a folder that is not there", source, root / "no existe" / "acta.pdf", std::nullopt, false,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.before) write(row.target, *row.before);
    EXPECT_EQ(saveExportCopy(row.source, uri(row.target)), row.written);
    EXPECT_EQ(fs::exists(row.target), row.after.has_value());
    if (row.after) {
      // Compared with == inside EXPECT_TRUE, so a mismatch prints the short note rather than
      // megabytes of data.
      EXPECT_TRUE(read(row.target) == *row.after) << "not the download's bytes";
    }
  }
  // The copy must read the download and never move or alter it.
  EXPECT_TRUE(read(source) == document) << "the download itself changed";
  fs::remove_all(root);
}

// The extension is matched without regard to case ("JPG"), and a double extension like ".tar.gz"
// maps as a whole. No extension, an unknown one, a trailing slash or an empty name gives nullopt.
TEST(ExportContentType, FollowsTheNamesExtension) {
  struct Row {
    const char* name;
    std::optional<std::string> type;
  };
  const Row rows[] = {
      {"Contrato.pdf", "application/pdf"},
      {"Foto del DNI.JPG", "image/jpeg"},
      {"notas.txt", "text/plain"},
      {"escritos.tar.gz", "application/x-compressed-tar"},
      // Generic data: no extension, an unknown one, or a name that is not a file.
      {"Documento", std::nullopt},
      {"datos.qzx9", std::nullopt},
      {"carpeta/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(exportContentType(row.name), row.type);
  }
}

// Gives the shell real workspace notifications over an in-memory notification center. `owner`
// holds them, and the base fixture's raw pointer hands them to the shell at make().
struct PermissionFixture : ShellFixture {
  std::shared_ptr<platform::MemoryNotificationCenter> center =
      std::make_shared<platform::MemoryNotificationCenter>();
  std::unique_ptr<NativeWorkspaceNotifications> owner;

  void SetUp() override {
    ShellFixture::SetUp();
    owner = std::make_unique<NativeWorkspaceNotifications>(center, *harness.clock);
    notifications = owner.get();
    // Logs "sync" so the tests can see whether the remote sync ran.
    commands.syncRemoteNotifications = [this]() -> core::Task<void> {
      steps.push_back("sync");
      co_return;
    };
  }

  // Reuses the test's shell if one exists. After settle() it keeps running the executor until idle
  // while anything is still pending, then returns the message the shell left.
  std::string ask() {
    auto& shell = this->shell ? *this->shell : make();
    shell.requestNotificationPermission();
    settle();
    while (harness.executor->pendingCount() > 0) harness.executor->runUntilIdle();
    return model->message.get();
  }
};

// When the center allows, the remote sync runs exactly once and the success message follows.
TEST_F(PermissionFixture, GrantedSyncsThenTells) {
  center->setAnswer(platform::MemoryNotificationCenter::Answer::allow);
  EXPECT_EQ(ask(),
            "Permiso activado. Comprueba la conexión de este dispositivo en los ajustes del "
            "centro de avisos.");
  EXPECT_EQ(steps, std::vector<std::string>{"sync"});
}

// Even with authorization already granted, a refusal or a failure to answer skips the sync and
// shows the settings hint. `steps` stays empty across both answers.
TEST_F(PermissionFixture, RefusedOrFailedNeverSyncs) {
  for (const auto answer : {platform::MemoryNotificationCenter::Answer::refuse,
                            platform::MemoryNotificationCenter::Answer::fail}) {
    center->setAuthorization(platform::NotificationAuthorization::authorized);
    center->setAnswer(answer);
    // Cleared so the second answer's message is not the first one's left over.
    model->message = std::string();
    EXPECT_EQ(ask(),
              "Puedes permitir los avisos de Quorvel en los ajustes de notificaciones del "
              "sistema.");
    EXPECT_TRUE(steps.empty());
  }
}

}  // namespace
}  // namespace quorvel::workspace
