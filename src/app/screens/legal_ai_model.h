#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/raw_document.h"
#include "app/screens/screen_change.h"
#include "core/task.h"
#include "core/uuid.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// One answer focus of the legal AI: the tag sent and the label shown.
struct AiMode {
  const char* tag;
  const char* label;
};
const std::vector<AiMode>& aiModes();

// The legal AI screen: a legal conversation ("legal_chat") or the analysis of a court decision
// (any other action). Nothing is sent without the disclosure consent, which every change of the
// question, the source or the mode clears. A request whose answer did not arrive stays pending
// and is sent again unchanged (same id) on retry. The conversation lives only here. Main thread
// only; results that arrive after the model is gone are dropped.
class LegalAiModel : public std::enable_shared_from_this<LegalAiModel> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static constexpr std::size_t maximumQuestionUnits = 3000;
  static constexpr std::size_t maximumSourceUnits = 120'000;

  static std::shared_ptr<LegalAiModel> create(std::shared_ptr<store::WorkspaceStore> store,
                                              std::optional<core::Uuid> matterID,
                                              std::optional<core::Uuid> documentID,
                                              std::string initialAction);
  LegalAiModel(Passkey, std::shared_ptr<store::WorkspaceStore> store,
               std::optional<core::Uuid> matterID, std::optional<core::Uuid> documentID,
               std::string initialAction);

  const std::optional<core::Uuid>& matterID() const { return matterID_; }
  const std::optional<core::Uuid>& documentID() const { return documentID_; }
  const std::string& initialAction() const { return initialAction_; }
  bool legalChat() const { return initialAction_ == "legal_chat"; }

  const std::string& question() const { return question_; }
  const std::string& mode() const { return mode_; }
  const std::string& source() const { return source_; }
  const std::string& sourceName() const { return sourceName_; }
  bool consent() const { return consent_; }
  bool sourceOpen() const { return sourceOpen_; }
  bool resetConfirmation() const { return resetConfirmation_; }
  const std::optional<store::AiStatus>& status() const { return status_; }
  bool busy() const { return busy_; }
  const std::string& error() const { return error_; }
  const std::vector<store::ChatEntry>& history() const { return history_; }
  const std::vector<store::AiResult>& answers() const { return answers_; }
  const std::optional<store::AiRequest>& pending() const { return pending_; }

  void setQuestion(std::string text);
  void setSource(std::string text);
  void setMode(std::string tag);
  void setConsent(bool value);
  void setSourceOpen(bool value);
  // "Nueva conversación" and "Descartar solicitud pendiente" ask first.
  void askToReset();
  void cancelReset();

  bool aiAvailable() const;
  bool canSend() const;
  bool sendEnabled() const;
  // Source import button and source editor: fixed once the conversation has started.
  bool sourceEditable() const;
  bool questionEditable() const { return !busy_ && !pending_; }
  bool modeEditable() const { return !busy_ && !pending_; }
  bool consentEditable() const { return !busy_; }
  bool resetEnabled() const { return !busy_; }
  bool showsPendingNote() const { return pending_ && !busy_; }

  // Texts that depend on the use or the state.
  std::string headingLabel() const;
  std::string headingTitle() const;
  std::string sourceSectionTitle() const;
  std::string composeTitle() const;
  std::string sendLabel() const;
  std::string counterText() const;
  std::string statusText() const;    // the status line, or the checking text
  std::string statusSymbol() const;  // empty while there is no status

  // The export file: the UTF-8 text of the current answers.
  RawDocument exportDocument() const;

  core::Task<void> send();
  core::Task<void> loadContext();
  void resetConversation();
  // A picked file's import, run as a task of its own; `failure` is the picker's own error.
  core::Task<void> importFile(std::filesystem::path file);
  void importFailed(std::string failure);
  // The save dialog closed: `failed` when writing the file failed (a cancel is no failure).
  void exportFinished(bool failed);

  void startSend();
  void startLoadContext();
  void startImport(std::filesystem::path file);

  ScreenChange changed;

 private:
  static core::Task<void> sendRequest(std::weak_ptr<LegalAiModel> weak);
  static core::Task<void> loadStatusAndDocument(std::weak_ptr<LegalAiModel> weak);
  static core::Task<void> refreshStatus(std::weak_ptr<LegalAiModel> weak);
  static core::Task<void> importPicked(std::weak_ptr<LegalAiModel> weak,
                                       std::filesystem::path file);

  std::shared_ptr<store::WorkspaceStore> store_;
  std::optional<core::Uuid> matterID_;
  std::optional<core::Uuid> documentID_;
  std::string initialAction_;
  std::string question_;
  std::string mode_ = "analysis";
  std::string source_;
  std::string sourceName_;
  bool consent_ = false;
  bool sourceOpen_ = false;
  bool resetConfirmation_ = false;
  std::optional<store::AiStatus> status_;
  bool busy_ = false;
  std::string error_;
  std::vector<store::ChatEntry> history_;
  std::vector<store::AiResult> answers_;
  std::optional<store::AiRequest> pending_;
};

}  // namespace quorvel::app
