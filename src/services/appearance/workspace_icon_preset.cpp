/*
 * Maps each icon preset to its stored raw value, its Spanish display name, a one-line summary and
 * its preview asset name, and parses a raw value back into a preset. Parsing matches only the
 * exact strings rawValue returns, so those strings are what must be saved.
 */
#include "services/appearance/workspace_icon_preset.h"

namespace quorvel::services {

std::string_view rawValue(WorkspaceIconPreset preset) {
  switch (preset) {
    case WorkspaceIconPreset::classic:
      return "classic";
    case WorkspaceIconPreset::gold:
      return "gold";
    case WorkspaceIconPreset::light:
      return "light";
    case WorkspaceIconPreset::onyx:
      return "onyx";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer; it
  // falls back to the classic preset's value.
  return "classic";
}

std::string_view displayName(WorkspaceIconPreset preset) {
  switch (preset) {
    case WorkspaceIconPreset::classic:
      return "Clásico";
    case WorkspaceIconPreset::gold:
      return "Dorado";
    case WorkspaceIconPreset::light:
      return "Luz";
    case WorkspaceIconPreset::onyx:
      return "Grafito y oro";
  }
  return "Clásico";
}

std::string_view summary(WorkspaceIconPreset preset) {
  switch (preset) {
    case WorkspaceIconPreset::classic:
      return "Blanco y oro sobre azul Quorvel.";
    case WorkspaceIconPreset::gold:
      return "El quorvo dorado sobre azul profundo.";
    case WorkspaceIconPreset::light:
      return "Azul sobre un fondo claro y cálido.";
    case WorkspaceIconPreset::onyx:
      return "El quorvo dorado sobre gris antracita.";
  }
  return "";
}

std::string previewAssetName(WorkspaceIconPreset preset) {
  std::string name(rawValue(preset));
  // Upper-cases the first letter by ASCII offset, which holds because every raw value starts in
  // lower case: "gold" becomes "Gold", giving "IconPreviewGold".
  name.front() = static_cast<char>(name.front() - 'a' + 'A');
  return "IconPreview" + name;
}

std::optional<WorkspaceIconPreset> parseWorkspaceIconPreset(std::string_view text) {
  for (const auto preset : allWorkspaceIconPresets) {
    if (rawValue(preset) == text) return preset;
  }
  return std::nullopt;
}

}  // namespace quorvel::services
