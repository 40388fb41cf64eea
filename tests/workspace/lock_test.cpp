#include <gtest/gtest.h>

#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "window_fixture.h"
#include "workspace/lock/device_owner_unlock.h"
#include "workspace/lock/scene_phase.h"

namespace quorvel::workspace {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::firmA;
using testing::WindowFixture;
using testing::workspacePage;

const std::string unlockFailed(workspace_text::unlockFailed);

// --- The fingerprint reader ---

// Whether the computer has a fingerprint reader is asked at start and again each time the window
// locks (a reader may be plugged in or out meanwhile); an answer that fails counts as none.
TEST(WindowLockTest, TheFingerprintReaderIsAskedAtStartAndAtEachLock) {
  WindowFixture fx;
  std::vector<Answer> answers{Answer::yes, Answer::no, Answer::fails, Answer::yes};
  int asked = 0;
  fx.h.findFingerprintReader = [&]() -> core::Task<bool> {
    const Answer answer = answers.at(static_cast<std::size_t>(asked++));
    if (answer == Answer::fails) throw std::runtime_error("no system bus");
    co_return answer == Answer::yes;
  };
  auto& model = fx.open();
  fx.settle();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(model.fingerprintReader.get());
  for (const bool expected : {false, false, true}) {
    SCOPED_TRACE(asked);
    fx.lockCommand();
    fx.settle();
    EXPECT_EQ(model.fingerprintReader.get(), expected);
    fx.pressUnlock();
    fx.answerOwner(Answer::yes);
    ASSERT_FALSE(model.locked.get());
    fx.advance(240ms);
    fx.settle();
  }
  EXPECT_EQ(asked, 4);
}

// --- Time away ---

TEST(WindowLockTest, MoreThanAMinuteAwayOnTheTimeAwayClockLocks) {
  struct Case {
    std::string name;
    std::chrono::milliseconds away;
    // Goes to the background 50 s after it went inactive.
    bool backgroundOnTheWay = false;
    // The calendar clock set forward or back meanwhile; not time away.
    std::chrono::seconds dateChange{0};
    bool locks;
  };
  const Case cases[] = {
      {"59 s", 59s, false, 0s, false},
      {"exactly 60 s", 60s, false, 0s, false},
      {"60.001 s", 60001ms, false, 0s, true},
      {"61 s", 61s, false, 0s, true},
      {"away counted from the first change, not the background", 70s, true, 0s, true},
      {"59 s in the background", 59s, true, 0s, false},
      {"the date set an hour ahead after 10 s", 10s, false, 3600s, false},
      {"61 s while the date was set an hour back", 61s, false, -3600s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture fx;
    auto& model = fx.open();
    fx.h.hooks->calls.clear();

    model.sceneBecameInactive();
    EXPECT_TRUE(model.shielded.get());
    if (c.backgroundOnTheWay) {
      fx.advance(50s);
      model.sceneEnteredBackground();
      fx.settle();
      fx.advance(c.away - 50s);
    } else {
      fx.advance(c.away);
    }
    fx.h.clock->setNow(fx.h.clock->now() + c.dateChange);
    model.sceneBecameActive();
    fx.settle();

    EXPECT_EQ(model.locked.get(), c.locks);
    EXPECT_FALSE(model.shielded.get());
    EXPECT_FALSE(model.leftAt);
    EXPECT_EQ(fx.h.hooks->count("disconnectWidgetsLocally"), c.locks ? 1u : 0u);
    // Locking after time away says nothing.
    EXPECT_EQ(model.message.get(), "");
  }
}

// --- Unlocking ---

TEST(WindowLockTest, AnUnlockAnsweredWhileInactiveWaitsFifteenSeconds) {
  struct Case {
    std::chrono::milliseconds activeAfter;
    bool unlocks;
  };
  for (const auto& c : {Case{14s, true}, Case{15s, true}, Case{15001ms, false}, Case{16s, false}}) {
    SCOPED_TRACE(std::to_string(c.activeAfter.count()) + " ms");
    WindowFixture fx;
    auto& model = fx.restoredLocked();
    ASSERT_TRUE(model.locked.get());
    ASSERT_TRUE(fx.web().loads().empty());

    fx.pressUnlock();
    EXPECT_TRUE(model.unlocking.get());
    // The system's prompt takes the focus.
    model.sceneBecameInactive();
    fx.answerOwner(Answer::yes);
    EXPECT_TRUE(model.locked.get());
    EXPECT_TRUE(model.pendingUnlock);
    EXPECT_FALSE(model.unlocking.get());

    fx.advance(c.activeAfter);
    model.sceneBecameActive();
    EXPECT_EQ(model.locked.get(), !c.unlocks);
    EXPECT_FALSE(model.pendingUnlock);
    if (c.unlocks) {
      EXPECT_TRUE(model.opening.get());
      // The restored sign-in's workspace loads only now.
      ASSERT_EQ(fx.web().loads().size(), 1u);
      EXPECT_EQ(fx.web().loads()[0].url, "https://quorvel.test");
      fx.advance(240ms);
      EXPECT_FALSE(model.opening.get());
    } else {
      EXPECT_TRUE(fx.web().loads().empty());
      EXPECT_EQ(model.message.get(), "");
    }
    fx.settle();
  }
}

TEST(WindowLockTest, AnUnlockWhileActiveOpensAtOnceAndThenThePendingLink) {
  WindowFixture fx;
  auto& model = fx.open();
  fx.lockCommand();
  model.message = unlockFailed;
  model.pendingNativeLink = NativeWorkspaceLink::tasks;
  const auto loads = fx.web().loads().size();

  fx.pressUnlock();
  fx.answerOwner(Answer::yes);
  EXPECT_FALSE(model.locked.get());
  EXPECT_TRUE(model.opening.get());
  EXPECT_EQ(model.message.get(), "");
  EXPECT_FALSE(model.pendingUnlock);
  // Loaded once already: nothing to load again, and the link waits for the opening to end.
  EXPECT_EQ(fx.web().loads().size(), loads);

  fx.advance(239ms);
  EXPECT_TRUE(model.opening.get());
  fx.advance(1ms);
  EXPECT_FALSE(model.opening.get());
  ASSERT_EQ(fx.web().loads().size(), loads + 1);
  EXPECT_EQ(fx.web().loads().back().url, workspacePage(firmA, "tareas"));
  fx.settle();
}

TEST(WindowLockTest, WhateverOvertakesAnUnlockMakesItsAnswerHarmless) {
  struct Interruption {
    std::string name;
    std::function<void(WindowFixture&)> happen;
  };
  const Interruption interruptions[] = {
      {"background", [](WindowFixture& fx) { fx.model().sceneEnteredBackground(); }},
      {"the lock command", [](WindowFixture& fx) { fx.lockCommand(); }},
      {"the web session ends", [](WindowFixture& fx) { fx.model().handleWebSessionEnded(false); }},
  };
  for (const auto& interruption : interruptions) {
    for (const auto answer : {Answer::yes, Answer::fails}) {
      SCOPED_TRACE(interruption.name +
                   (answer == Answer::yes ? ", then success" : ", then failure"));
      WindowFixture fx;
      auto& model = fx.restoredLocked();
      fx.pressUnlock();
      const int attempt = model.unlockAttempt;

      interruption.happen(fx);
      EXPECT_FALSE(model.unlocking.get());
      EXPECT_GT(model.unlockAttempt, attempt);

      fx.answerOwner(answer);
      EXPECT_TRUE(model.locked.get());
      EXPECT_FALSE(model.pendingUnlock);
      EXPECT_FALSE(model.unlocking.get());
      EXPECT_EQ(model.message.get(), "");

      // Coming back does not apply it either.
      model.sceneBecameActive();
      fx.settle();
      EXPECT_TRUE(model.locked.get());
      EXPECT_TRUE(fx.web().loads().empty());
    }
  }
}

TEST(WindowLockTest, ASuccessWaitingForTheWindowIsVoidedByTheBackground) {
  WindowFixture fx;
  auto& model = fx.restoredLocked();
  fx.pressUnlock();
  model.sceneBecameInactive();
  fx.answerOwner(Answer::yes);
  ASSERT_TRUE(model.pendingUnlock);

  model.sceneEnteredBackground();
  EXPECT_FALSE(model.pendingUnlock);
  fx.advance(5s);
  model.sceneBecameActive();
  fx.settle();
  EXPECT_TRUE(model.locked.get());
  EXPECT_TRUE(fx.web().loads().empty());
}

TEST(WindowLockTest, AFailedOrRefusedAuthenticationKeepsTheWindowLocked) {
  struct Case {
    Answer answer;
    std::string message;
  };
  for (const auto& c : {Case{Answer::fails, unlockFailed}, Case{Answer::no, ""}}) {
    SCOPED_TRACE(c.message);
    WindowFixture fx;
    auto& model = fx.restoredLocked();
    fx.pressUnlock();
    fx.answerOwner(c.answer);
    EXPECT_TRUE(model.locked.get());
    EXPECT_FALSE(model.unlocking.get());
    EXPECT_FALSE(model.pendingUnlock);
    EXPECT_EQ(model.message.get(), c.message);
  }
}

TEST(WindowLockTest, UnlockAsksOnlyWhileLockedInFrontAndNotAlreadyAsking) {
  WindowFixture fx;
  auto& model = fx.open();
  fx.pressUnlock();
  EXPECT_EQ(fx.owner.asked, 0);

  fx.lockCommand();
  model.sceneBecameInactive();
  fx.pressUnlock();
  EXPECT_EQ(fx.owner.asked, 0);

  model.sceneBecameActive();
  fx.pressUnlock();
  fx.pressUnlock();
  EXPECT_EQ(fx.owner.asked, 1);
  fx.answerOwner(Answer::no);
  fx.settle();
}

TEST(WindowLockTest, AnOpeningOvertakenByALockLeavesThePendingLinkWaiting) {
  WindowFixture fx;
  auto& model = fx.open();
  fx.lockCommand();
  model.pendingNativeLink = NativeWorkspaceLink::tasks;
  const auto loads = fx.web().loads().size();
  fx.pressUnlock();
  fx.answerOwner(Answer::yes);
  ASSERT_FALSE(model.locked.get());

  fx.lockCommand();
  fx.advance(240ms);
  EXPECT_TRUE(model.locked.get());
  EXPECT_FALSE(model.opening.get());
  EXPECT_EQ(fx.web().loads().size(), loads);
  EXPECT_TRUE(model.pendingNativeLink);
}

TEST(WindowLockTest, TheComputersUserIsAskedWithTheWindowsReason) {
  using platform::DeviceOwnerResult;
  struct Case {
    std::string name;
    DeviceOwnerResult result;
    bool unlocks;
    std::string message;
  };
  const Case cases[] = {
      {"passed", DeviceOwnerResult::success(), true, ""},
      {"wrong password", DeviceOwnerResult::failed("Contraseña incorrecta."), false, unlockFailed},
      {"cancelled", DeviceOwnerResult::cancelled(), false, unlockFailed},
      {"no answer", DeviceOwnerResult::undecided(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto authenticator = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    authenticator->script(c.result);
    WindowFixture fx;
    fx.h.authenticate = deviceOwnerAuthentication(authenticator);
    auto& model = fx.h.make();
    model.locked = true;
    fx.shell.spawn(model.unlockWorkspace());
    fx.h.executor->runUntilIdle();
    ASSERT_EQ(authenticator->requests().size(), 1u);
    EXPECT_EQ(authenticator->requests()[0].reason, "Abrir tu despacho en Quorvel");
    EXPECT_EQ(authenticator->requests()[0].cancelTitle, "Cancelar");
    EXPECT_EQ(model.locked.get(), !c.unlocks);
    EXPECT_EQ(model.message.get(), c.message);
    fx.advance(240ms);
  }
}

// --- Page dialogs never show over the protection ---

class HeldDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.open(); }
  FullWorkspaceModel& model() { return fx.model(); }
  WindowFixture fx;
};

TEST_F(HeldDialogTest, ADialogArrivingWhileLockedWaitsForTheUnlock) {
  fx.lockCommand();
  auto outcome = fx.web().runDialog(ScriptDialogKind::confirm, "¿Borrar el expediente?");
  EXPECT_FALSE(model().scriptDialog.get());
  EXPECT_FALSE(outcome->answered);

  fx.pressUnlock();
  fx.answerOwner(Answer::yes);
  ASSERT_TRUE(model().scriptDialog.get());
  EXPECT_EQ(model().scriptDialog.get()->message, "¿Borrar el expediente?");
  EXPECT_FALSE(outcome->answered);
  model().scriptDialog.get()->complete(std::string());
  EXPECT_EQ(outcome->answer, std::optional<std::string>(""));
  fx.advance(240ms);
}

TEST_F(HeldDialogTest, AShownDialogIsWithdrawnWhileShieldedAndComesBackTheSame) {
  auto outcome = fx.web().runDialog(ScriptDialogKind::prompt, "Nombre", "Acta");
  ASSERT_TRUE(model().scriptDialog.get());
  const auto id = model().scriptDialog.get()->id;

  // Whoever draws the shield finds the dialog already gone.
  std::vector<bool> dialogWhenShielded;
  auto seen = model().shielded.subscribe(
      [&](bool) { dialogWhenShielded.push_back(model().scriptDialog.get().has_value()); });
  model().sceneBecameInactive();
  EXPECT_EQ(dialogWhenShielded, std::vector<bool>{false});
  EXPECT_FALSE(outcome->answered);

  // Arriving while shielded changes nothing either.
  fx.advance(10s);
  model().sceneBecameActive();
  ASSERT_TRUE(model().scriptDialog.get());
  EXPECT_EQ(model().scriptDialog.get()->id, id);
  EXPECT_EQ(model().scriptDialog.get()->defaultText, "Acta");
  EXPECT_FALSE(outcome->answered);
}

TEST_F(HeldDialogTest, ALockRemovesTheShownDialogBeforeThePanelIsDrawn) {
  fx.web().runDialog(ScriptDialogKind::alert, "Aviso del despacho");
  std::vector<bool> dialogWhenLocked;
  auto seen = model().locked.subscribe(
      [&](bool) { dialogWhenLocked.push_back(model().scriptDialog.get().has_value()); });
  fx.lockCommand();
  EXPECT_EQ(dialogWhenLocked, std::vector<bool>{false});
}

// The page waits while nobody is at the window: the dialog is the user's to answer when they are
// back, with what they typed in it.
TEST_F(HeldDialogTest, GoingToTheBackgroundKeepsAHeldDialogForTheUser) {
  for (const auto kind :
       {ScriptDialogKind::alert, ScriptDialogKind::confirm, ScriptDialogKind::prompt}) {
    SCOPED_TRACE(static_cast<int>(kind));
    model().sceneBecameInactive();
    auto outcome = fx.web().runDialog(kind, "Texto de la página", "valor");
    const auto id = model().heldScriptDialogId();
    ASSERT_TRUE(id);
    model().sceneEnteredBackground();
    EXPECT_FALSE(outcome->answered);
    EXPECT_FALSE(model().scriptDialog.get());
    EXPECT_EQ(model().heldScriptDialogId(), id);
    model().sceneBecameActive();
    ASSERT_TRUE(model().scriptDialog.get());
    EXPECT_EQ(model().scriptDialog.get()->id, *id);
    EXPECT_FALSE(outcome->answered);
    model().scriptDialog.get()->complete(std::string("respuesta"));
    model().scriptDialog = std::nullopt;
    EXPECT_EQ(outcome->answers, 1);
    fx.settle();
  }
}

TEST_F(HeldDialogTest, ASecondDialogWhileLockedReplacesTheHeldOne) {
  fx.lockCommand();
  auto first = fx.web().runDialog(ScriptDialogKind::confirm, "primero");
  auto second = fx.web().runDialog(ScriptDialogKind::confirm, "segundo");
  EXPECT_TRUE(first->answered);
  EXPECT_EQ(first->answer, std::nullopt);
  EXPECT_FALSE(second->answered);

  fx.pressUnlock();
  fx.answerOwner(Answer::yes);
  ASSERT_TRUE(model().scriptDialog.get());
  EXPECT_EQ(model().scriptDialog.get()->message, "segundo");
  fx.advance(240ms);
}

// --- Windows and links the page asks for never show over the protection ---

NavigationAction pageWindow(std::string url) {
  NavigationAction action;
  action.url = std::move(url);
  action.newWindow = true;
  return action;
}

NavigationAction pageLink(std::string url) {
  NavigationAction action;
  action.url = std::move(url);
  action.type = NavigationType::linkClicked;
  action.targetIsMainFrame = true;
  return action;
}

class HeldPageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.open(); }
  FullWorkspaceModel& model() { return fx.model(); }
  std::vector<std::string>& opened() { return fx.h.opener->opened; }

