/*
 * Drives the scanner sheet: a document arrives as a file path, a capture source or raw bytes, is
 * read on a worker through the replaceable Steps, and lands in the tracked fields the sheet
 * observes. Each start goes through beginRead, which cancels the previous read and draws a new
 * revision. After its await, each coroutine checks through a weak pointer to Life that the model
 * still exists and that its revision and flag are current. Imports and captures end in
 * readDocument, which starts a second revision.
 */
#include "services/scanner/document_scanner_model.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <variant>

#include "core/text.h"
#include "core/worker.h"
#include "services/scanner/identity_number.h"
#include "services/scanner/reader_module.h"

namespace quorvel::services::scanner {

namespace {

// What a worker hands back: a value, or the text to show, or nothing (cancelled).
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::optional<std::string> error;
};

const std::string unexpectedFailure = "No se pudo leer el documento.";

// ReadCancelled gives an empty Outcome, a NativeError its own text, and any other std::exception
// the generic text.
template <typename T, typename F>
Outcome<T> attempt(F&& work) {
  try {
    return Outcome<T>{work(), std::nullopt};
  } catch (const ReadCancelled&) {
    return Outcome<T>{};
  } catch (const store::NativeError& error) {
    return Outcome<T>{std::nullopt, error.text()};
  } catch (const std::exception&) {
    return Outcome<T>{std::nullopt, unexpectedFailure};
  }
}

}  // namespace

ScannerTexts scannerTexts(bool identity) {
  if (identity) {
    return {"Escanear identificación", "DNI o NIE, sin copiar a mano", "contact-new-symbolic",
            "Captura el documento y comprueba sus datos. El reconocimiento se realiza en este "
            "dispositivo; no verifica la identidad del titular."};
  }
  return {"Escanear documento", "Del papel al expediente", "scanner-symbolic",
          "Escanea varias páginas o abre una imagen o un PDF. Revisa el resultado antes de "
          "incorporarlo al despacho."};
}

// Decimal units: 12,345 bytes gives "12 KB"; 999,600 rounds to 1000 KB, so it falls through to
// megabytes and shows "1 MB".
std::string fileSizeText(std::size_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  if (const auto kilobytes = std::lround(bytes / 1000.0); kilobytes < 1000) {
    return std::to_string(kilobytes) + " KB";
  }
  const double megabytes = bytes / 1e6;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", megabytes);
  std::string shown = text;
  // Drops a trailing ".0" and uses a decimal comma: 2,000,000 bytes gives "2 MB", and 1,234,567
  // gives "1,2 MB".
  if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) {
    shown.resize(shown.size() - 2);
  }
  for (auto& c : shown) {
    if (c == '.') c = ',';
  }
  return shown + " MB";
}

DocumentScannerModel::Steps DocumentScannerModel::deviceSteps() {
  return Steps{[](const std::string& data, const std::string& name, const std::string& mimeType,
                  const CancelFlag& cancel) {
                 return ReaderModule::installed().processDocument(data, name, mimeType, cancel);
               },
               readImportedFile};
}

DocumentScannerModel::DocumentScannerModel(NativeScanRequest request, Complete complete,
                                           Steps steps)
    : request_(std::move(request)),
      complete_(std::move(complete)),
      steps_(std::move(steps)),
      texts_(scannerTexts(request_.identity)) {}

// Lets a worker still reading stop early. Life is destroyed with the model, so coroutines resuming
// later find their weak pointer expired.
DocumentScannerModel::~DocumentScannerModel() {
  if (readCancel_) readCancel_->cancel();
}

// Cancelling the old flag and drawing a new revision makes every earlier coroutine fail
// stillCurrent, so only the latest read can set result or error. The old error is cleared when the
// new read starts.
CancelFlag DocumentScannerModel::beginRead() {
  if (readCancel_) readCancel_->cancel();
  readCancel_ = CancelFlag{};
  readRevision_ = core::Uuid::random();
  busy = true;
  error = std::string();
  return *readCancel_;
}

bool DocumentScannerModel::stillCurrent(const core::Uuid& revision,
                                        const CancelFlag& cancel) const {
  return !cancel.cancelled() && readRevision_ == revision;
}

// There is no busy check here, because imports and captures call this while still busy; the new
// revision supersedes theirs.
void DocumentScannerModel::readDocument(std::string data, std::string name, std::string mimeType) {
  auto cancel = beginRead();
  core::detach(runRead(life_, readRevision_, cancel, steps_.read, std::move(data), std::move(name),
                       std::move(mimeType)));
}

