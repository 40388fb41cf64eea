#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/screens/screen_model.h"
#include "core/observable.h"
#include "store/workspace_store.h"
#include "workspace/navigation/external_opener.h"

namespace quorvel::app {

// The sign-in screen: the credentials step, and the code step while the store waits for a
// second factor. It only collects what is typed and starts the store's operations.
class LoginModel : public ScreenModel {
 public:
  LoginModel(std::shared_ptr<store::WorkspaceStore> store, SiteLinks links,
             std::shared_ptr<workspace::ExternalOpener> opener);

  // As typed; the view writes them.
  core::Tracked<std::string> email;
  core::Tracked<std::string> password;
  core::Tracked<std::string> code;

  bool codeStep() const { return store_->factorID.get().has_value(); }
  bool busy() const { return store_->busy.get(); }
  std::string_view subtitle() const;
  // Neither text may be empty (spaces count as content); never while busy.
  bool signInEnabled() const;
  // Exactly 6 user-perceived characters, whatever they are; never while busy.
  bool verifyEnabled() const;
  // The progress indicator inside the sign-in button.
  bool progressShown() const { return busy() && !codeStep(); }
  // The store's last failure sentence, verbatim; empty hides the error label.
  const std::string& message() const { return store_->message.get(); }

  // Signs in with the texts as typed; the password is emptied when the sign-in returns.
  void signIn();
  // Verifies the code as typed; the code is emptied when the verification returns.
  void verify();
  // "Cancelar acceso": signs out, which brings back the credentials step.
  void cancel();
  void recoverAccess() const;
  void openPrivacy() const;
  void openHelp() const;

  static constexpr std::string_view heading = "Todo tu despacho.\nDonde estés.";
  static constexpr std::string_view credentialsSubtitle = "Accede con tu cuenta de Quorvel.";
  static constexpr std::string_view codeSubtitle = "Introduce el código de tu autenticador.";
  static constexpr std::string_view emailLabel = "Correo profesional";
  static constexpr std::string_view emailPlaceholder = "nombre@tudespacho.es";
  static constexpr std::string_view passwordLabel = "Contraseña";
  static constexpr std::string_view signInTitle = "Entrar en mi despacho";
  static constexpr std::string_view recoverTitle = "Recuperar acceso en la web";
  static constexpr std::string_view codePlaceholder = "Código de seis dígitos";
  static constexpr std::string_view verifyTitle = "Verificar y continuar";
  static constexpr std::string_view cancelTitle = "Cancelar acceso";
  static constexpr std::string_view errorSymbol = "exclamationmark.circle";
  static constexpr std::string_view privacyTitle = "Privacidad";
  static constexpr std::string_view helpTitle = "Ayuda";
  static constexpr std::string_view footnote =
      "La información del despacho conserva los permisos de tu cuenta. La IA es opcional y "
      "requiere autorización antes de enviar contenido.";

 private:
  std::shared_ptr<store::WorkspaceStore> store_;
  SiteLinks links_;
  std::shared_ptr<workspace::ExternalOpener> opener_;
};

}  // namespace quorvel::app
