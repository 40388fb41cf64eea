#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/screen_model.h"
#include "core/observable.h"
#include "core/uuid.h"
#include "store/workspace_store.h"
#include "workspace/navigation/external_opener.h"

namespace quorvel::app {

// An option of the "Despacho activo" picker.
struct FirmOption {
  core::Uuid membershipId;
  core::Uuid firmId;
  std::string name;
};

// The account page: the active firm, locking now, help and privacy, signing out of this
// device after a confirmation, and the start of the account's deletion.
class AccountModel : public ScreenModel {
 public:
  AccountModel(std::shared_ptr<store::WorkspaceStore> store, std::function<void()> manageAccount,
               SiteLinks links, std::shared_ptr<workspace::ExternalOpener> opener);

  // One option a membership, in list order.
  std::vector<FirmOption> firmOptions() const;
  // The first option whose firm is selected; none when no firm is selected or none matches.
  std::optional<std::size_t> selectedOption() const;
  void chooseFirm(const core::Uuid& firmId);

  // "Bloquear ahora".
  void lockNow();

  void openHelp() const;
  void openPrivacy() const;
  void openWorkspace() const;
  std::string contactText() const;

  // The sign-out confirmation dialog is shown.
  core::Tracked<bool> confirmLogout{false};
  void askToSignOut() { confirmLogout = true; }
  // The dialog's destructive button: starts one sign-out; the dialog closes.
  void confirmSignOut();
  // The dialog closed by any other way.
  void dismissConfirmation() { confirmLogout = false; }

  // "Eliminar mi cuenta".
  void deleteAccount() const;

  static constexpr std::string_view firmSection = "Despacho";
  static constexpr std::string_view firmPickerTitle = "Despacho activo";
  static constexpr std::string_view firmFootnote =
      "Los permisos y documentos son los mismos que en Quorvel web.";
  static constexpr std::string_view securitySection = "Seguridad";
  static constexpr std::string_view keyringLabel =
      "Sesión protegida en el llavero de este dispositivo";
  static constexpr std::string_view keyringSymbol = "key.fill";
  static constexpr std::string_view lockLabel = "Bloqueo al volver tras un minuto";
  static constexpr std::string_view lockSymbol = "lock.shield";
  static constexpr std::string_view lockNowTitle = "Bloquear ahora";
  static constexpr std::string_view securityFootnote =
      "El cifrado del dispositivo no convierte el servicio en cifrado de extremo a extremo. La IA "
      "recibe el contenido que autorices.";
  static constexpr std::string_view helpSection = "Ayuda y datos";
  static constexpr std::string_view helpTitle = "Guía oficial";
  static constexpr std::string_view privacyTitle = "Política de privacidad";
  static constexpr std::string_view workspaceTitle = "Abrir mi despacho en la web";
  static constexpr std::string_view signOutTitle = "Cerrar sesión";
  static constexpr std::string_view confirmTitle = "¿Cerrar sesión en este dispositivo?";
  static constexpr std::string_view accountSection = "Tu cuenta";
  static constexpr std::string_view deleteTitle = "Eliminar mi cuenta";
  static constexpr std::string_view deleteFootnote =
      "Revisa qué se elimina y confirma tu identidad antes de continuar.";

 private:
  std::shared_ptr<store::WorkspaceStore> store_;
  std::function<void()> manageAccount_;
  SiteLinks links_;
  std::shared_ptr<workspace::ExternalOpener> opener_;
};

}  // namespace quorvel::app
