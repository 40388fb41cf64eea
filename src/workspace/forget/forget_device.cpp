// Forgetting this device's access from the window: push withdrawn first, then everything of the
// web sign-in torn down, and the workspace opened again on a new view without a sign-in.

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "core/async/callback_awaiter.h"
#include "core/worker.h"
#include "workspace/forget/forget_texts.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

namespace {

// How long a failed removal of the saved sign-in waits before the next try.
constexpr std::chrono::seconds snapshotRemovalRetryDelay{30};

}  // namespace

core::Task<void> FullWorkspaceModel::resetWorkspaceSession() {
  // The menu and the protection panel can both ask: one forget runs, the other is ignored.
  if (forgetting_) co_return;
  forgetting_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{forgetting_};

  if (userDefaults_->boolean(pushConnectedDefaultsKey).value_or(false) && hadWebSession) {
    locked = true;
    opening = false;
    auto unregistering = sendPushRegistration(true, true);
    if (!co_await std::move(unregistering)) {
      // Nothing is torn down: the access stays as it was, behind the lock.
      message = std::string(forget_text::pushStillRegistered);
      co_return;
    }
  }

  userDefaults_->setBool(pushConnectedDefaultsKey, false);
  restoringCookies = true;
  ++cookieEpoch;
  voidPendingUnlock();
  locked = true;
  opening = false;
  hadWebSession = false;
  dismissTransientState();
  discardWaitingExports();
  heldScanAnswer_.reset();
  webObservations.clear();
  canGoBack = false;
  canGoForward = false;
  loadingProgress = 0;

  const std::shared_ptr<WebView> old = web.get();
  old->stopLoading();
  old->setClient({});
  old->removeScriptMessageHandler(std::string(scriptMessageHandlerName));
  hooks_->removeAllNotifications();
  disconnectWidgetsLocally(false);
  pendingNativeLink.reset();
  pendingNativeFirm.reset();
  pendingNotice.reset();
  remoteConnectedFirm.reset();
  cookieObservation_.cancel();

  // Cancelled downloads report nothing more: their entries are gone first.
  auto running = std::exchange(activeDownloads, {});
  auto destinations = std::exchange(downloads, {});
  for (auto& [id, download] : running) download->cancel();
  for (const auto& [id, destination] : destinations) removeDownloadFolder(destination);

  const auto store = old->cookieStore();
  auto listing = core::completionOf<std::optional<std::vector<WebCookie>>>(
      std::nullopt, [store](core::OnceCallback<std::optional<std::vector<WebCookie>>> done) {
        store->allCookies(std::move(done));
      });
  const auto cookies = co_await listing;
  if (cookies) {
    for (const auto& cookie : *cookies) {
      auto deleting =
          core::completionOf<bool>(false, [store, cookie](core::OnceCallback<bool> done) {
            store->deleteCookie(cookie, std::move(done));
          });
      co_await deleting;
    }
  }

  bool removed = true;
  {
    auto waiting = storageLane_.turn();
    auto turn = co_await waiting;
    try {
      co_await retireSnapshot();
    } catch (const std::exception&) {
      removed = false;
    }
  }

  // Either way the window gets a new, fully configured view: the emptied one has no navigation
  // rules left and must never be shown again.
  web = makeWebView();
  configureWeb();
  restoringCookies = false;
  loaded = false;
  if (!removed) {
    // The snapshot is still saved: the window stays locked until a forget succeeds or the user
    // unlocks onto the new view. Its removal is owed, here and at the next launch.
    message = std::string(forget_text::keyringRefused);
    scheduleSnapshotRemoval();
    co_return;
  }
  locked = false;
  message = std::string();
  startFirstLoad();
}

core::Task<void> FullWorkspaceModel::retireSnapshot() {
  const auto storage = sessionStorage;
  const std::string key = cookieStorageKey();
  const auto state = sessionState_;
  snapshotRemovalOwed_ = true;
  auto retire = [storage, key, state] {
    // Written first (unless it already is), so that a removal that fails here is still owed at
    // the next launch. A marker that cannot be written leaves it owed for this run only.
    if (!state->boolean(webSignInRemovalKey).value_or(false)) {
      state->setBool(webSignInRemovalKey, true);
    }
    storage->remove(key);
    state->remove(webSignInRemovalKey);
  };
  co_await core::onWorker(std::move(retire));
  snapshotRemovalOwed_ = false;
}

void FullWorkspaceModel::scheduleSnapshotRemoval() {
  if (snapshotRetryScheduled_) return;
  snapshotRetryScheduled_ = true;
  std::weak_ptr<int> alive = alive_;
  snapshotRetry_ = core::mainExecutor()->postAfter(snapshotRemovalRetryDelay, [this, alive] {
    if (alive.expired()) return;
    snapshotRetryScheduled_ = false;
    tasks_.spawn(retrySnapshotRemoval());
  });
}

core::Task<void> FullWorkspaceModel::retrySnapshotRemoval() {
  bool removed = false;
  {
    auto waiting = storageLane_.turn();
    auto turn = co_await waiting;
    // A sign-in saved since has replaced the item.
    if (!snapshotRemovalOwed_) co_return;
    try {
      co_await retireSnapshot();
      removed = true;
    } catch (const std::exception&) {
      removed = false;
    }
  }
  if (!removed) {
    scheduleSnapshotRemoval();
    co_return;
  }
  // The sentence no longer holds: nothing of the forgotten access is kept.
  if (message.get() == forget_text::keyringRefused) message = std::string();
}

}  // namespace quorvel::workspace
