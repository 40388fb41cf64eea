#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/observable.h"
#include "core/task.h"
#include "core/uuid.h"
#include "services/scanner/clipboard_capture.h"
#include "services/scanner/document_reader.h"
#include "services/scanner/file_import.h"
#include "workspace/bridge/native_scan.h"

namespace quorvel::services::scanner {

using workspace::NativeScanRequest;

// The sheet's texts that follow the request's mode.
struct ScannerTexts {
  std::string title;
  std::string heading;
  std::string headingIcon;
  std::string introduction;
};
ScannerTexts scannerTexts(bool identity);

// A byte count the way file sizes are shown: "870 bytes", "12 KB", "1,2 MB".
std::string fileSizeText(std::size_t bytes);

// The scanner sheet's state and actions, apart from its widgets. One per presented sheet;
// main thread only. Documents are read on a worker; an outcome is applied only while its read
// is still the latest one and was not cancelled.
class DocumentScannerModel {
 public:
  using Complete = std::function<void(std::optional<workspace::NativeScanResult>)>;
  using Reader = std::function<NativeScanResult(const std::string& data, const std::string& name,
                                                const std::string& mimeType, const CancelFlag&)>;
  using FileReader = std::function<ImportedFile(const std::string& path)>;

  // The blocking steps, replaceable in tests.
  struct Steps {
    Reader read;
    FileReader readFile;
  };
  static Steps deviceSteps();

  DocumentScannerModel(NativeScanRequest request, Complete complete, Steps steps = deviceSteps());
  // The sheet is gone: what is being read can no longer reach it.
  ~DocumentScannerModel();
  DocumentScannerModel(const DocumentScannerModel&) = delete;
  DocumentScannerModel& operator=(const DocumentScannerModel&) = delete;

  const NativeScanRequest& request() const { return request_; }
  const ScannerTexts& texts() const { return texts_; }

  core::Tracked<bool> busy{false};
  core::Tracked<std::string> error{std::string()};
  // The last document read, unchanged by the review.
  core::Tracked<std::shared_ptr<const workspace::NativeScanResult>> result{nullptr};
  core::Tracked<std::string> reviewedText{std::string()};
  core::Tracked<bool> showOriginal{true};

  // Reads a document (from the file import or a capture). Returns at once.
  void readDocument(std::string data, std::string name, std::string mimeType);
  // The file the picker chose; it is read off the main thread, then handed to readDocument.
  void importFile(std::string path);
  // The picker failed for another reason than the user's cancellation.
  void importFailed(std::string description);
  // Takes what `source` holds as a document, or shows why it cannot.
  void capture(std::shared_ptr<CaptureSource> source);

  // "Cancelar": the running read is cancelled, then `complete` gets nothing.
  void cancel();
  // "Usar documento revisado": `complete` gets the result with the reviewed text.
  void confirm();
  bool canConfirm() const;
  // The user changed the text of the document read: cancelling would lose that work.
  bool reviewEdited() const;
  // The sheet disappeared: the running read is cancelled and the document dropped.
  void disappear();

  // "1 página", "3 páginas".
  std::string pageCountText() const;
  std::string sizeText() const;
  // Identity mode: the number found in the reviewed text.
  std::optional<std::string> identityNumber() const;

 private:
  struct Life {
    DocumentScannerModel* model;
  };

  // Starts a new revision for something brought in; returns its cancellation.
  CancelFlag beginRead();
  bool stillCurrent(const core::Uuid& revision, const CancelFlag& cancel) const;

  static core::Task<void> runRead(std::weak_ptr<Life> life, core::Uuid revision, CancelFlag cancel,
                                  Reader reader, std::string data, std::string name,
                                  std::string mimeType);
  static core::Task<void> runImport(std::weak_ptr<Life> life, core::Uuid revision,
                                    CancelFlag cancel, FileReader readFile, std::string path);
  static core::Task<void> runCapture(std::weak_ptr<Life> life, core::Uuid revision,
                                     CancelFlag cancel, std::shared_ptr<CaptureSource> source);

  NativeScanRequest request_;
  Complete complete_;
  Steps steps_;
  ScannerTexts texts_;
  core::Uuid readRevision_ = core::Uuid::random();
  std::optional<CancelFlag> readCancel_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>(Life{this});
};

}  // namespace quorvel::services::scanner
