/*
 * Gives the backend errors their messages. BackendError takes its what() from description(kind)
 * and keeps the status and the service's code beside it. SessionRemovalError has one fixed message
 * and records whether the revocation was confirmed.
 */
#include "store/backend/backend_error.h"

#include <utility>

namespace quorvel::store {

BackendError::BackendError(BackendErrorKind kind, int status, std::string code)
    : std::runtime_error(description(kind)), kind_(kind), status_(status), code_(std::move(code)) {}

const char* BackendError::description(BackendErrorKind kind) noexcept {
  switch (kind) {
    case BackendErrorKind::notSignedIn:
      return "No hay ninguna sesión iniciada.";
    case BackendErrorKind::sessionExpired:
      return "La sesión ha caducado. Vuelve a iniciar sesión.";
    case BackendErrorKind::sessionRejected:
      return "La sesión ya no es válida. Vuelve a iniciar sesión.";
    case BackendErrorKind::invalidCredentials:
      return "El correo electrónico o la contraseña no son correctos.";
    case BackendErrorKind::invalidCode:
      return "El código no es válido o ha caducado.";
    case BackendErrorKind::notSingleRow:
      return "El registro no existe o ya no está disponible.";
    case BackendErrorKind::refused:
      return "El servidor rechazó la solicitud.";
    case BackendErrorKind::invalidResponse:
      return "La respuesta del servidor no es válida.";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; it
  // reads as a plain refusal.
  return "El servidor rechazó la solicitud.";
}

SessionRemovalError::SessionRemovalError(bool revocationConfirmed)
    : std::runtime_error("No se pudo eliminar la sesión guardada en este dispositivo."),
      revocationConfirmed_(revocationConfirmed) {}

}  // namespace quorvel::store
