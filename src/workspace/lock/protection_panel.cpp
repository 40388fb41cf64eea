#include "workspace/lock/protection_panel.h"

#include <algorithm>
#include <utility>

namespace quorvel::workspace {

namespace text = protection_panel_text;

WorkspaceProtectionPanel::WorkspaceProtectionPanel(bool dark, bool shielded, bool unlocking,
                                                   std::function<void()> unlock,
                                                   std::function<void()> forget, bool reduceMotion,
                                                   bool fingerprintReader)
    : dark_(dark),
      shielded_(shielded),
      unlocking_(unlocking),
      unlock_(std::move(unlock)),
      forget_(std::move(forget)),
      reduceMotion_(reduceMotion),
      fingerprintReader_(fingerprintReader) {}

std::string_view WorkspaceProtectionPanel::title() const {
  return shielded_ ? text::shieldTitle : text::lockTitle;
}

std::string_view WorkspaceProtectionPanel::subtitle() const {
  return shielded_ ? text::shieldSubtitle : text::lockSubtitle;
}

std::optional<std::string_view> WorkspaceProtectionPanel::unlockLabel() const {
  if (shielded_) return std::nullopt;
  return unlocking_ ? text::checking : text::unlock;
}

std::optional<std::string_view> WorkspaceProtectionPanel::reconnectLabel() const {
  if (shielded_) return std::nullopt;
  return text::reconnect;
}

std::optional<std::string_view> WorkspaceProtectionPanel::deviceHint() const {
  if (shielded_) return std::nullopt;
  return fingerprintReader_ ? text::deviceHint : text::passwordHint;
}

void WorkspaceProtectionPanel::pressUnlock() const {
  if (shielded_ || unlocking_ || !unlock_) return;
  unlock_();
}

void WorkspaceProtectionPanel::pressForget() const {
  if (shielded_ || unlocking_ || !forget_) return;
  forget_();
}

PanelColor WorkspaceProtectionPanel::glow() const {
  return palette().accent.withOpacity(dark_ ? 0.07 : 0.04);
}

PanelColor WorkspaceProtectionPanel::cardBorder() const {
  return dark_ ? white.withOpacity(0.12) : brandNavy.withOpacity(0.10);
}

PanelColor WorkspaceProtectionPanel::cardShadow() const {
  return black.withOpacity(dark_ ? 0.12 : 0.05);
}

PanelColor WorkspaceProtectionPanel::emblemFill() const {
  return palette().accent.withOpacity(0.04);
}

PanelColor WorkspaceProtectionPanel::emblemRing() const {
  return palette().accent.withOpacity(0.16);
}

PanelColor WorkspaceProtectionPanel::brandMarkShadow() const {
  return palette().accent.withOpacity(dark_ ? 0.12 : 0.04);
}

PanelColor WorkspaceProtectionPanel::badgeRing() const {
  return palette().accent.withOpacity(0.28);
}

PanelColor WorkspaceProtectionPanel::unlockContent() const {
  return dark_ ? brandNavy : white;
}

PanelColor WorkspaceProtectionPanel::unlockFill() const {
  return palette().accent;
}

PanelColor WorkspaceProtectionPanel::reconnectContent() const {
  return palette().secondaryText;
}

PanelColor WorkspaceProtectionPanel::reconnectOutline() const {
  return palette().secondaryText.withOpacity(0.25);
}

double WorkspaceProtectionPanel::columnMinHeight(double panelHeight) {
  return std::max(0.0, panelHeight - 2 * protection_panel_metrics::outerInset);
}

WorkspaceProtectionPanel::Entrance WorkspaceProtectionPanel::beforeAppearing() const {
  if (!animatesEntrance()) return {};
  return {0, protection_panel_metrics::entranceOffset};
}

}  // namespace quorvel::workspace
