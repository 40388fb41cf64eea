#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/screens/screen_model.h"
#include "store/workspace_store.h"

namespace quorvel::app {

enum class RootScreen { signIn, lock, workspace };

// The native screens' root: which screen the store's state calls for, and whether the privacy
// shield lies over it.
class RootModel : public ScreenModel {
 public:
  explicit RootModel(std::shared_ptr<store::WorkspaceStore> store);

  // Sign-in while nobody is signed in; the lock screen while locked; else the workspace.
  RootScreen screen() const;
  bool shieldShown() const { return store_->privacyShield.get(); }

  static constexpr std::string_view shieldTitle = "Quorvel";
  static constexpr std::string_view shieldLabel = "Despacho protegido";
  static constexpr std::string_view shieldSymbol = "lock.fill";

 private:
  std::shared_ptr<store::WorkspaceStore> store_;
};

// The lock screen of a signed-in user whose store is locked. Its buttons are never disabled;
// it reacts only through the store.
class LockModel : public ScreenModel {
 public:
  explicit LockModel(std::shared_ptr<store::WorkspaceStore> store);

  static constexpr std::string_view symbol = "lock.shield";
  static constexpr std::string_view title = "Tu despacho, protegido";
  static constexpr std::string_view subtitle = "Confirma tu identidad para continuar.";
  static constexpr std::string_view unlockTitle = "Desbloquear";
  static constexpr std::string_view signOutTitle = "Volver a iniciar sesión";

  // The store's last failure sentence, verbatim; empty hides it.
  const std::string& message() const { return store_->message.get(); }

  // Each press starts one task that runs to its end, also when the screen is replaced.
  void unlock();
  void signOut();

 private:
  std::shared_ptr<store::WorkspaceStore> store_;
};

}  // namespace quorvel::app
