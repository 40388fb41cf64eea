#include "store/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace quorvel::store {
namespace {

using nlohmann::json;

const std::string recordId = "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e";
const std::string otherId = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

core::Uuid uuid(const std::string& text) {
  return *core::Uuid::parse(text);
}

// --- LegalRecord -------------------------------------------------------------------------

TEST(LegalRecordTest, RowWithOnlyIdHasEveryOptionalFieldAbsent) {
  auto record = LegalRecord::fromJson(json{{"id", recordId}});
  EXPECT_EQ(record, LegalRecord{.id = uuid(recordId)});
  EXPECT_EQ(record.subtitle(), "");
}

// Each column's snake-case key lands in its own field.
TEST(LegalRecordTest, EveryColumnIsReadFromItsSnakeCaseKey) {
  using Text = std::optional<std::string> LegalRecord::*;
  using Id = std::optional<core::Uuid> LegalRecord::*;
  struct TextColumn {
    const char* key;
    Text field;
  };
  const std::vector<TextColumn> textColumns = {
      {"title", &LegalRecord::title},
      {"name", &LegalRecord::name},
      {"number", &LegalRecord::number},
      {"status", &LegalRecord::status},
      {"description", &LegalRecord::description},
      {"body", &LegalRecord::body},
      {"email", &LegalRecord::email},
      {"phone", &LegalRecord::phone},
      {"due_on", &LegalRecord::dueOn},
      {"starts_at", &LegalRecord::startsAt},
      {"location", &LegalRecord::location},
      {"source_note", &LegalRecord::sourceNote},
      {"read_at", &LegalRecord::readAt},
      {"reference", &LegalRecord::reference},
      {"court", &LegalRecord::court},
      {"decision_on", &LegalRecord::decisionOn},
      {"href", &LegalRecord::href},
      {"category", &LegalRecord::category},
      {"url", &LegalRecord::url},
      {"archived_at", &LegalRecord::archivedAt},
      {"priority", &LegalRecord::priority},
  };
  const std::vector<std::pair<const char*, Id>> idColumns = {
      {"matter_id", &LegalRecord::matterId},
      {"client_id", &LegalRecord::clientId},
      {"document_id", &LegalRecord::documentId},
  };
  ASSERT_EQ(textColumns.size() + idColumns.size(), 24u);

  json row = {{"id", recordId}};
  for (const auto& column : textColumns) row[column.key] = std::string("v-") + column.key;
  // Lower case on the wire, as the backend sends it; upper case is read too.
  for (std::size_t i = 0; i < idColumns.size(); ++i) {
    std::string id = otherId;
    id.back() = static_cast<char>('0' + i);
    row[idColumns[i].first] = i == 0 ? core::Uuid::parse(id)->upper() : id;
  }
  auto record = LegalRecord::fromJson(row);
  EXPECT_EQ(record.id, uuid(recordId));
  for (const auto& column : textColumns) {
    EXPECT_EQ(record.*column.field, std::string("v-") + column.key) << column.key;
  }
  for (std::size_t i = 0; i < idColumns.size(); ++i) {
    std::string id = otherId;
    id.back() = static_cast<char>('0' + i);
    EXPECT_EQ(record.*idColumns[i].second, uuid(id)) << idColumns[i].first;
  }
}

TEST(LegalRecordTest, NullAbsentAndUnknownMembersReadAsAbsent) {
  auto record = LegalRecord::fromJson(json{{"id", recordId},
                                           {"due_on", nullptr},
                                           {"matter_id", nullptr},
                                           {"firm_id", otherId},
                                           {"dueOn", "2026-01-01"},
                                           {"matterId", otherId}});
  EXPECT_EQ(record, LegalRecord{.id = uuid(recordId)});
}

TEST(LegalRecordTest, DecodingFailsAsAWhole) {
  struct Case {
    const char* name;
    json row;
  };
  const std::vector<Case> cases = {
      {"missing id", json{{"title", "A"}}},
      {"null id", json{{"id", nullptr}}},
      {"id not a UUID", json{{"id", "6f1c2d3e4a5b4c6d8e7f901a2b3c4d5e"}}},
      {"id as a number", json{{"id", 12}}},
      {"matter_id not a UUID", json{{"id", recordId}, {"matter_id", "matter-1"}}},
      {"document_id as a number", json{{"id", recordId}, {"document_id", 7}}},
      {"title as a number", json{{"id", recordId}, {"title", 3}}},
      {"due_on as an object", json{{"id", recordId}, {"due_on", json::object()}}},
      {"status as a boolean", json{{"id", recordId}, {"status", true}}},
      {"not an object", json::array({json{{"id", recordId}}})},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(LegalRecord::fromJson(c.row), core::JsonDecodeError) << c.name;
  }
}

TEST(LegalRecordTest, EqualityAndHashCoverEveryField) {
  LegalRecord base{.id = uuid(recordId), .title = "Demanda"};
  LegalRecord otherPriority = base;
  otherPriority.priority = "HIGH";
  LegalRecord emptyPriority = base;
  emptyPriority.priority = "";
  LegalRecord otherId = base;
  otherId.id = uuid(quorvel::store::otherId);

  EXPECT_EQ(base, LegalRecord(base));
  EXPECT_NE(base, otherPriority);
  EXPECT_NE(base, emptyPriority);  // absent is not the empty text
  EXPECT_NE(base, otherId);

  std::hash<LegalRecord> hash;
  EXPECT_EQ(hash(base), hash(LegalRecord(base)));
  std::unordered_set<std::size_t> hashes = {hash(base), hash(otherPriority), hash(emptyPriority),
                                            hash(otherId)};
  EXPECT_EQ(hashes.size(), 4u);
  // The same text in two different fields is a different record.
  LegalRecord inName{.id = base.id, .name = "Demanda"};
  EXPECT_NE(base, inName);
  EXPECT_NE(hash(base), hash(inName));
}

TEST(LegalRecordTest, Subtitle) {
  struct Case {
    const char* name;
    LegalRecord record;
    std::string expected;
  };
  const auto id = uuid(recordId);
  const std::vector<Case> cases = {
      {"number, mapped status and the date part of startsAt",
       {.id = id, .number = "EXP-12", .status = "IN_PROGRESS", .startsAt = "2026-03-04T10:30:00Z"},
       "EXP-12 \u00b7 En curso \u00b7 2026-03-04"},
      {"dueOn is shown whole and wins over startsAt",
       {.id = id, .dueOn = "2026-03-04 (vence)", .startsAt = "2026-05-06T00:00:00Z"},
       "2026-03-04 (vence)"},
      {"an empty dueOn still hides startsAt",
       {.id = id, .status = "DONE", .dueOn = "", .startsAt = "2026-05-06T00:00:00Z"},
       "Completada"},
      {"a short startsAt is shown whole", {.id = id, .startsAt = "2026"}, "2026"},
      {"startsAt is cut by characters, not bytes",
       {.id = id, .startsAt = "d\u00edas 12 y 13 de mayo"},
       "d\u00edas 12 y "},
      {"a status outside the table is shown unchanged",
       {.id = id, .number = "7", .status = "ON_HOLD"},
       "7 \u00b7 ON_HOLD"},
      {"status codes are case-sensitive", {.id = id, .status = "done"}, "done"},
      {"an empty status is dropped",
       {.id = id, .number = "7", .status = "", .dueOn = "2026-01-02"},
       "7 \u00b7 2026-01-02"},
      {"an empty number is dropped", {.id = id, .number = "", .status = "NEW"}, "Nuevo"},
      {"a text of spaces is a part", {.id = id, .number = " ", .status = "NEW"}, "  \u00b7 Nuevo"},
      {"no parts", {.id = id, .title = "Solo t\u00edtulo", .name = "Nombre"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.record.subtitle(), c.expected) << c.name;
}

TEST(LegalRecordTest, StatusLabels) {
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"TODO", "Pendiente"},       {"IN_PROGRESS", "En curso"},
      {"DONE", "Completada"},      {"PENDING", "Pendiente"},
      {"COMPLETED", "Completado"}, {"NEW", "Nuevo"},
      {"ACTIVE", "Activo"},        {"CLOSED", "Cerrado"},
      {"ARCHIVED", "Archivado"},   {"CANCELLED", "Cancelado"},
      {"BLOCKED", "Bloqueada"},    {"CANCELED", "CANCELED"},
      {" DONE", " DONE"},          {"", ""},
  };
  for (const auto& [status, label] : labels) EXPECT_EQ(statusLabel(status), label) << status;
}

// --- Firm, Membership, DocumentVersion ---------------------------------------------------

TEST(MembershipTest, DecodesWithItsEmbeddedFirm) {
  auto membership =
      Membership::fromJson(json{{"id", recordId},
                                {"firm_id", otherId},
                                {"role", "OWNER"},
                                {"user_id", recordId},
                                {"firms", {{"id", otherId}, {"name", "Bufete Ruiz"}}}});
  EXPECT_EQ(membership.id, uuid(recordId));
  EXPECT_EQ(membership.firmId, uuid(otherId));
  EXPECT_EQ(membership.role, "OWNER");
  EXPECT_EQ(membership.firms, (Firm{uuid(otherId), "Bufete Ruiz"}));
}

TEST(MembershipTest, DecodingFailsAsAWhole) {
  const json firm = {{"id", otherId}, {"name", "Bufete Ruiz"}};
  const json complete = {
      {"id", recordId}, {"firm_id", otherId}, {"role", "OWNER"}, {"firms", firm}};
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const std::vector<Case> cases = {
      {"null firm", [](json& row) { row["firms"] = nullptr; }},
      {"missing firm", [](json& row) { row.erase("firms"); }},
      {"firm as a list", [&](json& row) { row["firms"] = json::array({firm}); }},
      {"firm without name", [](json& row) { row["firms"].erase("name"); }},
      {"firm id not a UUID", [](json& row) { row["firms"]["id"] = "bufete"; }},
      {"missing firm_id", [](json& row) { row.erase("firm_id"); }},
      {"firmId instead of firm_id",
       [](json& row) {
         row["firmId"] = row["firm_id"];
         row.erase("firm_id");
       }},
      {"null role", [](json& row) { row["role"] = nullptr; }},
  };
  ASSERT_NO_THROW(Membership::fromJson(complete));
  for (const auto& c : cases) {
    json row = complete;
    c.change(row);
    EXPECT_THROW(Membership::fromJson(row), core::JsonDecodeError) << c.name;
  }
}

TEST(FirmTest, EqualityAndHashOverBothFields) {
  Firm a{uuid(recordId), "Bufete Ruiz"};
  Firm renamed{uuid(recordId), "Bufete Ruiz y Asociados"};
  EXPECT_EQ(a, Firm::fromJson(json{{"id", recordId}, {"name", "Bufete Ruiz"}}));
  EXPECT_NE(a, renamed);
  EXPECT_NE(std::hash<Firm>{}(a), std::hash<Firm>{}(renamed));
}

TEST(DocumentVersionTest, DecodesAndRefusesWrongTypes) {
  const json row = {{"id", recordId},
                    {"document_id", otherId},
                    {"storage_path", "firm/doc/v3.pdf"},
                    {"mime_type", "application/pdf"},
                    {"size_bytes", 5000000000},
                    {"version", 3}};
  auto version = DocumentVersion::fromJson(row);
  EXPECT_EQ(version.id, uuid(recordId));
  EXPECT_EQ(version.storagePath, "firm/doc/v3.pdf");
  EXPECT_EQ(version.mimeType, "application/pdf");
  EXPECT_EQ(version.sizeBytes, 5000000000);
  EXPECT_EQ(version.version, 3);

  const std::vector<std::pair<const char*, json>> bad = {
      {"size_bytes", 12.5}, {"size_bytes", "12"},   {"version", nullptr},
      {"storage_path", 1},  {"mime_type", nullptr}, {"id", "v3"},
  };
  for (const auto& [key, value] : bad) {
    json changed = row;
    changed[key] = value;
    EXPECT_THROW(DocumentVersion::fromJson(changed), core::JsonDecodeError) << key << value;
  }
}

// --- WorkspaceSection --------------------------------------------------------------------

TEST(WorkspaceSectionTest, TitlesIconsAndTablesInOrder) {
  struct Row {
    WorkspaceSection section;
    const char* title;
    const char* icon;
    std::optional<std::string_view> table;
  };
  const std::vector<Row> rows = {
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
      {WorkspaceSection::ai,
       "IA jur\xc3\xad"
       "dica",
       "sparkles", std::nullopt},
      {WorkspaceSection::settings, "Mi cuenta", "person.crop.circle", std::nullopt},
  };
  ASSERT_EQ(allWorkspaceSections.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(allWorkspaceSections[i], row.section) << i;
    EXPECT_EQ(title(row.section), row.title);
    EXPECT_EQ(icon(row.section), row.icon) << row.title;
    EXPECT_EQ(table(row.section), row.table) << row.title;
    EXPECT_EQ(workspaceSectionFromTitle(row.title), row.section) << row.title;
  }
}

TEST(WorkspaceSectionTest, FromTitleIsExact) {
  for (const char* text : {"inicio", " Inicio", "Inicio ", "INICIO", "", "Tasks",
                           // "í" written as "i" and a combining acute accent
                           "IA juri\xcc\x81"
                           "dica"}) {
    EXPECT_EQ(workspaceSectionFromTitle(text), std::nullopt) << text;
  }
}

// --- AI bodies ---------------------------------------------------------------------------

TEST(AiRequestTest, EncodesEveryFieldWithUpperCaseIdentifiers) {
  AiRequest request{.firmId = uuid(recordId),
                    .id = uuid(otherId),
                    .action = "legal_chat",
                    .chatMode = "strategy",
                    .title = "Consulta",
                    .facts = "",
                    .sourceText = "",
                    .sourceName = "",
                    .conversation = {{"user", "¿Plazo?"}, {"assistant", "Veinte días."}},
                    .objective = "¿Cuál es el plazo de contestación?",
                    .disclosureAccepted = true};
  json expected = {
      {"firmId", "6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E"},
      {"id", "0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D"},
      {"action", "legal_chat"},
      {"chatMode", "strategy"},
      {"title", "Consulta"},
      {"facts", ""},
      {"sourceText", ""},
      {"sourceName", ""},
      {"conversation", json::array({{{"role", "user"}, {"content", "¿Plazo?"}},
                                    {{"role", "assistant"}, {"content", "Veinte días."}}})},
      {"objective", "¿Cuál es el plazo de contestación?"},
      {"disclosureAccepted", true},
  };
  // Without a matter the key is left out, never written as null.
  EXPECT_EQ(request.toJson(), expected);
  EXPECT_FALSE(request.toJson().contains("matterId"));

  request.matterId = uuid(recordId);
  expected["matterId"] = "6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E";
  EXPECT_EQ(request.toJson(), expected);
}

TEST(AiStatusTest, DecodesAndRequiresEveryField) {
  const json complete = {{"enabled", true},
                         {"configured", false},
                         {"remaining", 12},
                         {"providerLabel", "Proveedor"},
                         {"processingLocation", "UE"}};
  auto status = AiStatus::fromJson(complete);
  EXPECT_TRUE(status.enabled);
  EXPECT_FALSE(status.configured);
  EXPECT_EQ(status.remaining, 12);
  EXPECT_EQ(status.providerLabel, "Proveedor");
  EXPECT_EQ(status.processingLocation, "UE");

  for (const auto& [key, value] : complete.items()) {
    json missing = complete;
    missing.erase(key);
    EXPECT_THROW(AiStatus::fromJson(missing), core::JsonDecodeError) << key;
  }
  const std::vector<std::pair<const char*, json>> bad = {
      {"enabled", 1},     {"enabled", "true"},        {"remaining", 1.5},
      {"remaining", "3"}, {"providerLabel", nullptr}, {"processing_location", "UE"}};
  for (const auto& [key, value] : bad) {
    json changed = complete;
    changed[key] = value;
    if (std::string(key) == "processing_location") changed.erase("processingLocation");
    EXPECT_THROW(AiStatus::fromJson(changed), core::JsonDecodeError) << key << value;
  }
}

TEST(AiResultTest, RoundTripsAndRequiresTheLists) {
  AiResult result{.title = "Resumen",
                  .body = "Texto",
                  .missingFacts = {},
                  .reviewChecks = {"Revisar el plazo", "Citar la sentencia"}};
  auto encoded = result.toJson();
  EXPECT_EQ(encoded, (json{{"title", "Resumen"},
                           {"body", "Texto"},
                           {"missingFacts", json::array()},
                           {"reviewChecks", {"Revisar el plazo", "Citar la sentencia"}}}));
  EXPECT_EQ(AiResult::fromJson(encoded), result);

  for (const char* key : {"title", "body", "missingFacts", "reviewChecks"}) {
    json missing = encoded;
    missing.erase(key);
    EXPECT_THROW(AiResult::fromJson(missing), core::JsonDecodeError) << key;
  }
  json wrongItem = encoded;
  wrongItem["reviewChecks"] = json::array({"ok", 2});
  EXPECT_THROW(AiResult::fromJson(wrongItem), core::JsonDecodeError);
}

TEST(ChatEntryTest, RoundTripsAndRequiresBothFields) {
  ChatEntry entry{"assistant", "Respuesta"};
  EXPECT_EQ(ChatEntry::fromJson(entry.toJson()), entry);
  EXPECT_EQ(std::hash<ChatEntry>{}(entry), std::hash<ChatEntry>{}(ChatEntry(entry)));
  EXPECT_NE(entry, (ChatEntry{"user", "Respuesta"}));
  EXPECT_THROW(ChatEntry::fromJson(json{{"role", "user"}}), core::JsonDecodeError);
  EXPECT_THROW(ChatEntry::fromJson(json{{"role", "user"}, {"content", nullptr}}),
               core::JsonDecodeError);
}

// --- recentConversation -------------------------------------------------------------------

std::vector<ChatEntry> history(std::size_t count, std::size_t contentUnits = 1) {
  std::vector<ChatEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string content = std::to_string(i) + ":";
    content.resize(std::max(content.size(), contentUnits), 'x');
    entries.push_back({i % 2 == 0 ? "user" : "assistant", content});
  }
  return entries;
}