  enum class Protection { lock, shield };
  void protect(Protection protection) {
    if (protection == Protection::lock) {
      fx.lockCommand();
    } else {
      model().sceneBecameInactive();
    }
  }
  void lift(Protection protection) {
    if (protection == Protection::lock) {
      fx.pressUnlock();
      fx.answerOwner(Answer::yes);
      fx.advance(240ms);
    } else {
      model().sceneBecameActive();
    }
  }

  WindowFixture fx;
};

TEST_F(HeldPageWindowTest, APopupAndALinkAskedForBehindTheProtectionComeOnceItLifts) {
  for (const auto protection : {Protection::lock, Protection::shield}) {
    SCOPED_TRACE(protection == Protection::lock ? "locked" : "shielded");
    opened().clear();
    protect(protection);
    // The page's timer: a window of its own and a site elsewhere.
    const auto popup =
        fx.web().requestNewWindow(pageWindow("https://quorvel.test/noticias/leer?id=1"));
    ASSERT_TRUE(popup) << "the page gets its window at once";
    EXPECT_FALSE(fx.web().requestNewWindow(pageWindow("https://sede.example.es/expediente")));
    EXPECT_FALSE(model().popup.get());
    EXPECT_TRUE(opened().empty());

    lift(protection);
    EXPECT_EQ(model().popup.get(), popup);
    EXPECT_EQ(model().popupTitle.get(), "Actualidad jurídica");
    EXPECT_EQ(opened(), std::vector<std::string>{"https://sede.example.es/expediente"});

    // Once: the next time the window comes back, nothing comes again.
    model().sceneBecameInactive();
    model().sceneBecameActive();
    EXPECT_EQ(opened().size(), 1u);
    model().dismissTransientState();
  }
}

