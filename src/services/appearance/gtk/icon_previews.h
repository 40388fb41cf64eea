#pragma once

// The preview artwork of the presets ("IconPreviewClassic" and so on), drawn from our own SVG
// images.

#include <gdkmm/pixbuf.h>
#include <gdkmm/texture.h>

#include <optional>
#include <string_view>

#include "services/appearance/icon_mask.h"
#include "services/appearance/workspace_icon_preset.h"

namespace quorvel::services {

// The SVG text of a preview asset by name; none for an unknown name.
std::optional<std::string_view> iconPreviewSvg(std::string_view assetName);
// The asset drawn at `pixels` square; null when it is missing or cannot be drawn.
Glib::RefPtr<Gdk::Pixbuf> iconPreviewPixbuf(std::string_view assetName, int pixels);
Glib::RefPtr<Gdk::Texture> iconPreviewTexture(WorkspaceIconPreset preset, int pixels);
// A pixbuf's pixels with the colour premultiplied by alpha.
RgbaImage rgbaImageOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf);

}  // namespace quorvel::services
