#include "app/screens/legal_ai_model.h"

#include <exception>
#include <functional>
#include <utility>

#include "app/screens/ai_source.h"
#include "app/screens/attempt.h"
#include "core/text.h"
#include "core/worker.h"

namespace quorvel::app {

namespace {

constexpr const char* kStatusUnavailable =
    "No se pudo consultar la IA. Comprueba tu conexión o su configuración en la web.";
constexpr const char* kExportFailed = "No se completó la exportación.";
constexpr const char* kAppearancePrompt =
    "Resume fielmente la resolución aportada: identificación, antecedentes, razonamiento, fallo y "
    "puntos pendientes de contraste con el original.";
constexpr const char* kResetPrompt =
    "Resume fielmente la resolución aportada: antecedentes, razonamiento, fallo y puntos "
    "pendientes de contraste.";

// The worker jobs are built outside the coroutines: g++ 12 mishandles lambdas with moved
// captures made inside a co_await expression.
std::function<std::string()> extraction(std::string bytes, std::string mimeType) {
  return [bytes = std::move(bytes), mimeType = std::move(mimeType)] {
    return extractSourceText(bytes, mimeType);
  };
}

std::function<std::pair<std::string, std::string>()> picked(std::filesystem::path file) {
  return [file = std::move(file)] { return importSource(file); };
}

}  // namespace

const std::vector<AiMode>& aiModes() {
  static const std::vector<AiMode> modes = {
      {"analysis", "Análisis jurídico"},     {"critical", "Revisión crítica"},
      {"strategy", "Opciones y estrategia"}, {"drafting", "Redacción jurídica"},
      {"plain", "Explicar al cliente"},      {"study", "Estudiar un tema"},
  };
  return modes;
}

std::shared_ptr<LegalAiModel> LegalAiModel::create(std::shared_ptr<store::WorkspaceStore> store,
                                                   std::optional<core::Uuid> matterID,
                                                   std::optional<core::Uuid> documentID,
                                                   std::string initialAction) {
  return std::make_shared<LegalAiModel>(Passkey(), std::move(store), matterID, documentID,
                                        std::move(initialAction));
}

LegalAiModel::LegalAiModel(Passkey, std::shared_ptr<store::WorkspaceStore> store,
                           std::optional<core::Uuid> matterID, std::optional<core::Uuid> documentID,
                           std::string initialAction)
    : store_(std::move(store)),
      matterID_(matterID),
      documentID_(documentID),
      initialAction_(std::move(initialAction)) {}

// Every change of the question, the source or the mode clears the consent, whoever makes it.
void LegalAiModel::setQuestion(std::string text) {
  if (text == question_) return;
  question_ = std::move(text);
  consent_ = false;
  changed.announce();
}

void LegalAiModel::setSource(std::string text) {
  if (text == source_) return;
  source_ = std::move(text);
  consent_ = false;
  changed.announce();
}

void LegalAiModel::setMode(std::string tag) {
  if (tag == mode_) return;
  mode_ = std::move(tag);
  consent_ = false;
  changed.announce();
}

void LegalAiModel::setConsent(bool value) {
  if (value == consent_) return;
  consent_ = value;
  changed.announce();
}

void LegalAiModel::setSourceOpen(bool value) {
  if (value == sourceOpen_) return;
  sourceOpen_ = value;
  changed.announce();
}

void LegalAiModel::askToReset() {
  resetConfirmation_ = true;
  changed.announce();
}

void LegalAiModel::cancelReset() {
  resetConfirmation_ = false;
  changed.announce();
}

bool LegalAiModel::aiAvailable() const {
  return store_->canWrite() && status_ && status_->configured && status_->enabled &&
         status_->remaining > 0;
}

bool LegalAiModel::canSend() const {
  if (legalChat()) {
    const auto question = core::characterCount(question_);
    if (question >= 30) return true;
    if (history_.size() >= 2 && question >= 10) return true;
    return core::characterCount(source_) >= 100 && question >= 10;
  }
  return core::utf16Length(source_) >= 100 &&
         core::characterCount(core::trimWhitespace(question_)) >= 10;
}

bool LegalAiModel::sendEnabled() const {
  return !busy_ && consent_ && core::utf16Length(question_) <= maximumQuestionUnits &&
         core::utf16Length(source_) <= maximumSourceUnits && (aiAvailable() || pending_) &&
         (canSend() || pending_);
}

bool LegalAiModel::sourceEditable() const {
  return !busy_ && history_.empty() && !pending_;
}

std::string LegalAiModel::headingLabel() const {
  return legalChat() ? "Conversación jurídica" : "Análisis de la resolución";
}

std::string LegalAiModel::headingTitle() const {
  return legalChat() ? "Una pregunta. Un análisis con contexto." : "La sentencia, con claridad.";
}

std::string LegalAiModel::sourceSectionTitle() const {
  return legalChat() ? "Documento de contexto · opcional" : "Texto de la resolución · necesario";
}

std::string LegalAiModel::composeTitle() const {
  return legalChat() ? "Tu consulta jurídica" : "Qué quieres analizar";
}

std::string LegalAiModel::sendLabel() const {
  if (pending_) return "Reintentar confirmación";
  return legalChat() ? "Enviar consulta" : "Analizar resolución";
}

std::string LegalAiModel::counterText() const {
  return std::to_string(core::utf16Length(question_)) +
         "/3.000 · Solo se envían los últimos ocho intercambios completos, el documento y el "
         "expediente si lo seleccionaste.";
}

std::string LegalAiModel::statusText() const {
  if (!status_) return "Comprobando disponibilidad de la IA del despacho…";
  return std::to_string(status_->remaining) + " consultas disponibles · " + status_->providerLabel;
}

std::string LegalAiModel::statusSymbol() const {
  if (!status_) return {};
  return status_->enabled ? "checkmark.shield" : "pause.circle";
}

RawDocument LegalAiModel::exportDocument() const {
  return RawDocument{exportText(answers_, history_)};
}

core::Task<void> LegalAiModel::send() {
  return sendRequest(weak_from_this());
}
core::Task<void> LegalAiModel::loadContext() {
  return loadStatusAndDocument(weak_from_this());
}
core::Task<void> LegalAiModel::importFile(std::filesystem::path file) {
  return importPicked(weak_from_this(), std::move(file));
}
void LegalAiModel::startSend() {
  core::detach(send());
}
void LegalAiModel::startLoadContext() {
  core::detach(loadContext());
}
void LegalAiModel::startImport(std::filesystem::path file) {
  core::detach(importFile(std::move(file)));
}

core::Task<void> LegalAiModel::sendRequest(std::weak_ptr<LegalAiModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  const auto firm = self->store_->selectedFirm.get();
  if (!firm || self->busy_ || !self->consent_) co_return;
  self->busy_ = true;
  self->error_.clear();

  if (!self->pending_) {
    store::AiRequest request;
    request.firmId = *firm;
    request.id = core::Uuid::random();
    request.action = self->initialAction_;
    request.chatMode = self->mode_;
    if (self->legalChat()) request.matterId = self->matterID_;
    request.title = self->legalChat() ? "Consulta jurídica" : "Resumen de la resolución";
    request.facts = "";
    request.sourceText = self->source_;
    request.sourceName = self->sourceName_;
    if (self->legalChat()) request.conversation = store::recentConversation(self->history_);
    request.objective = self->question_;
    request.disclosureAccepted = true;
    self->pending_ = std::move(request);
  }
  self->changed.announce();
  const store::AiRequest request = *self->pending_;
  auto store = self->store_;
  self.reset();

  auto result = co_await attempt(store->draft(request));
  self = weak.lock();
  if (!self) co_return;
  if (!result.value) {
    self->error_ = describeFailure(result.failure);
    self->busy_ = false;
    self->changed.announce();
    co_return;
  }
  self->history_.push_back({"user", request.objective});
  self->history_.push_back({"assistant", result.value->body});
  self->answers_.push_back(std::move(*result.value));
  self->pending_.reset();
  self->setQuestion("");
  self->consent_ = false;
  self->changed.announce();
  self.reset();

  auto status = (co_await attempt(store->aiSettings())).value;
  self = weak.lock();
  if (!self) co_return;
  self->status_ = std::move(status);
  self->busy_ = false;
  self->changed.announce();
}

core::Task<void> LegalAiModel::loadStatusAndDocument(std::weak_ptr<LegalAiModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  auto store = self->store_;
  const auto documentID = self->documentID_;
  self.reset();

  auto status = (co_await attempt(store->aiSettings())).value;
  self = weak.lock();
  if (!self) co_return;
  if (status) {
    self->status_ = std::move(status);
  } else {
    self->error_ = kStatusUnavailable;
  }
  if (!self->legalChat()) {
    self->sourceOpen_ = true;
    self->setQuestion(kAppearancePrompt);
  }
  self->changed.announce();
  if (!documentID) co_return;
  self.reset();

  auto fetched = co_await attempt(store->latestDocument(*documentID));
  auto& document = fetched.value;
  auto& failure = fetched.failure;
  std::optional<std::string> text;
  if (document) {
    // Reading a PDF of up to 100 pages is kept off the main thread.
    try {
      text = co_await core::onWorker(
          extraction(std::move(document->second), document->first.mimeType));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  self = weak.lock();
  if (!self) co_return;
  if (!text) {
    self->error_ = describeFailure(failure);
    self->changed.announce();
    co_return;
  }
  // The error of the status call, if any, stays.
  self->setSource(std::move(*text));
  self->sourceName_ = "Resolución adjunta · versión " + std::to_string(document->first.version);
  self->changed.announce();
}

void LegalAiModel::resetConversation() {
  history_.clear();
  answers_.clear();
  pending_.reset();
  setSource("");
  sourceName_.clear();
  consent_ = false;
  setQuestion(legalChat() ? "" : kResetPrompt);
  error_.clear();
  resetConfirmation_ = false;
  changed.announce();
  core::detach(refreshStatus(weak_from_this()));
}

core::Task<void> LegalAiModel::refreshStatus(std::weak_ptr<LegalAiModel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  auto store = self->store_;
  self.reset();
  auto status = (co_await attempt(store->aiSettings())).value;
  self = weak.lock();
  if (!self) co_return;
  self->status_ = std::move(status);
  self->changed.announce();
}

core::Task<void> LegalAiModel::importPicked(std::weak_ptr<LegalAiModel> weak,
                                            std::filesystem::path file) {
  std::optional<std::pair<std::string, std::string>> imported;
  std::exception_ptr failure;
  try {
    imported = co_await core::onWorker(picked(std::move(file)));
  } catch (...) {
    failure = std::current_exception();
  }
  auto self = weak.lock();
  if (!self) co_return;
  if (!imported) {
    self->error_ = describeFailure(failure);
    self->changed.announce();
    co_return;
  }
  self->setSource(std::move(imported->first));
  self->sourceName_ = std::move(imported->second);
  self->error_.clear();
  self->changed.announce();
}

void LegalAiModel::importFailed(std::string failure) {
  error_ = std::move(failure);
  changed.announce();
}

void LegalAiModel::exportFinished(bool failed) {
  if (!failed) return;
  error_ = kExportFailed;
  changed.announce();
}

}  // namespace quorvel::app
