#include "standin/database.h"

#include <sqlite3.h>

#include <utility>

namespace quorvel::standin {

bool SqlError::isConstraint() const {
  return (code_ & 0xff) == SQLITE_CONSTRAINT;
}
bool SqlError::isForeignKey() const {
  return code_ == SQLITE_CONSTRAINT_FOREIGNKEY;
}
bool SqlError::isUnique() const {
  return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}
bool SqlError::isNotNull() const {
  return code_ == SQLITE_CONSTRAINT_NOTNULL;
}

bool SqlError::isInterrupted() const {
  return (code_ & 0xff) == SQLITE_INTERRUPT;
}

void Database::StatementDeleter::operator()(sqlite3_stmt* s) const {
  sqlite3_finalize(s);
}

std::unique_ptr<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* handle = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : "cannot open database";
    sqlite3_close(handle);
    throw SqlError(rc, message);
  }
  sqlite3_extended_result_codes(handle, 1);
  std::unique_ptr<Database> db(new Database(handle));
  // Checked every thousand virtual machine steps of a statement.
  sqlite3_progress_handler(handle, 1000, &Database::onProgress, db.get());
  db->execScript(
      "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  return db;
}

Database::~Database() {
  sqlite3_close(handle_);
}

int Database::onProgress(void* self) {
  const auto& deadline = static_cast<Database*>(self)->deadline_;
  return deadline && std::chrono::steady_clock::now() > *deadline ? 1 : 0;
}

Database::TimeLimit::TimeLimit(Database& db, std::chrono::milliseconds limit) : db_(db) {
  db_.deadline_ = std::chrono::steady_clock::now() + limit;
}

Database::TimeLimit::~TimeLimit() {
  db_.deadline_.reset();
}

void Database::fail(int code) {
  throw SqlError(code, sqlite3_errmsg(handle_));
}

void Database::execScript(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : "statement failed";
    sqlite3_free(error);
    throw SqlError(sqlite3_extended_errcode(handle_), message);
  }
}

Database::Statement Database::prepare(std::string_view sql, const std::vector<SqlValue>& params) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) fail(rc);
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i + 1);
    const auto& p = params[i];
    if (std::holds_alternative<std::nullptr_t>(p)) {
      rc = sqlite3_bind_null(raw, index);
    } else if (const auto* n = std::get_if<std::int64_t>(&p)) {
      rc = sqlite3_bind_int64(raw, index, *n);
    } else {
      const auto& s = std::get<std::string>(p);
      rc = sqlite3_bind_text(raw, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(rc);
  }
  return statement;
}

SqlResult Database::query(std::string_view sql, const std::vector<SqlValue>& params) {
  auto statement = prepare(sql, params);
  SqlResult result;
  int count = sqlite3_column_count(statement.get());
  for (int i = 0; i < count; ++i)
    result.columns.emplace_back(sqlite3_column_name(statement.get(), i));
  for (;;) {
    int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(sqlite3_extended_errcode(handle_));
    SqlRow row;
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(statement.get(), i)) {
        case SQLITE_NULL:
          row.emplace_back(nullptr);
          break;
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement.get(), i)));
          break;
        default: {
          const auto* data = sqlite3_column_text(statement.get(), i);
          int size = sqlite3_column_bytes(statement.get(), i);
          row.emplace_back(
              std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
        }
      }
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

std::optional<SqlRow> Database::queryOne(std::string_view sql,
                                         const std::vector<SqlValue>& params) {
  auto result = query(sql, params);
  if (result.rows.empty()) return std::nullopt;
  return std::move(result.rows.front());
}

std::int64_t Database::run(std::string_view sql, const std::vector<SqlValue>& params) {
  auto statement = prepare(sql, params);
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(sqlite3_extended_errcode(handle_));
  return sqlite3_changes64(handle_);
}

Database::Transaction::Transaction(Database& db) : db_(db) {
  db_.execScript("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction() {
  if (!done_) {
    // A rollback runs to its end, past any time limit.
    const auto deadline = std::exchange(db_.deadline_, std::nullopt);
    try {
      db_.execScript("ROLLBACK");
    } catch (const SqlError&) {
    }
    db_.deadline_ = deadline;
  }
}

void Database::Transaction::commit() {
  db_.execScript("COMMIT");
  done_ = true;
}

bool isNull(const SqlValue& v) {
  return std::holds_alternative<std::nullptr_t>(v);
}

std::string text(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

std::int64_t integer(const SqlValue& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (const auto* s = std::get_if<std::string>(&v)) return std::stoll(*s);
  return 0;
}

std::optional<std::string> optionalText(const SqlValue& v) {
  if (isNull(v)) return std::nullopt;
  return text(v);
}

}  // namespace quorvel::standin
