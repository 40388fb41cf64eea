// The readers module: the scanner's document readers and the legal AI's PDF text, with the
// libraries they need, opened by the program when they are first used. Nothing is thrown
// across its edge.

#include <exception>

#include "app/readers/source_readers.h"
#include "services/scanner/clipboard_capture.h"
#include "services/scanner/reader_module.h"
#include "store/native_error.h"

namespace {

namespace scanner = quorvel::services::scanner;

scanner::ReadOutcome processDocument(std::string_view data, std::string_view name,
                                     std::string_view mimeType, const scanner::CancelFlag& cancel) {
  scanner::ReadOutcome outcome;
  try {
    outcome.result = scanner::processDocument(data, name, mimeType, cancel);
  } catch (const scanner::ReadCancelled&) {
    outcome.cancelled = true;
  } catch (const quorvel::store::NativeError& error) {
    outcome.error = error.text();
  } catch (const std::exception& error) {
    outcome.error = error.what();
    outcome.unexpected = true;
  }
  return outcome;
}

std::optional<std::string> captureJpeg(std::string_view image) {
  try {
    return scanner::captureJpeg(image);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<scanner::RgbaImage> renderPreviewPages(std::string_view data, std::string_view mimeType,
                                                   int width) {
  try {
    return scanner::renderPreviewPages(data, mimeType, width);
  } catch (const std::exception&) {
    return {};
  }
}

quorvel::app::SourceTextOutcome pdfText(std::string_view bytes) {
  quorvel::app::SourceTextOutcome outcome;
  try {
    outcome.text = quorvel::app::sourcePdfText(bytes);
  } catch (const quorvel::store::NativeError& error) {
    outcome.error = error.text();
  } catch (const std::exception&) {
    outcome.error = quorvel::app::kPdfUnavailable;
  }
  return outcome;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const scanner::ScannerReaders*
quorvel_scanner_readers() {
  static const scanner::ScannerReaders readers{scanner::scannerReadersVersion, processDocument,
                                               captureJpeg, renderPreviewPages};
  return &readers;
}

extern "C" __attribute__((visibility("default"))) const quorvel::app::SourceReaders*
quorvel_source_readers() {
  static const quorvel::app::SourceReaders readers{quorvel::app::sourceReadersVersion, pdfText};
  return &readers;
}
