#pragma once

// Connecting this device's desktop widgets to the firm open in the page: the page itself asks
// the service for a device token (with its own cookies and second-factor state), and the
// application validates and keeps the answer.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "core/url.h"
#include "core/uuid.h"
#include "store/widget_connection.h"

namespace quorvel::workspace {

inline constexpr std::string_view widgetDeviceDefaultsKey = "Quorvel.widgetDeviceID";

namespace widget_text {
inline constexpr std::string_view openFirm = "Abre tu despacho para conectar sus widgets.";
inline constexpr std::string_view connected =
    "Widgets conectados. Añádelos desde la galería de Widgets de Quorvel. Muestran solo "
    "contadores, sin "
    "nombres ni documentos. Se desconectan al bloquear el despacho o cerrar sesión.";
inline constexpr std::string_view disconnected = "Widgets desconectados en este dispositivo.";
inline constexpr std::string_view revokeUnconfirmed =
    "Se han ocultado los widgets. Falta confirmar la desconexión en el servidor; revócala desde "
    "Personalizar el inicio cuando tengas conexión.";
}  // namespace widget_text

// Why a connection attempt failed.
struct NativeWidgetConnectionFailure {
  enum class Kind { response, invalidResponse, storage, transport };
  Kind kind = Kind::invalidResponse;
  // For `response`: the HTTP status and the answer's top-level "code", when a string.
  int status = 0;
  std::optional<std::string> code;

  static NativeWidgetConnectionFailure response(int status, std::optional<std::string> code) {
    return {Kind::response, status, std::move(code)};
  }
  static NativeWidgetConnectionFailure of(Kind kind) { return {kind, 0, std::nullopt}; }

  // The Spanish text shown to the user.
  std::string userText() const;
  bool asksForSecondFactor() const {
    return kind == Kind::response && status == 403 && code == "MFA_REQUIRED";
  }
};

// The page's fetch of a device token, run as the body of an async function; both identifiers
// in upper case.
std::string widgetDeviceScript(const core::Uuid& firm, const core::Uuid& device);

// A connection from the page's {status, body}, or the failure. `now` bounds the expiry.
struct WidgetDeviceResult {
  std::optional<store::WidgetConnection> connection;
  std::optional<NativeWidgetConnectionFailure> failure;
};
WidgetDeviceResult parseWidgetDeviceResult(const nlohmann::json& result, const core::Uuid& firm,
                                           core::Clock::WallTime now);

// "/cuenta/verificar?firm=<firm in lower case>" on the workspace origin.
std::optional<core::Url> verificationPageURL(const core::Url& workspaceURL, const core::Uuid& firm);

}  // namespace quorvel::workspace
