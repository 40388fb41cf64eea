#pragma once

// The four looks the application's icon can take.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/task.h"

namespace quorvel::services {

enum class WorkspaceIconPreset { classic, gold, light, onyx };

inline constexpr std::array<WorkspaceIconPreset, 4> allWorkspaceIconPresets{
    WorkspaceIconPreset::classic, WorkspaceIconPreset::gold, WorkspaceIconPreset::light,
    WorkspaceIconPreset::onyx};

std::string_view rawValue(WorkspaceIconPreset preset);
std::string_view displayName(WorkspaceIconPreset preset);
std::string_view summary(WorkspaceIconPreset preset);
// "IconPreview" and the raw value with its first letter in upper case.
std::string previewAssetName(WorkspaceIconPreset preset);
// Exact, case-sensitive match of a raw value.
std::optional<WorkspaceIconPreset> parseWorkspaceIconPreset(std::string_view text);

// The preview asset of a preset could not be found or turned into an icon.
class IconError : public std::runtime_error {
 public:
  enum class Kind { assetMissing };
  explicit IconError(Kind kind) : std::runtime_error("assetMissing"), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Puts a preset on the running application. Runs on the main thread; fails with IconError.
class WorkspaceIconApplying {
 public:
  virtual ~WorkspaceIconApplying() = default;
  virtual core::Task<void> apply(WorkspaceIconPreset preset) = 0;
};

}  // namespace quorvel::services
