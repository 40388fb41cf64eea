/*
 * Builds the fixed table catalogue that REST requests are checked against, and the SQL that
 * creates the whole database. makeTables assembles each Table from small Column helpers, and
 * restTables builds that list once, on its first call. findRestTable, Table::column and
 * Table::mayUpdate then look names up in that list. schemaSql turns every catalogue table into a
 * CREATE TABLE statement, appends the service tables, which stay out of the catalogue, and ends
 * with an index on memberships.user_id. Every column type maps to either INTEGER or TEXT, so
 * UUIDs, dates and timestamps are stored as text.
 */
#include "standin/schema.h"

#include <algorithm>

namespace quorvel::standin {
namespace {

// Primary key column: a required UUID with the NewUuid default; the fields follow Column's order:
// name, type, required, fallback, literal, references.
Column id() {
  return {"id", ColumnType::Uuid, true, ColumnDefault::NewUuid, "", ""};
}
// Required UUID whose references field makes createTable emit REFERENCES firms(id); mayUpdate
// refuses this name when a table lists no updatable columns.
Column firmId() {
  return {"firm_id", ColumnType::Uuid, true, ColumnDefault::None, "", "firms"};
}
// Required timestamp carrying the Now default.
Column createdAt() {
  return {"created_at", ColumnType::Timestamp, true, ColumnDefault::Now, "", ""};
}
// Free text with no default; passing required adds NOT NULL.
Column text(std::string name, bool required = false) {
  return {std::move(name), ColumnType::Text, required, ColumnDefault::None, "", ""};
}
// Required text with a literal default; for example, textOr("status", "ACTIVE") gives a NOT NULL
// status whose fallback is Literal with the value ACTIVE.
Column textOr(std::string name, std::string literal) {
  return {std::move(name), ColumnType::Text, true, ColumnDefault::Literal, std::move(literal), ""};
}
// Nullable foreign key; createTable writes REFERENCES <table>(id) for it.
Column ref(std::string name, std::string table) {
  return {std::move(name), ColumnType::Uuid, false, ColumnDefault::None, "", std::move(table)};
}
// Any type without a default; used for dates, timestamps, integers and user ids.
Column of(std::string name, ColumnType type, bool required = false) {
  return {std::move(name), type, required, ColumnDefault::None, "", ""};
}

// Every REFERENCES target (firms, clients, matters, documents) appears in this list before the
// tables that point at it, and createTable emits the tables in list order.
std::vector<Table> makeTables() {
  using T = ColumnType;
  std::vector<Table> t;
  // firms and memberships, like document_versions below, keep the default WritePolicy::None for
  // both insert and update.
  t.push_back({"firms", {id(), text("name", true), createdAt()}, RowScope::MemberFirms});
  // user_id has no REFERENCES clause; the accounts it names live in auth_users, among the service
  // tables appended later.
  t.push_back({"memberships",
               {id(), firmId(), of("user_id", T::Uuid, true), text("role", true),
                textOr("status", "ACTIVE"), createdAt(), of("removed_at", T::Timestamp)},
               RowScope::OwnMemberships});
  // Writes here need WriteRoles; with no updatable list, any column except id and firm_id may be
  // updated.
  t.push_back({"clients",
               {id(), firmId(), text("name", true), text("email"), text("phone"),
                textOr("status", "ACTIVE"), text("description"), of("archived_at", T::Timestamp),
                createdAt()},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // client_id is nullable, so a matter may exist without a client.
  t.push_back({"matters",
               {id(), firmId(), ref("client_id", "clients"), text("number"), text("title", true),
                text("description"), textOr("status", "ACTIVE"), text("court"), text("reference"),
                createdAt(), of("updated_at", T::Timestamp)},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // Same shape as clients, plus a category column.
  t.push_back({"firm_contacts",
               {id(), firmId(), text("name", true), text("email"), text("phone"), text("category"),
                text("description"), of("archived_at", T::Timestamp), createdAt()},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // created_by is written inline because it is the only column in the catalogue with the
  // CurrentUser default, and no helper builds one.
  t.push_back({"tasks",
               {id(),
                firmId(),
                ref("matter_id", "matters"),
                text("title", true),
                text("description"),
                textOr("status", "TODO"),
                text("priority"),
                of("due_on", T::Date),
                {"created_by", T::Uuid, false, ColumnDefault::CurrentUser, "", ""},
                createdAt(),
                of("updated_at", T::Timestamp)},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // due_on is the one required date here, unlike the optional due_on of tasks.
  t.push_back(
      {"deadlines",
       {id(), firmId(), ref("matter_id", "matters"), text("title", true), text("description"),
        of("due_on", T::Date, true), textOr("status", "PENDING"), text("source_note"), createdAt()},
       RowScope::Firm,
       WritePolicy::WriteRoles,
       WritePolicy::WriteRoles});
  // starts_at is required and ends_at optional.
  t.push_back({"events",
               {id(), firmId(), ref("matter_id", "matters"), text("title", true),
                text("description"), of("starts_at", T::Timestamp, true),
                of("ends_at", T::Timestamp), text("location"), createdAt()},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // A document may point at a matter, a client, both or neither.
  t.push_back({"documents",
               {id(), firmId(), ref("matter_id", "matters"), ref("client_id", "clients"),
                text("title", true), text("category"), text("status"), text("description"),
                of("archived_at", T::Timestamp), createdAt()},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // document_id is written inline because it is both required and a reference, which ref() never
  // produces; storeDocumentVersion adds rows here.
  t.push_back({"document_versions",
               {id(),
                firmId(),
                {"document_id", T::Uuid, true, ColumnDefault::None, "", "documents"},
                of("version", T::Integer, true),
                text("storage_path", true),
                text("mime_type", true),
                of("size_bytes", T::Integer, true),
                createdAt()},
               RowScope::Firm});
  // active is a Boolean, stored as INTEGER, with the literal default "1".
  t.push_back({"templates",
               {id(),
                firmId(),
                text("title", true),
                text("category"),
                text("body"),
                {"active", T::Boolean, true, ColumnDefault::Literal, "1", ""},
                createdAt()},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // Same structure as the other firm tables, with a decision date and a url.
  t.push_back({"jurisprudence",
               {id(), firmId(), text("title", true), text("court"), text("reference"),
                of("decision_on", T::Date), text("description"), text("url"), text("source_note"),
                of("archived_at", T::Timestamp), createdAt()},
               RowScope::Firm,
               WritePolicy::WriteRoles,
               WritePolicy::WriteRoles});
  // With insert set to None and update set to AnyMember, the updatable list is what confines
  // member updates; FirmAndRecipient also admits rows whose user_id is null.
  t.push_back({"notifications",
               {id(), firmId(), of("user_id", T::Uuid), text("title", true), text("body"),
                text("href"), text("category"), of("read_at", T::Timestamp), createdAt()},
               RowScope::FirmAndRecipient,
               WritePolicy::None,
               WritePolicy::AnyMember,
               {"read_at"}});  // any member marks a notice read, and changes nothing else
  return t;
}

// Integer and Boolean become INTEGER; every other type, dates and timestamps included, becomes
// TEXT.
std::string sqlType(ColumnType type) {
  return type == ColumnType::Integer || type == ColumnType::Boolean ? "INTEGER" : "TEXT";
}

// For clients this yields "CREATE TABLE clients (id TEXT PRIMARY KEY NOT NULL, firm_id TEXT NOT
// NULL REFERENCES firms(id), name TEXT NOT NULL, email TEXT, ...);" followed by a newline.
std::string createTable(const Table& table) {
  std::string sql = "CREATE TABLE " + table.name + " (";
  bool first = true;
  for (const auto& c : table.columns) {
    if (!first) sql += ", ";
    first = false;
    sql += c.name + " " + sqlType(c.type);
    // The primary key is chosen by the column name id, not by its position.
    if (c.name == "id") sql += " PRIMARY KEY";
    if (c.required) sql += " NOT NULL";
    if (!c.references.empty()) sql += " REFERENCES " + c.references + "(id)";
  }
  return sql + ");\n";
}

// The service's own tables; never reachable through the REST interface.
constexpr const char* kServiceTables = R"sql(
CREATE TABLE auth_users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, encrypted_password TEXT NOT NULL,
  full_name TEXT, email_confirmed_at TEXT, last_sign_in_at TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE auth_sessions (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES auth_users(id), aal TEXT NOT NULL,
  amr TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE auth_refresh_tokens (
  id INTEGER PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE,
  session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE auth_mfa_factors (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES auth_users(id), friendly_name TEXT,
  factor_type TEXT NOT NULL, status TEXT NOT NULL, secret TEXT NOT NULL,
  last_used_step INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE auth_mfa_challenges (
  id TEXT PRIMARY KEY, factor_id TEXT NOT NULL REFERENCES auth_mfa_factors(id),
  created_at INTEGER NOT NULL, verified_at INTEGER);
CREATE TABLE widget_devices (
  id TEXT PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, user_id TEXT NOT NULL,
  firm_id TEXT NOT NULL, device_id TEXT NOT NULL, expires_at INTEGER NOT NULL,
  revoked_at INTEGER, created_at TEXT NOT NULL);
CREATE TABLE ai_quotas (
  firm_id TEXT PRIMARY KEY REFERENCES firms(id), enabled INTEGER NOT NULL,
  configured INTEGER NOT NULL, remaining INTEGER NOT NULL, provider_label TEXT NOT NULL,
  processing_location TEXT NOT NULL);
CREATE TABLE ai_drafts (
  id TEXT PRIMARY KEY, firm_id TEXT NOT NULL, user_id TEXT NOT NULL, action TEXT NOT NULL,
  result TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE storage_objects (
  id TEXT PRIMARY KEY, bucket_id TEXT NOT NULL, name TEXT NOT NULL, firm_id TEXT NOT NULL,
  mime_type TEXT NOT NULL, size INTEGER NOT NULL, created_at TEXT NOT NULL,
  UNIQUE (bucket_id, name));
)sql";

}  // namespace

// Linear search by exact name; answers nullptr for a name the table lacks.
const Column* Table::column(std::string_view columnName) const {
  for (const auto& c : columns) {
    if (c.name == columnName) return &c;
  }
  return nullptr;
}

// Without a list, any name except id and firm_id passes, including one the table lacks. With a
// list, only listed names pass: for notifications, read_at passes and title does not.
bool Table::mayUpdate(std::string_view columnName) const {
  if (updatable.empty()) return columnName != "id" && columnName != "firm_id";
  return std::find(updatable.begin(), updatable.end(), columnName) != updatable.end();
}

// Function-local static, initialized once in a thread-safe way on first call, so the pointers that
// findRestTable and column return stay valid for the rest of the program.
const std::vector<Table>& restTables() {
  static const std::vector<Table> tables = makeTables();
  return tables;
}

// Linear scan by exact name; the service tables are not in the list, so their names also answer
// nullptr.
const Table* findRestTable(std::string_view name) {
  for (const auto& t : restTables()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// VIEWER, which the seed data gives to one membership, is not in this list.
const std::vector<std::string>& writeRoles() {
  static const std::vector<std::string> roles = {"OWNER", "ADMIN", "LAWYER", "STAFF"};
  return roles;
}

// Order of the output: catalogue tables, then the service tables (ai_quotas references firms,
// which is created earlier), then the memberships index.
std::string schemaSql() {
  std::string sql;
  for (const auto& t : restTables()) sql += createTable(t);
  sql += kServiceTables;
  sql += "CREATE INDEX memberships_user ON memberships(user_id);\n";
  return sql;
}

}  // namespace quorvel::standin
