#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <vector>

#include "core/text.h"
#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

namespace {

// One engine per worker thread: starting one takes a quarter of a second, and an engine must
// not be shared between threads.
tesseract::TessBaseAPI& engine() {
  thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
  if (!api) {
    auto fresh = std::make_unique<tesseract::TessBaseAPI>();
    // The dictionaries would correct words towards the language; a name or a number must be
    // read as written.
    const std::vector<std::string> names = {"load_system_dawg",  "load_freq_dawg",
                                            "load_punc_dawg",    "load_number_dawg",
                                            "load_unambig_dawg", "load_bigram_dawg"};
    const std::vector<std::string> values(names.size(), "0");
    if (fresh->Init(nullptr, "spa+eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                    false) != 0) {
      throw store::NativeError("No se pudo iniciar el reconocimiento de texto.");
    }
    // The engine's notes (resolution estimates and the like) are not for the user.
    fresh->SetVariable("debug_file", "/dev/null");
    api = std::move(fresh);
  }
  return *api;
}

bool cancelRequested(void* flag, int) {
  return static_cast<const CancelFlag*>(flag)->cancelled();
}

}  // namespace

std::string recognizeText(const GrayBitmap& bitmap, const CancelFlag& cancel) {
  stopIfCancelled(cancel);
  if (bitmap.width <= 0 || bitmap.height <= 0) return {};
  auto& api = engine();
  api.SetImage(bitmap.pixels.data(), bitmap.width, bitmap.height, 1, bitmap.width);
  if (bitmap.dpi > 0) api.SetSourceResolution(bitmap.dpi);
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = cancelRequested;
  monitor.cancel_this = const_cast<CancelFlag*>(&cancel);
  const int status = api.Recognize(&monitor);
  stopIfCancelled(cancel);
  if (status != 0) {
    api.Clear();
    throw store::NativeError("No se pudo reconocer el texto de la imagen.");
  }
  std::string text;
  std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
  if (lines && !lines->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      std::unique_ptr<char[]> line(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!line) continue;
      const std::string trimmed = core::trimWhitespace(line.get());
      if (trimmed.empty()) continue;
      if (!text.empty()) text += '\n';
      text += trimmed;
    } while (lines->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  return text;
}

}  // namespace quorvel::services::scanner
