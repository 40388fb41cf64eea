/*
 * Keeps the observable fields selected, changing, error and status, and drives the icon applier.
 * change() runs one application at a time and drops any request made while one runs. A success is
 * recorded in selected and, for a model that keeps preferences, in user defaults; a failure is
 * recorded as a fixed error text. restoreIfNeeded acts once per model, reapplySaved applies the
 * saved preset again after the restore, and resetIfNotSaved returns a model that keeps no choice
 * to classic. shared() builds one process-wide model from the maker, so provideShared must be
 * called before it.
 */
#include "services/appearance/workspace_appearance_model.h"

#include <stdexcept>
#include <utility>

namespace quorvel::services {

namespace {

// A function-local static, so the maker exists before any call to provideShared or shared.
std::function<std::unique_ptr<WorkspaceAppearanceModel>()>& sharedMaker() {
  static std::function<std::unique_ptr<WorkspaceAppearanceModel>()> make;
  return make;
}

}  // namespace

// Only ASCII capitals are lowered, so a display name "ABC" gives "Icono abc aplicado.".
std::string appliedText(WorkspaceIconPreset preset) {
  std::string name(displayName(preset));
  // The names' capitals are all ASCII.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return "Icono " + name + " aplicado.";
}

WorkspaceAppearanceModel::WorkspaceAppearanceModel(core::UserDefaults& defaults,
                                                   std::shared_ptr<WorkspaceIconApplying> service,
                                                   bool usesSavedPreference)
    : defaults_(defaults),
      service_(std::move(service)),
      usesSavedPreference_(usesSavedPreference) {}

WorkspaceAppearanceModel::~WorkspaceAppearanceModel() {
  *alive_ = false;
}

WorkspaceAppearanceModel& WorkspaceAppearanceModel::shared() {
  // Built on the first call only. With no maker this throws logic_error; if the maker throws, the
  // next call tries again.
  static const std::unique_ptr<WorkspaceAppearanceModel> instance = [] {
    if (!sharedMaker()) throw std::logic_error("no shared appearance model was provided");
    return sharedMaker()();
  }();
  return *instance;
}

void WorkspaceAppearanceModel::provideShared(
    std::function<std::unique_ptr<WorkspaceAppearanceModel>()> make) {
  sharedMaker() = std::move(make);
}

std::optional<WorkspaceIconPreset> WorkspaceAppearanceModel::savedPreset() const {
  const auto text = defaults_.string(appIconPresetKey);
  if (!text) return std::nullopt;
  return parseWorkspaceIconPreset(*text);
}

core::Task<void> WorkspaceAppearanceModel::restoreIfNeeded() {
  if (restored_) co_return;
  // Set before the other checks, so a model that keeps no preferences, or one with classic or
  // nothing saved, also counts as restored.
  restored_ = true;
  if (!usesSavedPreference_) co_return;
  const auto saved = savedPreset();
  if (!saved || *saved == WorkspaceIconPreset::classic) co_return;
  // Nobody asked for this change: a failure reads as a failed recovery, not a failed choice.
  co_await change(*saved, false, appearance_text::recoverFailed);
}

core::Task<void> WorkspaceAppearanceModel::select(WorkspaceIconPreset preset, bool announce) {
  co_await change(preset, announce, appearance_text::selectFailed);
}

core::Task<void> WorkspaceAppearanceModel::change(WorkspaceIconPreset preset, bool announce,
                                                  std::string_view failure) {
  if (changing.get()) co_return;
  // A request for the preset already selected is ignored, so it leaves no status line.
  if (preset == selected.get()) co_return;
  changing = true;
  error = std::nullopt;
  status = std::nullopt;
  const std::shared_ptr<bool> alive = alive_;
  bool applied = false;
  try {
    co_await service_->apply(preset);
    applied = true;
  } catch (...) {
  }
  // Returns before touching any member if the model died during the await.
  if (!*alive) co_return;
  if (applied) {
    selected = preset;
    // A model that keeps no preferences (a preview, a test) never overwrites the user's choice.
    if (usesSavedPreference_) defaults_.setString(appIconPresetKey, rawValue(preset));
    if (announce) status = appliedText(preset);
  } else {
    error = std::string(failure);
  }
  changing = false;
}

core::Task<void> WorkspaceAppearanceModel::reapplySaved() {
  // Only for a persisting model, after the restore and while nothing runs. Otherwise it falls back
  // to resetIfNotSaved. It applies even when the saved preset is already selected, leaves error
  // and status as they were, and does not write defaults.
  const auto saved = usesSavedPreference_ && restored_ && !changing.get()
                         ? savedPreset()
                         : std::optional<WorkspaceIconPreset>();
  if (!saved) {
    resetIfNotSaved();
    co_return;
  }
  changing = true;
  const std::shared_ptr<bool> alive = alive_;
  bool applied = false;
  try {
    co_await service_->apply(*saved);
    applied = true;
  } catch (...) {
  }
  if (!*alive) co_return;
  if (applied) {
    selected = *saved;
  } else {
    error = std::string(appearance_text::recoverFailed);
  }
  changing = false;
}

void WorkspaceAppearanceModel::resetIfNotSaved() {
  // Only a model that keeps no preferences is reset, and never in the middle of a change.
  if (!usesSavedPreference_ && !changing.get() && selected.get() != WorkspaceIconPreset::classic) {
    selected = WorkspaceIconPreset::classic;
  }
}

}  // namespace quorvel::services
