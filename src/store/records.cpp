#include "store/records.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "core/json.h"
#include "core/text.h"

namespace quorvel::store {
namespace {

using core::optional;
using core::required;

struct SectionInfo {
  WorkspaceSection section;
  std::string_view title;
  std::string_view icon;
  std::optional<std::string_view> table;
};

constexpr std::array<SectionInfo, 13> sections = {{
    {WorkspaceSection::today, "Inicio", "square.grid.2x2", std::nullopt},
    {WorkspaceSection::matters, "Expedientes", "folder", "matters"},
    {WorkspaceSection::clients, "Clientes", "person.2", "clients"},
    {WorkspaceSection::contacts, "Contactos", "person.crop.rectangle.stack", "firm_contacts"},
    {WorkspaceSection::tasks, "Tareas", "checklist", "tasks"},
    {WorkspaceSection::deadlines, "Plazos", "clock.badge.exclamationmark", "deadlines"},
    {WorkspaceSection::events, "Agenda", "calendar", "events"},
    {WorkspaceSection::documents, "Documentos", "doc.text", "documents"},
    {WorkspaceSection::templates, "Plantillas", "doc.on.doc", "templates"},
    {WorkspaceSection::judgments, "Sentencias", "building.columns", "jurisprudence"},
    {WorkspaceSection::notifications, "Avisos", "bell", "notifications"},
    // Precomposed "í" (U+00ED): the title is compared byte for byte.
    {WorkspaceSection::ai, "IA jur\u00eddica", "sparkles", std::nullopt},
    {WorkspaceSection::settings, "Mi cuenta", "person.crop.circle", std::nullopt},
}};

// Looked up by the case's value.
static_assert([] {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].section != allWorkspaceSections[i] ||
        static_cast<std::size_t>(sections[i].section) != i) {
      return false;
    }
  }
  return true;
}());

const SectionInfo& info(WorkspaceSection section) {
  return sections[static_cast<std::size_t>(section)];
}

struct StatusLabel {
  std::string_view status;
  std::string_view label;
};

constexpr std::array<StatusLabel, 11> statusLabels = {{
    {"TODO", "Pendiente"},
    {"IN_PROGRESS", "En curso"},
    {"DONE", "Completada"},
    {"PENDING", "Pendiente"},
    {"COMPLETED", "Completado"},
    {"NEW", "Nuevo"},
    {"ACTIVE", "Activo"},
    {"CLOSED", "Cerrado"},
    {"ARCHIVED", "Archivado"},
    {"CANCELLED", "Cancelado"},
    {"BLOCKED", "Bloqueada"},
}};

constexpr std::size_t maxContentUnits = 6000;
constexpr std::size_t maxConversationUnits = 60000;
constexpr std::size_t maxConversationEntries = 16;

template <typename T>
void combine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// An absent value hashes apart from every present one (a present value adds a marker first).
template <typename T>
void combine(std::size_t& seed, const std::optional<T>& value) {
  combine(seed, value.has_value());
  if (value) combine(seed, *value);
}

}  // namespace

Firm Firm::fromJson(const nlohmann::json& row) {
  return {.id = required<core::Uuid>(row, "id"), .name = required<std::string>(row, "name")};
}

Membership Membership::fromJson(const nlohmann::json& row) {
  return {.id = required<core::Uuid>(row, "id"),
          .firmId = required<core::Uuid>(row, "firm_id"),
          .role = required<std::string>(row, "role"),
          .firms = required<Firm>(row, "firms")};
}

std::string_view title(WorkspaceSection section) {
  return info(section).title;
}

std::string_view icon(WorkspaceSection section) {
  return info(section).icon;
}

std::optional<std::string_view> table(WorkspaceSection section) {
  return info(section).table;
}

std::optional<WorkspaceSection> workspaceSectionFromTitle(std::string_view text) {
  for (const auto& entry : sections) {
    if (entry.title == text) return entry.section;
  }
  return std::nullopt;
}

LegalRecord LegalRecord::fromJson(const nlohmann::json& row) {
  return {
      .id = required<core::Uuid>(row, "id"),
      .title = optional<std::string>(row, "title"),
      .name = optional<std::string>(row, "name"),
      .number = optional<std::string>(row, "number"),
      .status = optional<std::string>(row, "status"),
      .description = optional<std::string>(row, "description"),
      .body = optional<std::string>(row, "body"),
      .email = optional<std::string>(row, "email"),
      .phone = optional<std::string>(row, "phone"),
      .matterId = optional<core::Uuid>(row, "matter_id"),
      .clientId = optional<core::Uuid>(row, "client_id"),
      .dueOn = optional<std::string>(row, "due_on"),
      .startsAt = optional<std::string>(row, "starts_at"),
      .location = optional<std::string>(row, "location"),
      .sourceNote = optional<std::string>(row, "source_note"),
      .readAt = optional<std::string>(row, "read_at"),
      .reference = optional<std::string>(row, "reference"),
      .court = optional<std::string>(row, "court"),
      .decisionOn = optional<std::string>(row, "decision_on"),
      .documentId = optional<core::Uuid>(row, "document_id"),
      .href = optional<std::string>(row, "href"),
      .category = optional<std::string>(row, "category"),
      .url = optional<std::string>(row, "url"),
      .archivedAt = optional<std::string>(row, "archived_at"),
      .priority = optional<std::string>(row, "priority"),
  };
}

