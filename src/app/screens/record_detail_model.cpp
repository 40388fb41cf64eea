/*
 * Computes a record's detail page from a LegalRecord row and its table name, and runs its three
 * writes: toggling a task, marking a notification read and fetching a document's latest version
 * for export. Each write is a coroutine that locks the model only before and after its await, so a
 * page closed during a request drops the result. newStatus_ holds the status confirmed since the
 * page opened and overrides the row's; busy_ gates the buttons and error_ holds the last failure
 * text. It also defines the MIME-type and export-name helpers.
 */
#include "app/screens/record_detail_model.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <utility>

#include "app/screens/attempt.h"
#include "app/screens/record_list_model.h"
#include "core/url.h"

namespace quorvel::app {

namespace {

constexpr const char* kToggleFailed =
    "No se pudo confirmar el cambio. Actualiza antes de reintentarlo.";
constexpr const char* kReadFailed = "No se pudo guardar el estado de lectura.";
constexpr const char* kRecordExportFailed = "No se completó la exportación.";

}  // namespace

DocumentType documentTypeOf(const std::string& mimeType) {
  // The type itself: letter case and parameters (a text's "charset") do not change it.
  std::string_view essence(mimeType);
  // Everything from the first ';' on is parameters, and spaces and tabs around the rest are
  // trimmed, so " Text/Plain; charset=utf-8" becomes "text/plain".
  essence = essence.substr(0, essence.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
    essence.remove_suffix(1);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t'))
    essence.remove_prefix(1);
  std::string type(essence);
  // tolower is given an unsigned char value so bytes above 127 stay defined.
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == "application/pdf") return DocumentType::pdf;
  if (type == "text/plain") return DocumentType::plainText;
  return DocumentType::data;
}

std::string exportFileName(std::string title, DocumentType type) {
  // Slashes are replaced before the extension check, e.g. "a/b.PDF" becomes "a-b.PDF".
  for (auto& c : title)
    if (c == '/') c = '-';
  std::string_view extension;
  switch (type) {
    case DocumentType::pdf:
      extension = ".pdf";
      break;
    case DocumentType::plainText:
      extension = ".txt";
      break;
    case DocumentType::data:
      return title;
  }
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  // Case-insensitive on the title's side only: "Informe.PDF" keeps its name as a PDF, while
  // "Informe" becomes "Informe.pdf".
  const bool hasIt = title.size() >= extension.size() &&
                     std::equal(extension.begin(), extension.end(), title.end() - extension.size(),
                                [&](char a, char b) { return a == lower(b); });
  if (!hasIt) title += extension;
  return title;
}

std::shared_ptr<RecordDetailModel> RecordDetailModel::create(
    std::shared_ptr<store::WorkspaceStore> store, store::LegalRecord row, std::string table) {
  return std::make_shared<RecordDetailModel>(Passkey(), std::move(store), std::move(row),
                                             std::move(table));
}

RecordDetailModel::RecordDetailModel(Passkey, std::shared_ptr<store::WorkspaceStore> store,
                                     store::LegalRecord row, std::string table)
    : store_(std::move(store)), row_(std::move(row)), table_(std::move(table)) {}

std::string RecordDetailModel::navigationTitle() const {
  return table_ == "jurisprudence" ? "Sentencia" : "Detalle";
}

std::string RecordDetailModel::title() const {
  return displayTitle(row_);
}

std::string RecordDetailModel::exportFileName() const {
  return app::exportFileName(title(), documentType_);
}

std::string RecordDetailModel::subtitle() const {
  return row_.subtitle();
}

bool RecordDetailModel::showsTaskSection() const {
  // Offered only while the store allows writes.
  return table_ == "tasks" && store_->canWrite();
}

bool RecordDetailModel::showsNotificationSection() const {
  // Depends only on the row as loaded, so after a read is confirmed here the section stays,
  // showing readConfirmation with the button disabled.
  return table_ == "notifications" && !row_.readAt;
}

bool RecordDetailModel::showsMatterSection() const {
  return table_ == "matters";
}

bool RecordDetailModel::showsJudgmentSection() const {
  return table_ == "jurisprudence";
}

bool RecordDetailModel::showsExportButton() const {
  return table_ == "documents";
}

std::string RecordDetailModel::taskButtonLabel() const {
  // The status last confirmed here wins over the loaded row's, so repeated toggles alternate the
  // label without reloading.
  const auto effective = newStatus_ ? newStatus_ : row_.status;
  return effective == "DONE" ? "Volver a pendiente" : "Marcar completada";
}

std::optional<std::string> RecordDetailModel::taskConfirmation() const {
  if (!newStatus_) return std::nullopt;
  return *newStatus_ == "DONE" ? "Tarea completada y guardada" : "Tarea pendiente y guardada";
}

bool RecordDetailModel::readButtonEnabled() const {
  return !busy_ && newStatus_ != "READ";
}

std::optional<std::string> RecordDetailModel::readConfirmation() const {
  if (newStatus_ != "READ") return std::nullopt;
  return "Aviso marcado como leído";
}

std::optional<std::string> RecordDetailModel::judgmentSourceURL() const {
  if (!row_.url) return std::nullopt;
  auto url = core::Url::parse(*row_.url);
  // Only a URL that parses with exactly the "https" scheme is offered; anything else hides the
  // source link.
  if (!url || url->scheme() != "https") return std::nullopt;
  return *row_.url;
}

core::Task<void> RecordDetailModel::toggleTaskStatus() {
  return toggle(weak_from_this());
}
core::Task<void> RecordDetailModel::markAsRead() {
  return read(weak_from_this());
}
core::Task<void> RecordDetailModel::exportLatestVersion() {
  return download(weak_from_this());
}
void RecordDetailModel::startToggleTaskStatus() {
  core::detach(toggleTaskStatus());
}
void RecordDetailModel::startMarkAsRead() {
  core::detach(markAsRead());
}
void RecordDetailModel::startExportLatestVersion() {
  core::detach(exportLatestVersion());
}

core::Task<void> RecordDetailModel::toggle(std::weak_ptr<RecordDetailModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  self->setBusy(true);
  // The write starts from the status this page last confirmed.
  store::LegalRecord copy = self->row_;
  if (self->newStatus_) copy.status = self->newStatus_;
  auto store = self->store_;
  self.reset();

  // The store is held strongly across the await while the model is held only weakly.
  const bool done = co_await completed(store->toggleTask(copy));
  self = weak.lock();
  if (!self) co_return;
  if (done) {
    // Anything other than DONE, including no status at all, is taken to have become DONE.
    self->newStatus_ = copy.status == "DONE" ? "TODO" : "DONE";
    self->error_.clear();
  } else {
    self->error_ = kToggleFailed;
  }
  self->setBusy(false);
}

core::Task<void> RecordDetailModel::read(std::weak_ptr<RecordDetailModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  self->setBusy(true);
  auto store = self->store_;
  const auto id = self->row_.id;
  self.reset();

  const bool done = co_await completed(store->markNotificationRead(id));
  self = weak.lock();
  if (!self) co_return;
  // A success leaves an earlier failure's text in place.
  if (done) {
    self->newStatus_ = "READ";
  } else {
    self->error_ = kReadFailed;
  }
  self->setBusy(false);
}

core::Task<void> RecordDetailModel::download(std::weak_ptr<RecordDetailModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  self->setBusy(true);
  auto store = self->store_;
  const auto id = self->row_.id;
  self.reset();

  auto document = co_await attempt(store->latestDocument(id));
  self = weak.lock();
  if (!self) co_return;
  if (document.value) {
    // The bytes and their type stay held for the save dialog; export_ remains true until
    // exportFinished reports that the dialog closed.
    self->loadedDocument_ = RawDocument{std::move(document.value->second)};
    self->documentType_ = documentTypeOf(document.value->first.mimeType);
    self->export_ = true;
    self->error_.clear();
  } else {
    self->error_ = describeFailure(document.failure);
  }
  self->setBusy(false);
}

void RecordDetailModel::setBusy(bool value) {
  // Every change of busy_ announces, so the buttons refresh at both the start and the end of each
  // write.
  busy_ = value;
  changed.announce();
}

void RecordDetailModel::exportFinished(bool failed) {
  // A cancelled dialog clears the export without setting an error and leaves any earlier error
  // text in place.
  export_ = false;
  if (failed) error_ = kRecordExportFailed;
  changed.announce();
}

}  // namespace quorvel::app
