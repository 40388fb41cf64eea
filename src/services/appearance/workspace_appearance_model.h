#pragma once

// The user's app-icon preset: remembered across launches, restored when the window is first
// shown, re-applied when it becomes active again, and the progress and outcome of a change for
// the appearance sheet.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/observable.h"
#include "core/task.h"
#include "core/user_defaults.h"
#include "services/appearance/workspace_icon_preset.h"

namespace quorvel::services {

inline constexpr std::string_view appIconPresetKey = "Quorvel.appIconPreset";

namespace appearance_text {
inline constexpr std::string_view selectFailed =
    "No se pudo cambiar el icono. Se conserva el anterior. Inténtalo de nuevo.";
inline constexpr std::string_view recoverFailed =
    "No se pudo recuperar el icono. Inténtalo desde Apariencia.";
}  // namespace appearance_text

// "Icono " + the preset's name in lower case + " aplicado."
std::string appliedText(WorkspaceIconPreset preset);

class WorkspaceAppearanceModel {
 public:
  // `defaults` must outlive the model.
  WorkspaceAppearanceModel(core::UserDefaults& defaults,
                           std::shared_ptr<WorkspaceIconApplying> service,
                           bool usesSavedPreference = true);
  ~WorkspaceAppearanceModel();
  WorkspaceAppearanceModel(const WorkspaceAppearanceModel&) = delete;
  WorkspaceAppearanceModel& operator=(const WorkspaceAppearanceModel&) = delete;

  // The process-wide model, made on first use by the factory the application provided (the
  // user's defaults, the window-icon service, saved preferences in use).
  static WorkspaceAppearanceModel& shared();
  static void provideShared(std::function<std::unique_ptr<WorkspaceAppearanceModel>()> make);

  core::Tracked<WorkspaceIconPreset> selected{WorkspaceIconPreset::classic};
  core::Tracked<bool> changing{false};
  core::Tracked<std::optional<std::string>> error;
  core::Tracked<std::optional<std::string>> status;
  static constexpr bool supportsIconChanges = true;

  bool usesSavedPreference() const { return usesSavedPreference_; }
  bool restored() const { return restored_; }

  core::Task<void> restoreIfNeeded();
  core::Task<void> reapplySaved();
  void resetIfNotSaved();
  core::Task<void> select(WorkspaceIconPreset preset, bool announce);

 private:
  core::Task<void> change(WorkspaceIconPreset preset, bool announce, std::string_view failure);
  std::optional<WorkspaceIconPreset> savedPreset() const;

  core::UserDefaults& defaults_;
  std::shared_ptr<WorkspaceIconApplying> service_;
  bool usesSavedPreference_;
  bool restored_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel::services
