/*
 * Drives the sign-in screen from the workspace store's state. The constructor follows the store's
 * factor id, busy flag and message and the three typed fields. Each action first checks its
 * enabling rule, then hands the typed text to a store operation through startButtonTask or opens
 * one of the site links.
 */
#include "app/screens/login_screen.h"

#include <utility>

#include "core/text.h"

namespace quorvel::app {

LoginModel::LoginModel(std::shared_ptr<store::WorkspaceStore> store, SiteLinks links,
                       std::shared_ptr<workspace::ExternalOpener> opener)
    : store_(std::move(store)), links_(std::move(links)), opener_(std::move(opener)) {
  // factorID gaining a value is what switches the screen to the code step, so following it
  // refreshes the subtitle and the fields.
  follow(store_->factorID);
  follow(store_->busy);
  follow(store_->message);
  follow(email);
  follow(password);
  follow(code);
}

std::string_view LoginModel::subtitle() const {
  return codeStep() ? codeSubtitle : credentialsSubtitle;
}

bool LoginModel::signInEnabled() const {
  return !busy() && !email.get().empty() && !password.get().empty();
}

bool LoginModel::verifyEnabled() const {
  return !busy() && core::characterCount(code.get()) == 6;
}

void LoginModel::signIn() {
  if (!signInEnabled()) return;
  startButtonTask(store_->signIn(email.get(), password.get()), [this] { password = ""; });
}

void LoginModel::verify() {
  if (!verifyEnabled()) return;
  startButtonTask(store_->verifyCode(code.get()), [this] { code = ""; });
}

void LoginModel::cancel() {
  startButtonTask(store_->signOut());
}

void LoginModel::recoverAccess() const {
  if (opener_) opener_->open(links_.workspaceLogin(), {});
}

void LoginModel::openPrivacy() const {
  if (opener_) opener_->open(links_.privacy(), {});
}

void LoginModel::openHelp() const {
  if (opener_) opener_->open(links_.help(), {});
}

}  // namespace quorvel::app
