#include "services/scanner/media_type.h"

#include <array>

namespace quorvel::services::scanner {

namespace {

bool startsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

// An ISO base media file whose brands name a HEIF image (still image, HEVC coded).
bool isHeic(std::string_view data) {
  if (data.size() < 16 || data.substr(4, 4) != "ftyp") return false;
  const auto boxSize =
      (static_cast<unsigned char>(data[0]) << 24) | (static_cast<unsigned char>(data[1]) << 16) |
      (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
  const std::size_t end = std::min<std::size_t>(boxSize, std::min<std::size_t>(data.size(), 256));
  static constexpr std::array<std::string_view, 7> brands = {"heic", "heix", "heim", "heis",
                                                             "hevc", "hevx", "mif1"};
  // The major brand, then the compatible brands after the minor version.
  for (std::size_t at = 8; at + 4 <= end; at += (at == 8 ? 8 : 4)) {
    const auto brand = data.substr(at, 4);
    for (const auto known : brands) {
      if (brand == known) return true;
    }
  }
  return false;
}

}  // namespace

std::string sniffMediaType(std::string_view data) {
  if (startsWith(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (startsWith(data, std::string_view("II*\0", 4)) ||
      startsWith(data, std::string_view("MM\0*", 4))) {
    return "image/tiff";
  }
  if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return "image/gif";
  if (isHeic(data)) return "image/heic";
  // A PDF may carry a little junk before its header; readers accept it within the first 1024.
  if (data.substr(0, 1024).find("%PDF-") != std::string_view::npos) return "application/pdf";
  return "application/octet-stream";
}

}  // namespace quorvel::services::scanner
