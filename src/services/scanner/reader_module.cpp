/*
 * Reaches the readers module through its table of function pointers. installed opens one module
 * for the whole process on first use, and each wrapper asks core::moduleTable for the table on
 * every call. processDocument turns the ReadOutcome that crosses the module's edge back into a
 * value or an exception. captureJpeg and renderPreviewPages fall back to nullopt and an empty list
 * when there is no table.
 */
#include "services/scanner/reader_module.h"

#include <cstdlib>
#include <stdexcept>

#include "store/native_error.h"

namespace quorvel::services::scanner {

// The last argument 0 keeps a value the user has already set.
void limitRecognitionThreads() {
  // Without a limit OpenMP starts a thread per core for every page it recognises.
  ::setenv("OMP_THREAD_LIMIT", recognitionThreadLimit, 0);
}

ReaderModule::ReaderModule(std::filesystem::path file) : module_(std::move(file)) {}

const ReaderModule& ReaderModule::installed() {
  // A function-local static, built once on the first call.
  static const ReaderModule module(core::programModulePath(readersModuleName));
  return module;
}

const ScannerReaders* ReaderModule::readers() const {
  return core::moduleTable<ScannerReaders>(module_, scannerReadersSymbol, scannerReadersVersion);
}

NativeScanResult ReaderModule::processDocument(std::string_view data, std::string_view name,
                                               std::string_view mimeType,
                                               const CancelFlag& cancel) const {
  const auto* readers = this->readers();
  // A missing module throws runtime_error, not NativeError, so it fails like a reader failure.
  if (readers == nullptr) throw std::runtime_error("the readers module cannot be opened");
  auto outcome = readers->processDocument(data, name, mimeType, cancel);
  // Checked in this order: result, cancellation, unexpected failure, and finally the reader's
  // stated error as a NativeError.
  if (outcome.result) return std::move(*outcome.result);
  if (outcome.cancelled) throw ReadCancelled();
  if (outcome.unexpected) throw std::runtime_error(outcome.error);
  throw store::NativeError(outcome.error);
}

std::optional<std::string> ReaderModule::captureJpeg(std::string_view image) const {
  const auto* readers = this->readers();
  return readers != nullptr ? readers->captureJpeg(image) : std::nullopt;
}

std::vector<RgbaImage> ReaderModule::renderPreviewPages(std::string_view data,
                                                        std::string_view mimeType,
                                                        int width) const {
  const auto* readers = this->readers();
  return readers != nullptr ? readers->renderPreviewPages(data, mimeType, width)
                            : std::vector<RgbaImage>{};
}

}  // namespace quorvel::services::scanner