core::Task<void> DocumentScannerModel::runRead(std::weak_ptr<Life> life, core::Uuid revision,
                                               CancelFlag cancel, Reader reader, std::string data,
                                               std::string name, std::string mimeType) {
  // The closure holds its own copies, since the model may be gone while the worker runs.
  auto work = [reader = std::move(reader), cancel, data = std::move(data), name = std::move(name),
               mimeType = std::move(mimeType)] {
    return attempt<NativeScanResult>([&] { return reader(data, name, mimeType, cancel); });
  };
  auto outcome = co_await core::onWorker(std::move(work));
  const auto alive = life.lock();
  if (!alive || !alive->model->stillCurrent(revision, cancel)) co_return;
  auto& model = *alive->model;
  // reviewedText starts as the text read, which is the baseline reviewEdited compares against.
  if (outcome.value) {
    auto document = std::make_shared<const NativeScanResult>(std::move(*outcome.value));
    model.result = document;
    model.reviewedText = document->text;
    model.busy = false;
  } else if (outcome.error) {
    model.error = *outcome.error;
    model.busy = false;
  }
}

void DocumentScannerModel::importFile(std::string path) {
  if (busy.get()) return;
  auto cancel = beginRead();
  core::detach(runImport(life_, readRevision_, cancel, steps_.readFile, std::move(path)));
}

core::Task<void> DocumentScannerModel::runImport(std::weak_ptr<Life> life, core::Uuid revision,
                                                 CancelFlag cancel, FileReader readFile,
                                                 std::string path) {
  auto work = [readFile = std::move(readFile), path = std::move(path)] {
    return attempt<ImportedFile>([&] { return readFile(path); });
  };
  auto outcome = co_await core::onWorker(std::move(work));
  const auto alive = life.lock();
  if (!alive || !alive->model->stillCurrent(revision, cancel)) co_return;
  auto& model = *alive->model;
  if (outcome.value) {
    // busy stays set across the handoff to the read.
    model.readDocument(std::move(outcome.value->data), std::move(outcome.value->name),
                       std::move(outcome.value->mimeType));
  } else {
    // The document on screen, if any, stays as it was.
    model.error = outcome.error.value_or(unexpectedFailure);
    model.busy = false;
  }
}

// No read was started, so busy and the result are left untouched.
void DocumentScannerModel::importFailed(std::string description) {
  error = std::move(description);
}

void DocumentScannerModel::capture(std::shared_ptr<CaptureSource> source) {
  if (busy.get() || !source) return;
  auto cancel = beginRead();
  core::detach(runCapture(life_, readRevision_, cancel, std::move(source)));
}

core::Task<void> DocumentScannerModel::runCapture(std::weak_ptr<Life> life, core::Uuid revision,
                                                  CancelFlag cancel,
                                                  std::shared_ptr<CaptureSource> source) {
  // takeCapture gets no cancel flag; cancellation takes effect only at the check after it.
  auto taking = takeCapture(std::move(source));
  auto outcome = co_await std::move(taking);
  const auto alive = life.lock();
  if (!alive || !alive->model->stillCurrent(revision, cancel)) co_return;
  auto& model = *alive->model;
  if (outcome.document) {
    model.readDocument(std::move(outcome.document->data), std::move(outcome.document->name),
                       std::move(outcome.document->mimeType));
  } else {
    model.error = outcome.refusal;
    model.busy = false;
  }
}

void DocumentScannerModel::cancel() {
  // Any late outcome is then dropped, because stillCurrent sees the flag set.
  if (readCancel_) readCancel_->cancel();
  // The creator may close the sheet, and so destroy this model, from inside the call.
  if (auto complete = complete_) complete(std::nullopt);
}

// Measured in UTF-16 units like the reader's limit, so an edit that lengthens the text past
// 120,000 units blocks confirmation.
bool DocumentScannerModel::canConfirm() const {
  return result.get() && !busy.get() && core::utf16Length(reviewedText.get()) <= maxTextUnits;
}

bool DocumentScannerModel::reviewEdited() const {
  const auto& document = result.get();
  return document && reviewedText.get() != document->text;
}

void DocumentScannerModel::confirm() {
  if (!canConfirm()) return;
  // A copy, so result keeps the text as read.
  workspace::NativeScanResult reviewed = *result.get();
  reviewed.text = reviewedText.get();
  if (auto complete = complete_) complete(std::move(reviewed));
}

void DocumentScannerModel::disappear() {
  if (readCancel_) readCancel_->cancel();
  // A new revision drops any outcome still on its way, even one whose worker never checks the
  // flag.
  readRevision_ = core::Uuid::random();
  result = nullptr;
  reviewedText = std::string();
}

std::string DocumentScannerModel::pageCountText() const {
  // "0 páginas" when nothing has been read.
  const int pages = result.get() ? result.get()->pages : 0;
  return std::to_string(pages) + (pages == 1 ? " página" : " páginas");
}

std::string DocumentScannerModel::sizeText() const {
  return fileSizeText(result.get() ? result.get()->data.size() : 0);
}

// Searches the reviewed text, so the user's corrections count.
std::optional<std::string> DocumentScannerModel::identityNumber() const {
  return detectIdentityNumber(reviewedText.get());
}

}  // namespace quorvel::services::scanner
