#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::standin {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlRow = std::vector<SqlValue>;

struct SqlResult {
  std::vector<std::string> columns;
  std::vector<SqlRow> rows;
};

// A failed statement, with SQLite's extended result code (constraint kinds matter to callers).
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  bool isConstraint() const;
  bool isForeignKey() const;
  bool isUnique() const;
  bool isNotNull() const;
  // Stopped at the time limit of its request (see Database::TimeLimit).
  bool isInterrupted() const;

 private:
  int code_;
};

// One SQLite connection. Every statement takes its values through bound parameters; the
// callers serialise access (the server handles one request at a time on it).
class Database {
 public:
  static std::unique_ptr<Database> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Statements without parameters only (schema creation, pragmas).
  void execScript(const std::string& sql);
  SqlResult query(std::string_view sql, const std::vector<SqlValue>& params = {});
  std::optional<SqlRow> queryOne(std::string_view sql, const std::vector<SqlValue>& params = {});
  // Runs a statement and answers the number of changed rows.
  std::int64_t run(std::string_view sql, const std::vector<SqlValue>& params = {});

  // While it lives, a statement still running `limit` after its construction stops with an
  // interrupted SqlError (a write inside a transaction is rolled back with it).
  class TimeLimit {
   public:
    TimeLimit(Database& db, std::chrono::milliseconds limit);
    ~TimeLimit();
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

   private:
    Database& db_;
  };

  // Begins at construction; rolls back at destruction unless committed.
  class Transaction {
   public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

   private:
    Database& db_;
    bool done_ = false;
  };

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
  Statement prepare(std::string_view sql, const std::vector<SqlValue>& params);
  [[noreturn]] void fail(int code);
  static int onProgress(void* self);

  sqlite3* handle_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Accessors for result cells.
bool isNull(const SqlValue& v);
std::string text(const SqlValue& v);  // empty for null
std::int64_t integer(const SqlValue& v);
std::optional<std::string> optionalText(const SqlValue& v);

}  // namespace quorvel::standin
