#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "store/native_error.h"
#include "workspace/bridge/native_scan.h"

namespace quorvel::services::scanner {

using workspace::NativeScanResult;

inline constexpr std::size_t maxDocumentBytes = 15 * 1024 * 1024;
inline constexpr int maxPdfPages = 20;
// Pages with fewer characters of their own text than this are read from their render.
inline constexpr std::size_t minPageTextCharacters = 30;
inline constexpr std::size_t maxTextUnits = 120000;
inline constexpr std::size_t maxFileNameCharacters = 180;
// Renders made for reading: a page fits 1,800 x 2,400; an image's longest side.
inline constexpr int pageRenderWidth = 1800;
inline constexpr int pageRenderHeight = 2400;
inline constexpr int imageRenderSide = 2400;
// Images that declare more pixels than this are refused before they are decoded.
inline constexpr std::int64_t maxImagePixels = 50'000'000;

// Asks a read on another thread to stop; copies share the flag.
class CancelFlag {
 public:
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// Thrown by a read that noticed its cancellation. Never shown to the user.
class ReadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "read cancelled"; }
};

// Throws ReadCancelled when `cancel` is set.
void stopIfCancelled(const CancelFlag& cancel);

// Reads one document (a PDF, or an image of one page) into a scan result: each PDF page's own
// text, recognised text for pages with too little of it and for images, images other than
// JPEG and PNG converted to JPEG. Slow: never call it on the main thread. Fails with a
// store::NativeError carrying the text to show, or ReadCancelled.
NativeScanResult processDocument(std::string_view data, std::string_view name,
                                 std::string_view mimeType, const CancelFlag& cancel);

// The name a converted image gets: `name`'s last path component without its extension, plus
// ".jpg", cut to the name limit without losing the extension.
std::string convertedImageName(std::string_view name);

}  // namespace quorvel::services::scanner
