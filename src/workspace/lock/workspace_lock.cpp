// The window's lock and privacy shield: hidden while the window is not the active one, locked
// after more than a minute away or a restored sign-in, and opened again only by device-owner
// authentication. Nothing of the page, its dialogs, windows and links included, shows over the
// protection or reaches the desktop meanwhile.

#include <utility>

#include "core/timer.h"
#include "workspace/forget/forget_texts.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

namespace {

constexpr std::chrono::seconds awayLimit{60};
constexpr std::chrono::seconds pendingUnlockLifetime{15};
constexpr std::chrono::milliseconds openingDelay{240};

}  // namespace

bool messageAnswersTheLock(std::string_view text) {
  for (const auto lockText : {workspace_text::unlockFailed, workspace_text::restoreFailed,
                              forget_text::pushStillRegistered, forget_text::keyringRefused}) {
    if (text == lockText) return true;
  }
  return false;
}

void FullWorkspaceModel::sceneBecameInactive() {
  shielded = true;
  if (!leftAt) leftAt = clock_->awayNow();
}

void FullWorkspaceModel::sceneEnteredBackground() {
  // An unlock under way is undone: its answer may come while nobody is at the window.
  if (unlocking.get() || pendingUnlock) locked = true;
  voidPendingUnlock();
  shielded = true;
  opening = false;
  if (!leftAt) leftAt = clock_->awayNow();
  // The page's dialog is held behind the shield (protectionChanged): what the user typed in it
  // is still there when they come back.
  tasks_.spawn(saveCookieSnapshot());
}

void FullWorkspaceModel::sceneBecameActive() {
  const auto now = clock_->awayNow();
  if (leftAt && now - *leftAt > awayLimit) {
    disconnectWidgetsLocally(false);
    locked = true;
  }
  leftAt.reset();
  shielded = false;
  if (finishUnlock(now)) return;
  if (locked.get() || loading.get()) return;
  opening = false;
  openPendingLink();
}

bool FullWorkspaceModel::finishUnlock(core::Clock::AwayTime now) {
  if (shielded.get() || !locked.get()) return false;
  const auto pending = std::exchange(pendingUnlock, std::nullopt);
  if (!pending) return false;
  if (pending->epoch != cookieEpoch || pending->attempt != unlockAttempt ||
      now > pending->expiresAt) {
    return false;
  }
  opening = true;
  locked = false;
  // The lock's own answer goes with it; a message held back behind the lock shows now.
  if (messageAnswersTheLock(message.get())) message = std::string();
  startFirstLoad();
  tasks_.spawn(completeOpening(pending->epoch, pending->attempt));
  return true;
}

core::Task<void> FullWorkspaceModel::completeOpening(int epoch, int attempt) {
  auto wait = core::sleepFor(openingDelay);
  co_await wait;
  if (cookieEpoch != epoch || unlockAttempt != attempt || locked.get() || shielded.get()) {
    co_return;
  }
  opening = false;
  openPendingLink();
}

core::Task<void> FullWorkspaceModel::unlockWorkspace() {
  if (!locked.get() || shielded.get() || unlocking.get()) co_return;
  const int attempt = ++unlockAttempt;
  const int epoch = cookieEpoch;
  pendingUnlock.reset();
  unlocking = true;

  bool succeeded = false;
  bool failed = false;
  try {
    auto authentication = authenticateDeviceOwner();
    succeeded = co_await std::move(authentication);
  } catch (...) {
    // Refused, cancelled or unavailable: all the same to the user.
    failed = true;
  }

  const bool current = cookieEpoch == epoch && unlockAttempt == attempt;
  if (failed) {
    if (current) message = std::string(workspace_text::unlockFailed);
  } else if (succeeded && current && locked.get()) {
    // Usually the system's prompt had the focus: the window may still be inactive, and then
    // becoming active within the lifetime applies it.
    const auto now = clock_->awayNow();
    pendingUnlock = PendingUnlock{epoch, attempt, now + pendingUnlockLifetime};
    finishUnlock(now);
  }
  if (unlockAttempt == attempt) unlocking = false;
}

void FullWorkspaceModel::showOrHoldScriptDialog(WorkspaceScriptDialog dialog) {
  // Only one dialog waits for the user: an earlier one gives way and is answered as
  // cancelled, after it has left the model.
  auto held = std::exchange(heldScriptDialog_, std::nullopt);
  auto shown = scriptDialog.get();
  if (locked.get() || shielded.get()) {
    if (shown) scriptDialog = std::nullopt;
    heldScriptDialog_ = std::move(dialog);
  } else {
    scriptDialog = std::move(dialog);
  }
  if (held) held->complete(std::nullopt);
  if (shown) shown->complete(std::nullopt);
}

void FullWorkspaceModel::protectionChanged() {
  if (locked.get() || shielded.get()) {
    // Withdrawn before the protection is drawn; answered only when the user can see it.
    if (auto shown = scriptDialog.get()) {
      heldScriptDialog_ = std::move(shown);
      scriptDialog = std::nullopt;
    }
    // Locked, the popup leaves the window as the workspace does, and comes back at the unlock
    // as it was, unless the page opened a newer one meanwhile. Behind the shield alone it stays.
    if (auto shown = popup.get(); shown && locked.get()) {
      if (!heldPopup_) heldPopup_ = HeldPopup{shown, popupTitle.get()};
      popup = nullptr;
    }
    // The save dialog offers a firm's document: it never stays open over the lock. Its download
    // is offered again after the unlock.
    if (locked.get()) holdShownExport();
    return;
  }
  if (heldScriptDialog_) {
    auto held = std::exchange(heldScriptDialog_, std::nullopt);
    scriptDialog = std::move(held);
  }
  if (heldPopup_) {
    auto held = std::exchange(heldPopup_, std::nullopt);
    popupTitle = std::move(held->title);
    popup = std::move(held->view);
  }
  if (heldLink_) {
    // A link of a web sign-in that has ended goes nowhere.
    auto held = std::exchange(heldLink_, std::nullopt);
    if (held->epoch == cookieEpoch) handOver(held->url);
  }
  if (auto answer = std::exchange(heldScanAnswer_, std::nullopt)) {
    tasks_.spawn(deliverScanResult(answer->epoch, std::move(answer->path),
                                   std::move(answer->requestId), std::move(answer->result)));
  }
  offerNextExport();
}

std::optional<core::Uuid> FullWorkspaceModel::heldScriptDialogId() const {
  if (!heldScriptDialog_) return std::nullopt;
  return heldScriptDialog_->id;
}

void FullWorkspaceModel::cancelScriptDialog() {
  auto held = std::exchange(heldScriptDialog_, std::nullopt);
  auto shown = scriptDialog.get();
  // Published also for a held one: the window lets go of what was typed in it.
  if (shown || held) scriptDialog = std::nullopt;
  if (held) held->complete(std::nullopt);
  if (shown) shown->complete(std::nullopt);
}

}  // namespace quorvel::workspace
