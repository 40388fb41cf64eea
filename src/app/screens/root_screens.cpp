/*
 * Ties the root and lock models to the store fields they read, so each change redraws, and passes
 * the lock buttons' store calls to startButtonTask.
 */
#include "app/screens/root_screens.h"

#include <utility>

namespace quorvel::app {

RootModel::RootModel(std::shared_ptr<store::WorkspaceStore> store) : store_(std::move(store)) {
  follow(store_->signedIn);
  follow(store_->locked);
  follow(store_->privacyShield);
}

RootScreen RootModel::screen() const {
  // Sign-in is checked first, so it wins over a lock.
  if (!store_->signedIn.get()) return RootScreen::signIn;
  return store_->locked.get() ? RootScreen::lock : RootScreen::workspace;
}

LockModel::LockModel(std::shared_ptr<store::WorkspaceStore> store) : store_(std::move(store)) {
  follow(store_->message);
}

void LockModel::unlock() {
  startButtonTask(store_->unlockWorkspace());
}

void LockModel::signOut() {
  startButtonTask(store_->signOut());
}

}  // namespace quorvel::app
