#include "app/screens/account_screen.h"

#include <utility>

namespace quorvel::app {

AccountModel::AccountModel(std::shared_ptr<store::WorkspaceStore> store,
                           std::function<void()> manageAccount, SiteLinks links,
                           std::shared_ptr<workspace::ExternalOpener> opener)
    : store_(std::move(store)),
      manageAccount_(std::move(manageAccount)),
      links_(std::move(links)),
      opener_(std::move(opener)) {
  follow(store_->memberships);
  follow(store_->selectedFirm);
  follow(confirmLogout);
}

std::vector<FirmOption> AccountModel::firmOptions() const {
  std::vector<FirmOption> options;
  for (const auto& membership : store_->memberships.get()) {
    options.push_back({membership.id, membership.firmId, membership.firms.name});
  }
  return options;
}

std::optional<std::size_t> AccountModel::selectedOption() const {
  const auto& selected = store_->selectedFirm.get();
  if (!selected) return std::nullopt;
  const auto& memberships = store_->memberships.get();
  for (std::size_t i = 0; i < memberships.size(); ++i) {
    if (memberships[i].firmId == *selected) return i;
  }
  return std::nullopt;
}

void AccountModel::chooseFirm(const core::Uuid& firmId) {
  store_->selectedFirm = firmId;
}

void AccountModel::lockNow() {
  store_->locked = true;
}

void AccountModel::openHelp() const {
  if (opener_) opener_->open(links_.help(), {});
}

void AccountModel::openPrivacy() const {
  if (opener_) opener_->open(links_.privacy(), {});
}

void AccountModel::openWorkspace() const {
  if (opener_) opener_->open(links_.workspaceRoot(), {});
}

std::string AccountModel::contactText() const {
  return "Para consultas sobre tu cuenta o derechos de datos: " + links_.contactEmail + ".";
}

void AccountModel::confirmSignOut() {
  confirmLogout = false;
  startButtonTask(store_->signOut());
}

void AccountModel::deleteAccount() const {
  if (manageAccount_) manageAccount_();
}

}  // namespace quorvel::app
