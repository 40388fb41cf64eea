/*
 * Checks the icon-preset table and the appearance model that restores, reapplies and selects a
 * preset, with a fake icon applier and in-memory defaults in place of the real ones. Each fixture
 * test seeds the "Quorvel.appIconPreset" key if it needs one, builds the model with make(), and
 * drives each coroutine to its end with run() on a manual executor installed as the main executor.
 * The outputs checked are the model's tracked fields (selected, status, error, changing), the
 * applier's list of applied presets, and the saved key read back through saved(). Restore has to
 * run before reapply does anything, and while one change is in flight every other change is
 * dropped.
 */
#include "services/appearance/workspace_appearance_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/executor.h"
#include "core/user_defaults.h"
#include "services/appearance/fake_icon_applier.h"

namespace quorvel::services {
namespace {

using P = WorkspaceIconPreset;

// Pins, for each preset, its position in allWorkspaceIconPresets, its raw value, its texts and its
// asset name. Parsing must round-trip the raw value exactly.
TEST(WorkspaceIconPreset, NamesSummariesAndAssetsFollowTheTable) {
  struct Row {
    P preset;
    const char* raw;
    const char* name;
    const char* summary;
    const char* asset;
    const char* applied;
  };
  const Row rows[] = {
      {P::classic, "classic", "Clásico", "Blanco y oro sobre azul Quorvel.", "IconPreviewClassic",
       "Icono clásico aplicado."},
      {P::gold, "gold", "Dorado", "El quorvo dorado sobre azul profundo.", "IconPreviewGold",
       "Icono dorado aplicado."},
      {P::light, "light", "Luz", "Azul sobre un fondo claro y cálido.", "IconPreviewLight",
       "Icono luz aplicado."},
      {P::onyx, "onyx", "Grafito y oro", "El quorvo dorado sobre gris antracita.",
       "IconPreviewOnyx", "Icono grafito y oro aplicado."},
  };
  // Guards the loop below, which indexes both the table and allWorkspaceIconPresets with a fixed
  // 4, so a fifth preset fails here before any out-of-range read.
  ASSERT_EQ(allWorkspaceIconPresets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(allWorkspaceIconPresets[i], row.preset);
    EXPECT_EQ(rawValue(row.preset), row.raw);
    EXPECT_EQ(displayName(row.preset), row.name);
    EXPECT_EQ(summary(row.preset), row.summary);
    EXPECT_EQ(previewAssetName(row.preset), row.asset);
    EXPECT_EQ(appliedText(row.preset), row.applied);
    EXPECT_EQ(parseWorkspaceIconPreset(row.raw), row.preset);
  }
  // Parsing is exact. Capitals, a trailing space or newline, the empty string and a display name
  // (here "dorado") each give an empty optional.
  for (const char* text : {"Gold", "GOLD", "gold ", "", "dorado", "classic\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseWorkspaceIconPreset(text));
  }
}

class AppearanceModelTest : public ::testing::Test {
 protected:
  // Call this only after seeding defaults_, because the model reads the key when restoring. With
  // usesSaved false the model neither restores from the defaults nor writes to them.
  void make(bool usesSaved = true) {
    model_ = std::make_unique<WorkspaceAppearanceModel>(defaults_, icon_, usesSaved);
  }
  // The task has finished by the time this returns, so the assertions after run() see the model's
  // final state.
  void run(core::Task<void> task) { executor_->runTask(std::move(task)); }
  std::optional<std::string> saved() const { return defaults_.string("Quorvel.appIconPreset"); }

  // Declared before scope_ so that scope_ can install it as the main executor, since members start
  // in declaration order. Destruction runs in reverse, so model_ goes before icon_ and defaults_,
  // which it holds.
  std::shared_ptr<core::ManualExecutor> executor_ = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scope_{executor_};
  core::MemoryUserDefaults defaults_;
  std::shared_ptr<FakeIconApplier> icon_ = std::make_shared<FakeIconApplier>();
  std::unique_ptr<WorkspaceAppearanceModel> model_;
};

// With no saved key, restore only marks itself done: classic stays selected, and a later reapply
// calls the applier zero times without setting an error.
TEST_F(AppearanceModelTest, WithNothingSavedRestoreOnlyMarksItselfDone) {
  make();
  run(model_->restoreIfNeeded());
  EXPECT_TRUE(model_->restored());
  EXPECT_EQ(model_->selected.get(), P::classic);
  run(model_->reapplySaved());
  EXPECT_TRUE(icon_->applied.empty());
  EXPECT_FALSE(model_->error.get());
}

// Restore applies the saved preset but leaves status empty. A second restore is a no-op, so the
// applier still holds one entry.
TEST_F(AppearanceModelTest, RestoreAppliesASavedPresetOnceWithoutAnnouncingIt) {
  defaults_.setString("Quorvel.appIconPreset", "onyx");
  make();
  run(model_->restoreIfNeeded());
  EXPECT_EQ(model_->selected.get(), P::onyx);
  EXPECT_FALSE(model_->status.get());
  EXPECT_EQ(icon_->applied, std::vector<P>{P::onyx});
  run(model_->restoreIfNeeded());
  EXPECT_EQ(icon_->applied.size(), 1u);
}

// "classic" parses, but restore skips it because classic is already selected. Reapply then applies
// it once. "Gold" and "sepia" do not parse, so neither call applies anything. In every case
// classic stays selected with no error.
TEST_F(AppearanceModelTest, SavedValuesThatAreNoPresetOrClassicRestoreNothing) {
  for (const char* text : {"classic", "Gold", "sepia"}) {
    SCOPED_TRACE(text);
    // icon_ outlives each model remade in this loop, so its record is emptied for each pass.
    icon_->applied.clear();
    defaults_.setString("Quorvel.appIconPreset", text);
    make();
    run(model_->restoreIfNeeded());
    EXPECT_TRUE(icon_->applied.empty());
    run(model_->reapplySaved());
    // Classic is re-applied (the application's own icon); anything else is ignored.
    EXPECT_EQ(icon_->applied,
              std::string(text) == "classic" ? std::vector<P>{P::classic} : std::vector<P>{});
    EXPECT_EQ(model_->selected.get(), P::classic);
    EXPECT_FALSE(model_->error.get());
  }
}

// Reapply before restore applies nothing. After restore has applied gold once, reapply applies it
// again, which gives two entries.
TEST_F(AppearanceModelTest, ReapplyBeforeRestoreTouchesNothing) {
  defaults_.setString("Quorvel.appIconPreset", "gold");
  make();
  run(model_->reapplySaved());
  EXPECT_TRUE(icon_->applied.empty());
  run(model_->restoreIfNeeded());
  run(model_->reapplySaved());
  EXPECT_EQ(icon_->applied, (std::vector<P>{P::gold, P::gold}));
}

// With its flag true, select applies, saves the raw value and announces the applied text. With the
// flag false, status ends empty.
TEST_F(AppearanceModelTest, SelectAppliesSavesAndAnnounces) {
  make();
  run(model_->select(P::onyx, true));
  EXPECT_EQ(model_->selected.get(), P::onyx);
  EXPECT_EQ(saved(), "onyx");
  EXPECT_EQ(model_->status.get(), "Icono grafito y oro aplicado.");
  EXPECT_FALSE(model_->changing.get());

  run(model_->select(P::light, false));
  EXPECT_EQ(model_->selected.get(), P::light);
  EXPECT_FALSE(model_->status.get());
}

// The failed gold select leaves classic selected, so selecting classic is a no-op. The one applier
// entry is the failed attempt, and the error is not cleared.
TEST_F(AppearanceModelTest, SelectingTheSelectedPresetDoesNothingNotEvenClearTheError) {
  make();
  icon_->fail = true;
  run(model_->select(P::gold, true));
  ASSERT_TRUE(model_->error.get());
  run(model_->select(P::classic, true));
  EXPECT_EQ(icon_->applied.size(), 1u);
  EXPECT_EQ(model_->error.get(),
            "No se pudo cambiar el icono. Se conserva el anterior. Inténtalo de nuevo.");
}

// A failed select keeps both the previous selection and the saved value, leaves no status and
// drops changing.
TEST_F(AppearanceModelTest, AFailedSelectKeepsTheChoiceAndSaysSo) {
  defaults_.setString("Quorvel.appIconPreset", "light");
  make();
  run(model_->restoreIfNeeded());
  icon_->fail = true;
  run(model_->select(P::gold, true));
  EXPECT_EQ(model_->selected.get(), P::light);
  EXPECT_EQ(saved(), "light");
  EXPECT_FALSE(model_->status.get());
  EXPECT_FALSE(model_->changing.get());
  EXPECT_EQ(model_->error.get(),
            "No se pudo cambiar el icono. Se conserva el anterior. Inténtalo de nuevo.");
  // The next select starts by clearing the failure.
  icon_->fail = false;
  run(model_->select(P::onyx, true));
  EXPECT_FALSE(model_->error.get());
  EXPECT_EQ(model_->status.get(), "Icono grafito y oro aplicado.");
}

// The launch failure uses the recovery text. Selection stays classic and the saved key is left as
// it was.
TEST_F(AppearanceModelTest, AFailedRestoreAtLaunchUsesTheRecoveryText) {
  defaults_.setString("Quorvel.appIconPreset", "gold");
  make();
  icon_->fail = true;
  run(model_->restoreIfNeeded());
  EXPECT_EQ(model_->error.get(), "No se pudo recuperar el icono. Inténtalo desde Apariencia.");
  EXPECT_EQ(model_->selected.get(), P::classic);
  EXPECT_EQ(saved(), "gold");
}

// A failed reapply sets the recovery text but keeps the status from the earlier successful select.
TEST_F(AppearanceModelTest, AFailedReapplyKeepsTheStatusAndSetsTheRecoveryText) {
  make();
  run(model_->restoreIfNeeded());
  run(model_->select(P::gold, true));
  icon_->fail = true;
  run(model_->reapplySaved());
  EXPECT_EQ(model_->error.get(), "No se pudo recuperar el icono. Inténtalo desde Apariencia.");
  EXPECT_EQ(model_->status.get(), "Icono dorado aplicado.");
  EXPECT_EQ(model_->selected.get(), P::gold);
  EXPECT_FALSE(model_->changing.get());
}

// hold makes the applier pause mid-change. spawn starts select without waiting for it, so changing
// stays true until release().
TEST_F(AppearanceModelTest, WhileAChangeRunsOthersAreDropped) {
  make();
  run(model_->restoreIfNeeded());
  icon_->hold = true;
  core::spawn(model_->select(P::gold, true));
  // Runs until the select blocks inside the held applier.
  executor_->runUntilIdle();
  ASSERT_TRUE(icon_->holding());
  EXPECT_TRUE(model_->changing.get());

  // Both calls return while gold is pending, so the applier records only gold.
  run(model_->select(P::light, true));
  run(model_->reapplySaved());
  EXPECT_EQ(icon_->applied, std::vector<P>{P::gold});

  icon_->release();
  executor_->runUntilIdle();
  EXPECT_FALSE(model_->changing.get());
  EXPECT_EQ(model_->selected.get(), P::gold);
}

// make(false): although gold is saved, restore applies nothing and select never writes to the key.
TEST_F(AppearanceModelTest, WithoutSavedPreferencesNothingIsRestoredOrSaved) {
  defaults_.setString("Quorvel.appIconPreset", "gold");
  make(false);
  run(model_->restoreIfNeeded());
  EXPECT_TRUE(model_->restored());
  EXPECT_TRUE(icon_->applied.empty());

  run(model_->select(P::onyx, true));
  EXPECT_EQ(model_->selected.get(), P::onyx);
  // The user's real choice is never overwritten by a model that keeps none.
  EXPECT_EQ(saved(), "gold");

  // Returns the selection to classic without calling the applier, so onyx is still the only entry.
  model_->resetIfNotSaved();
  EXPECT_EQ(model_->selected.get(), P::classic);
  EXPECT_EQ(icon_->applied, std::vector<P>{P::onyx});

  run(model_->select(P::light, false));
  run(model_->reapplySaved());
  EXPECT_EQ(model_->selected.get(), P::classic);
  EXPECT_EQ(icon_->applied.size(), 2u);
}

// The subscriber fires only when the value changes. The second select of gold is a no-op, so the
// count stays 1. watch keeps the subscription for the whole test.
TEST_F(AppearanceModelTest, TrackedFieldsNotifyOnlyOnChange) {
  make();
  int selections = 0;
  auto watch = model_->selected.subscribe([&](const P&) { ++selections; });
  run(model_->select(P::gold, true));
  run(model_->select(P::gold, true));
  EXPECT_EQ(selections, 1);
}

}  // namespace
}  // namespace quorvel::services
