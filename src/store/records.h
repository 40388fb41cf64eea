#pragma once

// Values carried between the backend, the store and the native screens.
//
// Backend rows (Firm, Membership, LegalRecord, DocumentVersion) are read with their snake-case
// column names; the HTTP API's bodies (AiRequest, AiStatus, AiResult, ChatEntry) use camel-case
// keys. Decoding is strict: a required member that is missing or null, or any member of the
// wrong type, fails the whole value with core::JsonDecodeError; unknown keys are ignored.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"

namespace quorvel::store {

struct Firm {
  core::Uuid id{};
  std::string name{};

  static Firm fromJson(const nlohmann::json& row);

  friend bool operator==(const Firm&, const Firm&) = default;
};

// One membership of the signed-in user, with its firm embedded (`firms`, named after the table).
struct Membership {
  core::Uuid id{};
  core::Uuid firmId{};
  std::string role{};  // the server's constant, such as "OWNER"
  Firm firms{};

  static Membership fromJson(const nlohmann::json& row);
};

// The native sections, in the order the sidebar lists them.
enum class WorkspaceSection {
  today,
  matters,
  clients,
  contacts,
  tasks,
  deadlines,
  events,
  documents,
  templates,
  judgments,
  notifications,
  ai,
  settings,
};

inline constexpr std::array<WorkspaceSection, 13> allWorkspaceSections = {
    WorkspaceSection::today,     WorkspaceSection::matters,       WorkspaceSection::clients,
    WorkspaceSection::contacts,  WorkspaceSection::tasks,         WorkspaceSection::deadlines,
    WorkspaceSection::events,    WorkspaceSection::documents,     WorkspaceSection::templates,
    WorkspaceSection::judgments, WorkspaceSection::notifications, WorkspaceSection::ai,
    WorkspaceSection::settings,
};

// The Spanish title, which is also the section's identity.
std::string_view title(WorkspaceSection section);
// The symbol's name.
std::string_view icon(WorkspaceSection section);
// The backend table the section lists; none for today, ai and settings.
std::optional<std::string_view> table(WorkspaceSection section);
// The section whose title is exactly `text` (case-sensitive, no trimming).
std::optional<WorkspaceSection> workspaceSectionFromTitle(std::string_view text);

// One row of any firm table: the union of the columns the native screens show. Dates and times
// stay the backend's text.
struct LegalRecord {
  core::Uuid id{};
  std::optional<std::string> title{};
  std::optional<std::string> name{};
  std::optional<std::string> number{};
  std::optional<std::string> status{};
  std::optional<std::string> description{};
  std::optional<std::string> body{};
  std::optional<std::string> email{};
  std::optional<std::string> phone{};
  std::optional<core::Uuid> matterId{};
  std::optional<core::Uuid> clientId{};
  std::optional<std::string> dueOn{};
  std::optional<std::string> startsAt{};
  std::optional<std::string> location{};
  std::optional<std::string> sourceNote{};
  std::optional<std::string> readAt{};
  std::optional<std::string> reference{};
  std::optional<std::string> court{};
  std::optional<std::string> decisionOn{};
  std::optional<core::Uuid> documentId{};
  std::optional<std::string> href{};
  std::optional<std::string> category{};
  std::optional<std::string> url{};
  std::optional<std::string> archivedAt{};
  std::optional<std::string> priority{};

  static LegalRecord fromJson(const nlohmann::json& row);

  // One line under the title: number, status label and date, joined by " · ".
  std::string subtitle() const;

  friend bool operator==(const LegalRecord&, const LegalRecord&) = default;
};

// The Spanish label of a status code; any other status comes back unchanged.
std::string statusLabel(std::string_view status);

struct DocumentVersion {
  core::Uuid id{};
  std::string storagePath{};  // object path in the documents bucket
  std::string mimeType{};
  std::int64_t sizeBytes = 0;
  std::int64_t version = 0;  // higher is newer

  static DocumentVersion fromJson(const nlohmann::json& row);
};

// One turn of a legal AI conversation: role "user" or "assistant".
struct ChatEntry {
  std::string role{};
  std::string content{};

  static ChatEntry fromJson(const nlohmann::json& object);
  nlohmann::json toJson() const;

  friend bool operator==(const ChatEntry&, const ChatEntry&) = default;
};

// The body of the AI draft call.
struct AiRequest {
  core::Uuid firmId{};
  core::Uuid id{};
  std::string action{};  // "legal_chat" or "judgment_summary"
  std::string chatMode{};
  std::optional<core::Uuid> matterId{};  // left out of the JSON when absent
  std::string title{};
  std::string facts{};
  std::string sourceText{};
  std::string sourceName{};
  std::vector<ChatEntry> conversation{};  // oldest first
  std::string objective{};                // the user's question or aim
  bool disclosureAccepted = false;

  nlohmann::json toJson() const;
};

// The answer of the AI settings call.
struct AiStatus {
  bool enabled = false;
  bool configured = false;
  std::int64_t remaining = 0;
  std::string providerLabel{};
  std::string processingLocation{};

  static AiStatus fromJson(const nlohmann::json& object);
};

// The answer of the AI draft call.
struct AiResult {
  std::string title{};
  std::string body{};
  std::vector<std::string> missingFacts{};
  std::vector<std::string> reviewChecks{};

  static AiResult fromJson(const nlohmann::json& object);
  nlohmann::json toJson() const;

  friend bool operator==(const AiResult&, const AiResult&) = default;
};

// The newest exchanges of a history that fit the AI endpoint's limits, oldest first: whole
// pairs aligned on the end, at most 8 of them, each content cut to 6000 UTF-16 units and all
// contents together at most 60000.
std::vector<ChatEntry> recentConversation(const std::vector<ChatEntry>& history);

}  // namespace quorvel::store

template <>
struct std::hash<quorvel::store::Firm> {
  std::size_t operator()(const quorvel::store::Firm& firm) const noexcept;
};

template <>
struct std::hash<quorvel::store::LegalRecord> {
  std::size_t operator()(const quorvel::store::LegalRecord& record) const noexcept;
};

template <>
struct std::hash<quorvel::store::ChatEntry> {
  std::size_t operator()(const quorvel::store::ChatEntry& entry) const noexcept;
};
