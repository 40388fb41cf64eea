#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace quorvel::services::scanner {

// Where a capture comes from: on the desktop, what the clipboard holds.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The MIME types the content is offered in.
  virtual std::vector<std::string> offeredTypes() const = 0;
  // The content in `type`, at most `limit` + 1 bytes of it (more means it is too large);
  // nullopt when it cannot be read.
  virtual core::Task<std::optional<std::string>> read(std::string type, std::size_t limit) = 0;
};

// The types a capture is taken in, in order of preference: exactly what the reader reads.
inline constexpr std::string_view capturePdfType = "application/pdf";
inline constexpr std::string_view captureImageTypes[] = {"image/png", "image/tiff", "image/jpeg"};

struct CapturedDocument {
  std::string data;
  std::string name;
  std::string mimeType;
};

// A capture taken, or the reason it was refused (a text to show).
struct CaptureOutcome {
  std::optional<CapturedDocument> document;
  std::string refusal;
};

// Takes the capture: a PDF of at most the document limit as it is ("Documento escaneado.pdf"),
// else the first image offered, upright, at most 2,400 pixels on its longest side, as JPEG
// ("Captura de documento.jpg"). The image work runs on a worker.
core::Task<CaptureOutcome> takeCapture(std::shared_ptr<CaptureSource> source);

// The capture's JPEG of an image (blocking).
std::optional<std::string> captureJpeg(std::string_view image);

}  // namespace quorvel::services::scanner