std::vector<ChatEntry> slice(const std::vector<ChatEntry>& entries, std::size_t from) {
  return {entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end()};
}

TEST(RecentConversationTest, KeepsTheNewestWholePairs) {
  struct Case {
    std::size_t count;
    std::size_t firstKept;  // entries from this index to the end are kept
  };
  const std::vector<Case> cases = {
      {0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {16, 0}, {17, 1}, {18, 2}, {20, 4},
  };
  for (const auto& c : cases) {
    auto entries = history(c.count);
    EXPECT_EQ(recentConversation(entries), slice(entries, c.firstKept)) << c.count;
  }
}

TEST(RecentConversationTest, RolesAreNotInspected) {
  std::vector<ChatEntry> entries = {{"assistant", "a"}, {"assistant", "b"}, {"user", "c"}};
  EXPECT_EQ(recentConversation(entries), slice(entries, 1));
}

TEST(RecentConversationTest, CutsContentsAndStopsAtTheTotalLimit) {
  // 7000 units each: every content is cut to 6000, a pair counts 12000, and five pairs make
  // exactly the 60000 allowed.
  auto entries = history(14, 7000);
  auto kept = recentConversation(entries);
  ASSERT_EQ(kept.size(), 10u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].role, entries[i + 4].role);
    EXPECT_EQ(kept[i].content, entries[i + 4].content.substr(0, 6000));
  }
}

