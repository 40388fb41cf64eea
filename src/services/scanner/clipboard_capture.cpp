/*
 * Turns what a capture source offers into one document. A PDF within the size limit is taken as it
 * comes; otherwise the first offered type in captureImageTypes order is read and converted to JPEG
 * on a worker by the installed reader module. Every failure becomes a refusal text rather than an
 * exception.
 */
#include "services/scanner/clipboard_capture.h"

#include <algorithm>

#include "core/worker.h"
#include "services/scanner/document_reader.h"
#include "services/scanner/reader_module.h"

namespace quorvel::services::scanner {

namespace {

const std::string nothingToPaste =
    "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo.";
const std::string tooLarge = "El documento copiado supera 15 MB.";
const std::string unreadable = "No se pudo leer el documento copiado.";

CaptureOutcome refused(const std::string& text) {
  return CaptureOutcome{std::nullopt, text};
}

}  // namespace

core::Task<CaptureOutcome> takeCapture(std::shared_ptr<CaptureSource> source) {
  const auto offered = source->offeredTypes();
  const auto offers = [&offered](std::string_view type) {
    return std::find(offered.begin(), offered.end(), type) != offered.end();
  };
  // Keeps why a PDF was rejected, so that when no image is offered either, the refusal can say
  // "too large" or "unreadable" instead of "nothing to paste".
  bool sawTooLarge = false;
  bool sawUnreadable = false;
  if (offers(capturePdfType)) {
    auto reading = source->read(std::string(capturePdfType), maxDocumentBytes);
    auto pdf = co_await std::move(reading);
    // read may return limit + 1 bytes, so a PDF of exactly maxDocumentBytes passes and one byte
    // more is refused.
    if (pdf && !pdf->empty() && pdf->size() <= maxDocumentBytes) {
      co_return CaptureOutcome{
          CapturedDocument{std::move(*pdf), "Documento escaneado.pdf", "application/pdf"}, {}};
    }
    // A PDF too large to read still leaves the images to try.
    (pdf && !pdf->empty() ? sawTooLarge : sawUnreadable) = true;
  }
  const auto* type =
      std::find_if(std::begin(captureImageTypes), std::end(captureImageTypes),
                   [&offers](std::string_view candidate) { return offers(candidate); });
  if (type == std::end(captureImageTypes)) {
    co_return refused(sawTooLarge ? tooLarge : sawUnreadable ? unreadable : nothingToPaste);
  }
  auto reading = source->read(std::string(*type), maxDocumentBytes);
  auto image = co_await std::move(reading);
  if (!image || image->empty()) co_return refused(unreadable);
  if (image->size() > maxDocumentBytes) co_return refused(tooLarge);
  // The bytes move into the closure, so the worker gets its own image.
  auto convert = [bytes = std::move(*image)] {
    return ReaderModule::installed().captureJpeg(bytes);
  };
  auto jpeg = co_await core::onWorker(std::move(convert));
  if (!jpeg) co_return refused(unreadable);
  co_return CaptureOutcome{
      CapturedDocument{std::move(*jpeg), "Captura de documento.jpg", "image/jpeg"}, {}};
}

}  // namespace quorvel::services::scanner
