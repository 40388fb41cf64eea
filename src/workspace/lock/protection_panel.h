#pragma once

// What the protection panel over the workspace shows: in lock mode, that the firm's workspace is
// protected, with an unlock and a reconnect action; in shield mode, only that the content is
// hidden until the user comes back. The panel reads nothing of the window model: the window
// passes the page's theme, the modes and the two actions.

#include <functional>
#include <optional>
#include <string_view>

#include "workspace/panels/panel_palette.h"

namespace quorvel::workspace {

// Sizes in points (GTK's logical pixels).
namespace protection_panel_metrics {
inline constexpr double contentMaxWidth = 420;
inline constexpr double outerInset = 24;
inline constexpr double columnSpacing = 22;
inline constexpr double privacyNoteInset = 16;
inline constexpr double cardSpacing = 24;
inline constexpr double cardInset = 26;
inline constexpr double cardCornerRadius = 22;
inline constexpr double cardShadowRadius = 28;
inline constexpr double cardShadowOffset = 12;
inline constexpr double emblemDiameter = 88;
inline constexpr double brandMarkSize = 76;
inline constexpr double badgeDiameter = 24;
inline constexpr double badgeSymbolSize = 10;
inline constexpr double badgeOffset = 30;
inline constexpr double titleSpacing = 12;
inline constexpr double actionSpacing = 12;
inline constexpr double buttonCornerRadius = 14;
inline constexpr double unlockMinHeight = 52;
inline constexpr double reconnectMinHeight = 44;
inline constexpr double unlockContentSpacing = 10;
inline constexpr double glowInnerRadius = 20;
inline constexpr double glowOuterRadius = 420;
inline constexpr double brandTracking = 2.4;
inline constexpr double titleTracking = -0.5;
inline constexpr double entranceOffset = 6;
inline constexpr double entranceSeconds = 0.22;
}  // namespace protection_panel_metrics

namespace protection_panel_text {
inline constexpr std::string_view brandWord = "QUORVEL";
inline constexpr std::string_view lockTitle = "Tu despacho, protegido";
inline constexpr std::string_view lockSubtitle = "Confirma tu identidad para retomar tu trabajo.";
inline constexpr std::string_view shieldTitle = "Contenido protegido";
inline constexpr std::string_view shieldSubtitle = "Vuelve a Quorvel para continuar.";
inline constexpr std::string_view unlock = "Desbloquear despacho";
inline constexpr std::string_view checking = "Comprobando acceso…";
inline constexpr std::string_view reconnect = "Volver a conectarme";
// The fingerprint is offered only on a computer with a fingerprint reader.
inline constexpr std::string_view deviceHint =
    "Usa la huella dactilar o la contraseña de tu equipo.";
inline constexpr std::string_view passwordHint = "Usa la contraseña de tu equipo.";
inline constexpr std::string_view privacyNote =
    "Tu información permanece oculta mientras el despacho está bloqueado.";
inline constexpr std::string_view unlockHint = "Utiliza la autenticación de este dispositivo.";
inline constexpr std::string_view reconnectHint =
    "Permite retirar la sesión guardada de este dispositivo y volver a iniciar sesión.";
}  // namespace protection_panel_text

inline constexpr std::string_view protectionPanelIdentifier = "workspace-protection";
inline constexpr std::string_view unlockButtonIdentifier = "workspace-unlock";

class WorkspaceProtectionPanel {
 public:
  struct Entrance {
    double opacity = 1;
    // Downwards, in points.
    double offset = 0;
    friend bool operator==(const Entrance&, const Entrance&) = default;
  };

  // `fingerprintReader`: the computer has a fingerprint reader the device-owner check may use.
  WorkspaceProtectionPanel(bool dark, bool shielded, bool unlocking, std::function<void()> unlock,
                           std::function<void()> forget, bool reduceMotion = false,
                           bool fingerprintReader = false);

  bool dark() const { return dark_; }
  bool shielded() const { return shielded_; }
  bool unlocking() const { return unlocking_; }
  bool fingerprintReader() const { return fingerprintReader_; }

  std::string_view title() const;
  std::string_view subtitle() const;
  // None in shield mode, where the panel offers no action.
  std::optional<std::string_view> unlockLabel() const;
  std::optional<std::string_view> reconnectLabel() const;
  std::optional<std::string_view> deviceHint() const;
  // The unlock button shows progress instead of its lock mark.
  bool showsProgress() const { return unlocking_; }
  bool buttonsEnabled() const { return !unlocking_; }

  // The buttons' actions, once per press; nothing while they are disabled or not shown.
  void pressUnlock() const;
  void pressForget() const;

  PanelPalette palette() const { return PanelPalette::forAppearance(dark_); }
  PanelColor glow() const;
  PanelColor cardBorder() const;
  PanelColor cardShadow() const;
  PanelColor emblemFill() const;
  PanelColor emblemRing() const;
  PanelColor brandMarkShadow() const;
  PanelColor badgeRing() const;
  PanelColor unlockContent() const;
  PanelColor unlockFill() const;
  PanelColor reconnectContent() const;
  PanelColor reconnectOutline() const;

  // The content column's least height: the panel's less 48 pt, never negative.
  static double columnMinHeight(double panelHeight);

  // Lock mode rises into place on appearing; the shield, and every panel when the desktop asks
  // for reduced motion, shows at once.
  bool animatesEntrance() const { return !shielded_ && !reduceMotion_; }
  Entrance beforeAppearing() const;
  Entrance afterAppearing() const { return {}; }

 private:
  bool dark_;
  bool shielded_;
  bool unlocking_;
  std::function<void()> unlock_;
  std::function<void()> forget_;
  bool reduceMotion_;
  bool fingerprintReader_;
};

}  // namespace quorvel::workspace