TEST_F(HeldPageWindowTest, TheNewestOfEachWaitsAndAHeldPopupMayCloseItself) {
  fx.lockCommand();
  const auto first = fx.web().requestNewWindow(pageWindow("https://quorvel.test/documento"));
  const auto second = fx.web().requestNewWindow(pageWindow("https://quorvel.test/noticias/leer"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(fx.web().decideNavigation(pageLink("https://sede.example.es/uno")),
            PolicyDecision::cancel);
  EXPECT_EQ(fx.web().decideNavigation(pageLink("mailto:secretaria@despacho.test")),
            PolicyDecision::cancel);
  // The older popup's page closing itself touches nothing.
  fx.h.engine->view(first->id())->requestClose();
  lift(Protection::lock);
  EXPECT_EQ(model().popup.get(), second);
  EXPECT_EQ(model().popupTitle.get(), "Actualidad jurídica");
  EXPECT_EQ(opened(), std::vector<std::string>{"mailto:secretaria@despacho.test"});
  model().dismissTransientState();

  // A held popup that closes itself is gone for good.
  fx.lockCommand();
  const auto closing = fx.web().requestNewWindow(pageWindow("https://quorvel.test/documento"));
  ASSERT_TRUE(closing);
  fx.h.engine->view(closing->id())->requestClose();
  lift(Protection::lock);
  EXPECT_FALSE(model().popup.get());
}

TEST_F(HeldPageWindowTest, AShownPopupLeavesWithTheLockAndComesBackAsItWas) {
  const auto popup = fx.web().requestNewWindow(pageWindow("https://quorvel.test/noticias/leer"));
  ASSERT_EQ(model().popup.get(), popup);

  // Behind the shield alone it stays (its sheet is drawn hidden).
  model().sceneBecameInactive();
  EXPECT_EQ(model().popup.get(), popup);

  // Away more than a minute: whoever draws the lock finds the popup already gone.
  std::vector<bool> popupWhenLocked;
  auto seen = model().locked.subscribe(
      [&](bool) { popupWhenLocked.push_back(model().popup.get() != nullptr); });
  fx.advance(61s);
  model().sceneBecameActive();
  fx.settle();
  ASSERT_TRUE(model().locked.get());
  EXPECT_EQ(popupWhenLocked, std::vector<bool>{false});
  // Its page goes on meanwhile: it is still the model's to answer.
  EXPECT_EQ(fx.h.engine->view(popup->id())
                ->decideNavigation(pageLink("https://quorvel.test/noticias/leer?id=2")),
            PolicyDecision::allow);

  lift(Protection::lock);
  EXPECT_EQ(model().popup.get(), popup);
  EXPECT_EQ(model().popupTitle.get(), "Actualidad jurídica");
}

TEST_F(HeldPageWindowTest, TheBackgroundDismissesAHeldPopupAndAnEndedSignInItsLink) {
  // Going to the background, as the shell answers it.
  model().sceneBecameInactive();
  ASSERT_TRUE(fx.web().requestNewWindow(pageWindow("https://quorvel.test/documento")));
  model().sceneEnteredBackground();
  model().dismissTransientState();
  model().sceneBecameActive();
  EXPECT_FALSE(model().popup.get());
  fx.settle();

  // The web sign-in ended while the link waited: it goes nowhere.
  fx.lockCommand();
  EXPECT_FALSE(fx.web().requestNewWindow(pageWindow("https://sede.example.es/expediente")));
  ++model().cookieEpoch;
  lift(Protection::lock);
  EXPECT_TRUE(opened().empty());
}

// --- Scene phase on the desktop ---

TEST(ScenePhaseTest, TheDesktopsFactsGiveThePhase) {
  struct Case {
    SceneFacts facts;
    ScenePhase phase;
  };
  const Case cases[] = {
      {{true, false, true, false, false}, ScenePhase::active},
      {{true, false, false, false, false}, ScenePhase::inactive},
      {{true, true, true, false, false}, ScenePhase::background},
      {{false, false, true, false, false}, ScenePhase::background},
      {{true, false, true, true, false}, ScenePhase::background},
      {{true, false, true, false, true}, ScenePhase::background},
      {{true, false, false, true, false}, ScenePhase::background},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scenePhaseOf(c.facts), c.phase)
        << c.facts.visible << c.facts.minimized << c.facts.focused << c.facts.sessionLocked
        << c.facts.sleeping;
  }
}

TEST(ScenePhaseTest, PhaseChangesReachTheWindowModel) {
  WindowFixture fx;
  auto& model = fx.open();
  SceneFactsTracker desktop;
  auto following = followScenePhase(desktop, model);

  desktop.setFocused(false);
  EXPECT_TRUE(model.shielded.get());
  EXPECT_TRUE(model.leftAt);
  fx.advance(30s);
  // The session locks, then the machine sleeps for a minute.
  desktop.setSessionLocked(true);
  desktop.setSleeping(true);
  fx.advance(60s);
  desktop.setSleeping(false);
  desktop.setSessionLocked(false);
  EXPECT_TRUE(model.shielded.get());
  desktop.setFocused(true);
  EXPECT_FALSE(model.shielded.get());
  EXPECT_TRUE(model.locked.get());
  fx.settle();

  // Nothing is reported once the subscription ends.
  following.cancel();
  desktop.setMinimized(true);
  EXPECT_FALSE(model.shielded.get());
}

TEST(ScenePhaseTest, ThePhaseAtTheStartIsNotAChange) {
  WindowFixture fx;
  auto& model = fx.open();
  SceneFactsTracker desktop(SceneFacts{true, false, false, false, false});
  auto following = followScenePhase(desktop, model);
  EXPECT_FALSE(model.shielded.get());
  desktop.setFocused(false);
  EXPECT_FALSE(model.shielded.get());
  desktop.setMinimized(true);
  EXPECT_TRUE(model.shielded.get());
  fx.settle();
}

}  // namespace
}  // namespace quorvel::workspace
