#pragma once

// The icon of a preset: its preview drawn into a rounded square with a transparent margin of a
// tenth of the canvas on every side, on a 1024 x 1024 canvas.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quorvel::services {

inline constexpr int iconCanvas = 1024;
inline constexpr double iconInset = 102.4;
inline constexpr double iconSquare = 819.2;
inline constexpr double iconCornerRadius = 184.32;

// Pixels in rows, four bytes each: red, green, blue, alpha, with the colour premultiplied by
// alpha.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t alphaAt(int x, int y) const { return pixels[(y * width + x) * 4 + 3]; }
};

// None when the source is empty or malformed, or drawing fails.
std::optional<RgbaImage> maskIconImage(const RgbaImage& source);

// The image scaled to `pixels` square; none when it is empty or drawing fails.
std::optional<RgbaImage> resizeIconImage(const RgbaImage& image, int pixels);

// Writes the image as a PNG file through a temporary file beside it, so that a reader never
// sees half of one. Answers whether it worked.
bool writeIconPng(const RgbaImage& image, const std::filesystem::path& file);

}  // namespace quorvel::services