TEST(RecentConversationTest, ARefusedPairEndsTheWalk) {
  // Six long pairs count 12000 each once cut: five of them make 60000, the sixth is refused, and
  // the short pair before it is not considered although it would fit.
  std::vector<ChatEntry> entries = {{"user", "corta"}, {"assistant", "corta"}};
  for (int i = 0; i < 6; ++i) {
    entries.push_back({"user", std::string(9000, 'u')});
    entries.push_back({"assistant", std::string(7000, 'a')});
  }
  auto kept = recentConversation(entries);
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front().content, std::string(6000, 'u'));
  std::size_t total = 0;
  for (const auto& entry : kept) total += core::utf16Length(entry.content);
  EXPECT_EQ(total, 60000u);
}

TEST(RecentConversationTest, NeverSplitsACharacter) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  const std::string family =
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // one cluster, 5 units
  struct Case {
    const char* name;
    std::string content;
    std::size_t keptUnits;
  };
  const std::vector<Case> cases = {
      // Units 6000 and 6001 form one surrogate pair.
      {"surrogate pair across the limit", std::string(5999, 'a') + emoji + "b", 5999},
      {"cluster across the limit", std::string(5997, 'a') + family, 5997},
      {"exactly at the limit", std::string(5998, 'a') + emoji, 6000},
      {"combining mark after the limit", std::string(6000, 'e') + "\xcc\x81", 5999},
  };
  for (const auto& c : cases) {
    std::vector<ChatEntry> entries = {{"user", c.content}, {"assistant", "ok"}};
    auto kept = recentConversation(entries);
    ASSERT_EQ(kept.size(), 2u) << c.name;
    EXPECT_EQ(core::utf16Length(kept[0].content), c.keptUnits) << c.name;
    EXPECT_TRUE(c.content.starts_with(kept[0].content)) << c.name;
    EXPECT_EQ(kept[1].content, "ok");
  }
}

TEST(RecentConversationTest, LeavesTheInputUnchanged) {
  auto entries = history(4, 7000);
  auto copy = entries;
  (void)recentConversation(entries);
  EXPECT_EQ(entries, copy);
}

}  // namespace
}  // namespace quorvel::store
