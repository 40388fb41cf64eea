/*
 * Checks the lock screen panel's text, button state, colours, entrance animation and column
 * height, all derived from the flags given to its constructor. Each test builds a
 * WorkspaceProtectionPanel directly and reads its accessors, with no window or fixture, counting
 * callback calls through captured integers. The leading constructor arguments are a dark theme
 * flag, a shielded flag and an unlocking flag, then two callbacks, then optional reduce-motion and
 * fingerprint-reader flags.
 */
#include <gtest/gtest.h>

#include "workspace/lock/protection_panel.h"

namespace quorvel::workspace {
namespace {

using Entrance = WorkspaceProtectionPanel::Entrance;

TEST(ProtectionPanelTest, EachModeSaysItsOwnAndOffersActionsOnlyWhenLocked) {
  // One row per combination of shielded and unlocking: shielded panels carry no action labels and
  // no device hint, while an unlocking lock relabels its unlock button and disables both buttons.
  struct Case {
    bool shielded;
    bool unlocking;
    std::string_view title;
    std::optional<std::string_view> unlock;
    std::optional<std::string_view> reconnect;
    bool hint;
    bool enabled;
  };
  const Case cases[] = {
      {false, false, "Tu despacho, protegido", "Desbloquear despacho", "Volver a conectarme", true,
       true},
      {false, true, "Tu despacho, protegido", "Comprobando acceso…", "Volver a conectarme", true,
       false},
      {true, false, "Contenido protegido", std::nullopt, std::nullopt, false, true},
      {true, true, "Contenido protegido", std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    // Two rows share each title, so the checking suffix is what tells their failures apart.
    SCOPED_TRACE(std::string(c.title) + (c.unlocking ? ", checking" : ""));
    int unlocks = 0;
    int forgets = 0;
    const WorkspaceProtectionPanel panel(
        false, c.shielded, c.unlocking, [&] { ++unlocks; }, [&] { ++forgets; });
    EXPECT_EQ(panel.title(), c.title);
    EXPECT_EQ(panel.subtitle(), c.shielded ? "Vuelve a Quorvel para continuar."
                                           : "Confirma tu identidad para retomar tu trabajo.");
    EXPECT_EQ(panel.unlockLabel(), c.unlock);
    EXPECT_EQ(panel.reconnectLabel(), c.reconnect);
    EXPECT_EQ(panel.deviceHint().has_value(), c.hint);
    EXPECT_EQ(panel.buttonsEnabled(), c.enabled);
    EXPECT_EQ(panel.showsProgress(), c.unlocking);

    // Pressing unlock twice and forget once gives the two callbacks different counts, so a swapped
    // wiring would show.
    panel.pressUnlock();
    panel.pressForget();
    panel.pressUnlock();
    // Only the plain idle lock runs its callbacks: there unlocks is 2 and forgets is 2 / 2 = 1,
    // and every other row expects 0 for both.
    const int expected = !c.shielded && !c.unlocking ? 2 : 0;
    EXPECT_EQ(unlocks, expected);
    EXPECT_EQ(forgets, expected / 2);
  }
}

// The lock offers the fingerprint only on a computer with a fingerprint reader.
TEST(ProtectionPanelTest, TheHintOffersTheFingerprintOnlyWithAReader) {
  // The seventh argument reports a fingerprint reader; the shielded panel gets one too, showing
  // that a reader alone does not bring back the hint.
  const WorkspaceProtectionPanel withReader(false, false, false, {}, {}, false, true);
  const WorkspaceProtectionPanel withoutReader(false, false, false, {}, {}, false, false);
  const WorkspaceProtectionPanel shield(false, true, false, {}, {}, false, true);
  EXPECT_EQ(withReader.deviceHint(), "Usa la huella dactilar o la contraseña de tu equipo.");
  EXPECT_EQ(withoutReader.deviceHint(), "Usa la contraseña de tu equipo.");
  EXPECT_EQ(shield.deviceHint(), std::nullopt);
}

TEST(ProtectionPanelTest, ThePagesThemePicksEveryColour) {
  const WorkspaceProtectionPanel dark(true, false, false, {}, {});
  const WorkspaceProtectionPanel light(false, false, false, {}, {});

  EXPECT_EQ(dark.palette().accent, brandSand);
  EXPECT_EQ(light.palette().accent, (PanelColor{0.12, 0.29, 0.43}));
  EXPECT_EQ(dark.palette().card, (PanelColor{0.12, 0.15, 0.20}));
  EXPECT_EQ(light.palette().card, white);

  EXPECT_EQ(dark.unlockContent(), brandNavy);
  EXPECT_EQ(light.unlockContent(), white);
  EXPECT_EQ(dark.cardBorder(), white.withOpacity(0.12));
  EXPECT_EQ(light.cardBorder(), brandNavy.withOpacity(0.10));
  EXPECT_EQ(dark.cardShadow(), black.withOpacity(0.12));
  EXPECT_EQ(light.cardShadow(), black.withOpacity(0.05));
  EXPECT_EQ(dark.glow(), brandSand.withOpacity(0.07));
  // For the glow and the brand mark shadow only the opacity is pinned, so their base colour can
  // change without failing this test.
  EXPECT_EQ(light.glow().opacity, 0.04);
  EXPECT_EQ(dark.brandMarkShadow().opacity, 0.12);
  EXPECT_EQ(light.brandMarkShadow().opacity, 0.04);
  EXPECT_EQ(dark.reconnectOutline(), (PanelColor{0.73, 0.78, 0.85, 0.25}));
  EXPECT_EQ(light.reconnectContent(), (PanelColor{0.32, 0.40, 0.49}));
}

TEST(ProtectionPanelTest, OnlyTheLockRisesIntoPlaceAndOnlyWithMotion) {
  struct Case {
    bool shielded;
    bool reduceMotion;
    Entrance before;
  };
  // Only the unshielded lock with motion allowed starts at {0, 6} with opacity 0; every other row
  // starts at the after state {1, 0}, so nothing moves.
  for (const auto& c : {Case{false, false, {0, 6}}, Case{false, true, {1, 0}},
                        Case{true, false, {1, 0}}, Case{true, true, {1, 0}}}) {
    const WorkspaceProtectionPanel panel(false, c.shielded, true, {}, {}, c.reduceMotion);
    EXPECT_EQ(panel.beforeAppearing(), c.before) << c.shielded << c.reduceMotion;
    EXPECT_EQ(panel.afterAppearing(), (Entrance{1, 0}));
    // Whether the entrance animates follows from a zero starting opacity, not from the flags
    // directly.
    EXPECT_EQ(panel.animatesEntrance(), c.before.opacity == 0);
  }
}

TEST(ProtectionPanelTest, TheColumnNeverAsksForANegativeHeight) {
  // The expectations fit a subtraction of 48 clamped at zero: 800 gives 752, while 48 and 30 both
  // give 0.
  EXPECT_EQ(WorkspaceProtectionPanel::columnMinHeight(800), 752);
  EXPECT_EQ(WorkspaceProtectionPanel::columnMinHeight(48), 0);
  EXPECT_EQ(WorkspaceProtectionPanel::columnMinHeight(30), 0);
}

}  // namespace
}  // namespace quorvel::workspace