std::string statusLabel(std::string_view status) {
  for (const auto& entry : statusLabels) {
    if (entry.status == status) return std::string(entry.label);
  }
  return std::string(status);
}

std::string LegalRecord::subtitle() const {
  std::vector<std::string> parts;
  auto add = [&parts](std::optional<std::string> part) {
    // A text of spaces only still counts as a part.
    if (part && !part->empty()) parts.push_back(std::move(*part));
  };
  add(number);
  add(status ? std::optional(statusLabel(*status)) : std::nullopt);
  if (dueOn) {
    add(dueOn);
  } else if (startsAt) {
    add(core::prefixCharacters(*startsAt, 10));
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += " \u00b7 ";
    joined += parts[i];
  }
  return joined;
}

DocumentVersion DocumentVersion::fromJson(const nlohmann::json& row) {
  return {.id = required<core::Uuid>(row, "id"),
          .storagePath = required<std::string>(row, "storage_path"),
          .mimeType = required<std::string>(row, "mime_type"),
          .sizeBytes = required<std::int64_t>(row, "size_bytes"),
          .version = required<std::int64_t>(row, "version")};
}

ChatEntry ChatEntry::fromJson(const nlohmann::json& object) {
  return {.role = required<std::string>(object, "role"),
          .content = required<std::string>(object, "content")};
}

nlohmann::json ChatEntry::toJson() const {
  return {{"role", role}, {"content", content}};
}

nlohmann::json AiRequest::toJson() const {
  auto entries = nlohmann::json::array();
  for (const auto& entry : conversation) entries.push_back(entry.toJson());
  nlohmann::json object = {
      {"firmId", firmId.upper()},
      {"id", id.upper()},
      {"action", action},
      {"chatMode", chatMode},
      {"title", title},
      {"facts", facts},
      {"sourceText", sourceText},
      {"sourceName", sourceName},
      {"conversation", std::move(entries)},
      {"objective", objective},
      {"disclosureAccepted", disclosureAccepted},
  };
  if (matterId) object["matterId"] = matterId->upper();
  return object;
}

AiStatus AiStatus::fromJson(const nlohmann::json& object) {
  return {.enabled = required<bool>(object, "enabled"),
          .configured = required<bool>(object, "configured"),
          .remaining = required<std::int64_t>(object, "remaining"),
          .providerLabel = required<std::string>(object, "providerLabel"),
          .processingLocation = required<std::string>(object, "processingLocation")};
}

AiResult AiResult::fromJson(const nlohmann::json& object) {
  return {.title = required<std::string>(object, "title"),
          .body = required<std::string>(object, "body"),
          .missingFacts = required<std::vector<std::string>>(object, "missingFacts"),
          .reviewChecks = required<std::vector<std::string>>(object, "reviewChecks")};
}

nlohmann::json AiResult::toJson() const {
  return {{"title", title},
          {"body", body},
          {"missingFacts", missingFacts},
          {"reviewChecks", reviewChecks}};
}

std::vector<ChatEntry> recentConversation(const std::vector<ChatEntry>& history) {
  std::deque<ChatEntry> kept;
  std::size_t total = 0;
  // Pairs aligned on the end: with an odd count the first entry never takes part.
  for (std::size_t end = history.size(); end >= 2; end -= 2) {
    ChatEntry older{history[end - 2].role,
                    core::prefixFittingUtf16(history[end - 2].content, maxContentUnits)};
    ChatEntry newer{history[end - 1].role,
                    core::prefixFittingUtf16(history[end - 1].content, maxContentUnits)};
    const std::size_t units = core::utf16Length(older.content) + core::utf16Length(newer.content);
    if (kept.size() >= maxConversationEntries) break;
    if (total + units > maxConversationUnits) break;
    kept.push_front(std::move(newer));
    kept.push_front(std::move(older));
    total += units;
  }
  return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

}  // namespace quorvel::store

std::size_t std::hash<quorvel::store::Firm>::operator()(
    const quorvel::store::Firm& firm) const noexcept {
  std::size_t seed = 0;
  quorvel::store::combine(seed, firm.id);
  quorvel::store::combine(seed, firm.name);
  return seed;
}

std::size_t std::hash<quorvel::store::LegalRecord>::operator()(
    const quorvel::store::LegalRecord& r) const noexcept {
  std::size_t seed = 0;
  auto add = [&seed](const auto& value) { quorvel::store::combine(seed, value); };
  add(r.id);
  add(r.title);
  add(r.name);
  add(r.number);
  add(r.status);
  add(r.description);
  add(r.body);
  add(r.email);
  add(r.phone);
  add(r.matterId);
  add(r.clientId);
  add(r.dueOn);
  add(r.startsAt);
  add(r.location);
  add(r.sourceNote);
  add(r.readAt);
  add(r.reference);
  add(r.court);
  add(r.decisionOn);
  add(r.documentId);
  add(r.href);
  add(r.category);
  add(r.url);
  add(r.archivedAt);
  add(r.priority);
  return seed;
}

std::size_t std::hash<quorvel::store::ChatEntry>::operator()(
    const quorvel::store::ChatEntry& entry) const noexcept {
  std::size_t seed = 0;
  quorvel::store::combine(seed, entry.role);
  quorvel::store::combine(seed, entry.content);
  return seed;
}
