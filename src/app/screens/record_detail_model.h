#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/raw_document.h"
#include "app/screens/screen_change.h"
#include "core/task.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// One record of a firm table with the actions its table offers: completing or reopening a task,
// marking a notification as read, a matter's sub-lists and AI consultation, a judgment's source
// and summary, a document's latest version for export. Main thread only; results that arrive
// after the model is gone are dropped (the store's write itself still completes).
class RecordDetailModel : public std::enable_shared_from_this<RecordDetailModel> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static std::shared_ptr<RecordDetailModel> create(std::shared_ptr<store::WorkspaceStore> store,
                                                   store::LegalRecord row, std::string table);
  RecordDetailModel(Passkey, std::shared_ptr<store::WorkspaceStore> store, store::LegalRecord row,
                    std::string table);

  const std::shared_ptr<store::WorkspaceStore>& store() const { return store_; }
  const store::LegalRecord& row() const { return row_; }
  const std::string& table() const { return table_; }
  const std::string& error() const { return error_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& newStatus() const { return newStatus_; }
  const std::optional<RawDocument>& loadedDocument() const { return loadedDocument_; }
  DocumentType documentType() const { return documentType_; }
  bool exportShown() const { return export_; }

  // "Sentencia" for judgments, "Detalle" otherwise.
  std::string navigationTitle() const;
  std::string title() const;  // the display title
  // The name the save dialog proposes for the downloaded version: the title with the extension
  // of its type.
  std::string exportFileName() const;
  std::string subtitle() const;  // may be empty

  // Sections, each shown under its condition.
  bool showsTaskSection() const;          // tasks, for a user who may write
  bool showsNotificationSection() const;  // unread notifications
  bool showsMatterSection() const;
  bool showsJudgmentSection() const;
  bool showsExportButton() const;  // documents

  // Task section.
  std::string taskButtonLabel() const;  // "Volver a pendiente" / "Marcar completada"
  std::optional<std::string> taskConfirmation() const;
  // Notification section.
  bool readButtonEnabled() const;
  std::optional<std::string> readConfirmation() const;
  // Judgment section: the registered source, only when it is an https URL.
  std::optional<std::string> judgmentSourceURL() const;

  core::Task<void> toggleTaskStatus();
  core::Task<void> markAsRead();
  core::Task<void> exportLatestVersion();
  void startToggleTaskStatus();
  void startMarkAsRead();
  void startExportLatestVersion();
  // The save dialog closed: `failed` when writing the file failed (a cancel is no failure).
  void exportFinished(bool failed);

  ScreenChange changed;

 private:
  static core::Task<void> toggle(std::weak_ptr<RecordDetailModel> weak);
  static core::Task<void> read(std::weak_ptr<RecordDetailModel> weak);
  static core::Task<void> download(std::weak_ptr<RecordDetailModel> weak);
  // A store call starts or ends; the view follows.
  void setBusy(bool value);

  std::shared_ptr<store::WorkspaceStore> store_;
  store::LegalRecord row_;
  std::string table_;
  std::string error_;
  bool busy_ = false;
  std::optional<std::string> newStatus_;
  std::optional<RawDocument> loadedDocument_;
  DocumentType documentType_ = DocumentType::data;
  bool export_ = false;
};

}  // namespace quorvel::app
