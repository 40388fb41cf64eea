// The store's operations on the selected firm's tables and documents.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/date_time.h"
#include "core/http_client.h"
#include "core/json.h"
#include "store/native_error.h"
#include "store/workspace_store.h"

namespace quorvel::store {

namespace {

// The only tables records() will query; any other name is refused with kSectionUnavailable before
// a request is built, so `table` never reaches the backend unchecked.
constexpr std::array<std::string_view, 10> kListedTables = {
    "clients",   "matters", "firm_contacts", "templates",     "tasks",
    "deadlines", "events",  "documents",     "jurisprudence", "notifications"};
// Tables whose archived rows the lists leave out.
constexpr std::array<std::string_view, 4> kArchivingTables = {"clients", "documents",
                                                              "firm_contacts", "jurisprudence"};
// Roles that canWrite() accepts, matched exactly: a role spelled "owner" in lower case, or any
// other role, gives no write access.
constexpr std::array<std::string_view, 4> kWriteRoles = {"OWNER", "ADMIN", "LAWYER", "STAFF"};

// A page of exactly 200 rows is the caller's cue to ask again, passing the last row's id as
// `after`.
constexpr std::size_t kPageSize = 200;
// 5 MiB, that is 5 × 1024 × 1024 bytes; both the declared-size check and the download cap use it.
constexpr std::uint64_t kLargestDocument = 5'242'880;
constexpr const char* kDocumentsBucket = "legal-documents";

constexpr const char* kRecordsUnlockFirst = "Desbloquea tu despacho.";
constexpr const char* kSectionUnavailable = "Sección no disponible.";
constexpr const char* kRecordsSessionRequired = "Sesión requerida.";
constexpr const char* kDocumentUnavailable = "El documento no está disponible o supera 5 MB.";
constexpr const char* kDocumentTooLarge = "El documento supera 5 MB.";
constexpr const char* kCannotEditTask = "No puedes editar esta tarea.";
constexpr const char* kCannotCreateTask = "No puedes crear tareas.";

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// True only when a membership of the selected firm carries a write role; with no firm selected or
// no memberships it is false, and one qualifying row among several for the firm suffices.
bool WorkspaceStore::canWrite() const {
  const auto& selected = selectedFirm.get();
  if (!selected) return false;
  const auto& rows = memberships.get();
  return std::any_of(rows.begin(), rows.end(), [&](const Membership& row) {
    return row.firmId == *selected && isOneOf(row.role, kWriteRoles);
  });
}

core::Task<std::vector<LegalRecord>> WorkspaceStore::records(std::string table,
                                                             std::optional<core::Uuid> after,
                                                             std::optional<core::Uuid> matter) {
  auto self = shared_from_this();
  const auto firm = selectedFirm.get();
  // The firm is read once before the await, so the query stays scoped to the firm selected at call
  // time.
  if (!firm || locked) throw NativeError(kRecordsUnlockFirst);
  if (!isOneOf(table, kListedTables)) throw NativeError(kSectionUnavailable);

  RestQuery query(table);
  query.select("*").eq("firm_id", firm->lower());
  if (after) query.gt("id", after->lower());
  if (matter) query.eq("matter_id", matter->lower());
  // Only tables in kArchivingTables have this filter; the other listed tables return archived rows
  // unless one of the checks below filters them.
  if (isOneOf(table, kArchivingTables)) query.isNull("archived_at");
  if (table == "templates") query.eq("active", "true");
  if (table == "matters") query.neq("status", "ARCHIVED");
  // The ascending order by id is what makes `after` work as a cursor: if a page ends at id X, the
  // next call with after = X starts at the first id greater than X.
  query.order("id", SortOrder::ascending).limit(kPageSize);

  nlohmann::json rows = co_await db->fetch(std::move(query));
  co_return core::decodeJson<std::vector<LegalRecord>>(rows);
}

core::Task<std::pair<DocumentVersion, std::string>> WorkspaceStore::latestDocument(
    core::Uuid documentID) {
  auto self = shared_from_this();
  const auto firm = selectedFirm.get();
  if (!firm || locked) throw NativeError(kRecordsSessionRequired);

  RestQuery query("document_versions");
  query.select("*")
      .eq("firm_id", firm->lower())
      .eq("document_id", documentID.lower())
      .order("version", SortOrder::descending)
      .limit(1);
  nlohmann::json rows = co_await db->fetch(std::move(query));
  auto versions = core::decodeJson<std::vector<DocumentVersion>>(rows);
  // Only the declared size is compared here; a negative sizeBytes passes and is clamped to 0
  // below.
  if (versions.empty() || versions.front().sizeBytes > static_cast<std::int64_t>(kLargestDocument))
    throw NativeError(kDocumentUnavailable);
  DocumentVersion version = std::move(versions.front());

  // The declared size only sizes the buffer: the download itself stops at the first byte over
  // the limit, so an object larger than its row says never lands in memory whole.
  const auto expected = static_cast<std::uint64_t>(std::max<std::int64_t>(version.sizeBytes, 0));
  std::string bytes;
  bool tooLarge = false;
  try {
    bytes =
        co_await db->download(kDocumentsBucket, version.storagePath, kLargestDocument, expected);
  } catch (const core::HttpError& error) {
    // Only the size-limit error becomes a user message; every other HTTP failure reaches the
    // caller unchanged.
    if (error.kind() != core::HttpErrorKind::bodyTooLarge) throw;
    tooLarge = true;
  }
  // The length is checked again after the download, so the 5 MiB limit holds even when the
  // download returns without raising the size-limit error.
  if (tooLarge || bytes.size() > kLargestDocument) throw NativeError(kDocumentTooLarge);
  co_return std::pair<DocumentVersion, std::string>(std::move(version), std::move(bytes));
}

core::Task<void> WorkspaceStore::markNotificationRead(core::Uuid id) {
  auto self = shared_from_this();
  const auto firm = selectedFirm.get();
  if (!firm || locked) throw NativeError(kRecordsSessionRequired);

  // The clock reading is truncated to microseconds before formatting, so read_at has at most six
  // fractional digits.
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
  nlohmann::ordered_json changes;
  changes["read_at"] = core::formatInternetDateTime(now);
  RestQuery query("notifications");
  // Filtering by firm_id as well as id means a notification id from another firm matches no row.
  query.select("id").eq("id", id.lower()).eq("firm_id", firm->lower()).single();
  co_await db->update(std::move(query), std::move(changes));
}

core::Task<void> WorkspaceStore::toggleTask(LegalRecord row) {
  auto self = shared_from_this();
  const auto firm = selectedFirm.get();
  // Editing needs a selected firm, a write role in it and an unlocked store; each failure gives
  // the same message.
  if (!firm || !canWrite() || locked) throw NativeError(kCannotEditTask);

  nlohmann::ordered_json changes;
  changes["status"] = row.status == "DONE" ? "TODO" : "DONE";
  RestQuery query("tasks");
  query.select("id").eq("id", row.id.lower()).eq("firm_id", firm->lower()).single();
  co_await db->update(std::move(query), std::move(changes));
}

core::Task<void> WorkspaceStore::createTask(std::string title, std::optional<std::string> dueOn,
                                            std::optional<core::Uuid> matter) {
  auto self = shared_from_this();
  const auto firm = selectedFirm.get();
  if (!firm || !canWrite() || locked) throw NativeError(kCannotCreateTask);

  // Absent values are left out, never written as null.
  nlohmann::ordered_json row;
  // firm_id comes from the selected firm, never from the caller.
  row["firm_id"] = firm->lower();
  row["title"] = std::move(title);
  if (dueOn) row["due_on"] = std::move(*dueOn);
  if (matter) row["matter_id"] = matter->lower();
  RestQuery query("tasks");
  query.select("id").single();
  co_await db->insert(std::move(query), std::move(row));
}

}  // namespace quorvel::store
