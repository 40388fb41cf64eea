#pragma once

#include <gdkmm/clipboard.h>

#include "services/scanner/clipboard_capture.h"

namespace quorvel::services::scanner {

// What the desktop clipboard holds, offered for a capture.
class ClipboardCaptureSource final : public CaptureSource {
 public:
  explicit ClipboardCaptureSource(Glib::RefPtr<Gdk::Clipboard> clipboard);

  std::vector<std::string> offeredTypes() const override;
  core::Task<std::optional<std::string>> read(std::string type, std::size_t limit) override;

 private:
  Glib::RefPtr<Gdk::Clipboard> clipboard_;
};

}  // namespace quorvel::services::scanner
