// The PostgREST subset under /rest/v1: reads with select (and to-one embedding), filters,
// ordering and limits; inserts and updates; single-object answers. Table and column names come
// only from the schema's allow-list; every value is a bound parameter.
#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"
#include "standin/schema.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>
#include <vector>

namespace quorvel::standin {
namespace {

using nlohmann::json;

// Thrown as a value by the handlers and turned into the answer by rest(); details and hint stay
// JSON null unless given.
struct RestError {
  int status;
  std::string code;
  std::string message;
  json details = nullptr;
  json hint = nullptr;
};

// The error body always carries the same four keys, with null for the ones not set.
void sendError(httplib::Response& res, const RestError& e) {
  sendJson(res, e.status,
           {{"code", e.code}, {"details", e.details}, {"hint", e.hint}, {"message", e.message}});
}

// The caller's user id, or none for the anonymous role (no token, or the public key itself).
struct Caller {
  std::optional<std::string> userId;
};

// Answers an anonymous Caller, a Caller with a user id, or nullopt after writing a 401 into `res`;
// on nullopt the caller must stop. A valid token whose role is not "authenticated" takes the last
// branch of the message choice and answers PGRST301 "JWSError JWSInvalidSignature".
std::optional<Caller> identify(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto token = bearerToken(req);
  if (!token || *token == ctx.options.publicKey) return Caller{};
  auto check = checkLiveAccessToken(ctx, *token);
  if (check.problem == TokenProblem::None && check.claims->role == "authenticated") {
    return Caller{check.claims->userId};
  }
  bool expired = check.problem == TokenProblem::Expired;
  std::string message = expired                                  ? "JWT expired"
                        : check.problem == TokenProblem::Revoked ? "JWT session has ended"
                                                                 : "JWSError JWSInvalidSignature";
  res.set_header("WWW-Authenticate",
                 "Bearer error=\"invalid_token\", error_description=\"" + message + "\"");
  sendError(res, {401, expired ? "PGRST303" : "PGRST301", message});
  return std::nullopt;
}

// Any name not in the table's schema becomes a 400 with code 42703.
const Column& requireColumn(const Table& table, std::string_view name) {
  if (const auto* c = table.column(name)) return *c;
  throw RestError{400, "42703",
                  "column " + table.name + "." + std::string(name) + " does not exist"};
}

// A text value read as the column's type, as PostgreSQL would coerce it.
SqlValue typedValue(const Column& c, const std::string& value) {
  auto invalid = [&](const char* code, const char* type) {
    return RestError{400, code,
                     std::string("invalid input syntax for type ") + type + ": \"" + value + "\""};
  };
  // Each case returns a canonical form or throws. For example, "YES" for a Boolean becomes 1, and
  // "12a" for an Integer fails because from_chars must consume the whole string.
  switch (c.type) {
    case ColumnType::Text:
      return value;
    case ColumnType::Uuid:
      if (auto u = canonicalUuid(value)) return *u;
      throw invalid("22P02", "uuid");
    case ColumnType::Date:
      if (auto d = normalizeDate(value)) return *d;
      throw invalid("22007", "date");
    case ColumnType::Timestamp:
      if (auto t = normalizeTimestamp(value)) return *t;
      throw invalid("22007", "timestamp with time zone");
    case ColumnType::Integer: {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars rejects a leading '+' and values out of the int64 range, so both fail as bigint
      // syntax.
      if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) return n;
      throw invalid("22P02", "bigint");
    }
    case ColumnType::Boolean: {
      std::string v;
      for (char ch : value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (v == "true" || v == "t" || v == "yes" || v == "on" || v == "1") return std::int64_t{1};
      if (v == "false" || v == "f" || v == "no" || v == "off" || v == "0") return std::int64_t{0};
      throw invalid("22P02", "boolean");
    }
  }
  // Reached only for a column type outside the listed cases.
  return value;
}

// A JSON value written into a column.
SqlValue writtenValue(const Table& table, const Column& c, const json& v) {
  // JSON null becomes SQL NULL unless the column is required, which answers 23502.
  if (v.is_null()) {
    if (c.required) {
      throw RestError{400, "23502",
                      "null value in column \"" + c.name + "\" of relation \"" + table.name +
                          "\" violates not-null constraint"};
    }
    return nullptr;
  }
  if (v.is_string()) return typedValue(c, v.get<std::string>());
  // Booleans and numbers are turned into text and re-read through typedValue, so true written into
  // a Text column is stored as "true".
  if (v.is_boolean()) return typedValue(c, v.get<bool>() ? "true" : "false");
  if (v.is_number_integer()) return typedValue(c, std::to_string(v.get<std::int64_t>()));
  // Non-integer numbers go through dump(), so 1.5 becomes "1.5" and fails for an Integer column.
  if (v.is_number()) return typedValue(c, v.dump());
  // The value itself stays out of the message: it may be arbitrarily large or deep.
  throw RestError{400, "22P02",
                  std::string("invalid input syntax for column \"") + c.name + "\": a JSON " +
                      (v.is_array() ? "array" : "object") + " is not a column value"};
}

// Booleans come back as JSON true/false and integers as numbers; every other type comes back as
// text.
json cellJson(const Column& c, const SqlValue& v) {
  if (isNull(v)) return nullptr;
  if (c.type == ColumnType::Boolean) return integer(v) != 0;
  if (c.type == ColumnType::Integer) return integer(v);
  return text(v);
}

struct SelectItem {
  std::string name;  // "*" for all columns
  bool embed = false;
  std::vector<SelectItem> children;
};

// Splits at commas outside parentheses and recurses into each "name(...)". For example,
// "id,firms(name)" gives item id plus an embedding of firms with child name. Names may hold only
// lowercase letters, digits and '_', or be "*" alone.
std::vector<SelectItem> parseSelect(std::string_view s) {
  auto fail = [&] {
    return RestError{400, "PGRST100",
                     "\"failed to parse select parameter (" + std::string(s) + ")\""};
  };
  std::vector<SelectItem> items;
  std::size_t pos = 0;
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  // Using <= lets the segment after the last comma be read; a trailing comma or an empty string
  // gives an empty part and fails.
  while (pos <= s.size()) {
    int depth = 0;
    std::size_t end = pos;
    for (; end < s.size(); ++end) {
      if (s[end] == '(') ++depth;
      // A ')' with no matching '(' drops depth below zero and fails at once.
      if (s[end] == ')' && --depth < 0) throw fail();
      if (s[end] == ',' && depth == 0) break;
    }
    if (depth != 0) throw fail();
    auto part = trim(s.substr(pos, end - pos));
    if (part.empty()) throw fail();
    SelectItem item;
    auto open = part.find('(');
    if (open != std::string_view::npos) {
      // Text after the closing parenthesis, as in "firms(id)x", fails because the part must end
      // with ')'.
      if (part.back() != ')') throw fail();
      item.name = std::string(trim(part.substr(0, open)));
      item.embed = true;
      item.children = parseSelect(part.substr(open + 1, part.size() - open - 2));
    } else {
      item.name = std::string(part);
    }
    for (char ch : item.name) {
      if (!(std::islower(static_cast<unsigned char>(ch)) || ch == '_' || ch == '*' ||
            std::isdigit(static_cast<unsigned char>(ch)))) {
        throw fail();
      }
    }
    if (item.name.empty() || (item.name.find('*') != std::string::npos && item.name != "*")) {
      throw fail();
    }
    items.push_back(std::move(item));
    pos = end + 1;
  }
  return items;
}

// One item per output key, the last one written: repeating a column or an embedding changes
// nothing in the answer, and must not multiply the work of building it.
std::vector<SelectItem> withoutRepeats(std::vector<SelectItem> items) {
  // Walks back to front so the last occurrence wins, then reverses. For "id,name,id", id at index
  // 2 is kept and id at index 0 skipped, giving [name, id].
  std::vector<SelectItem> kept;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const SelectItem& k) { return k.name == it->name; });
    if (seen) continue;
    it->children = withoutRepeats(std::move(it->children));
    kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// The column of `table` through which `relation` (a table name) is embedded.
const Column& relationColumn(const Table& table, const std::string& relation) {
  // The embedding key is the referenced table's name. The first column that references it is used,
  // and only when that table is exposed to REST.
  for (const auto& c : table.columns) {
    if (c.references == relation && findRestTable(relation)) return c;
  }
  throw RestError{400, "PGRST200",
                  "Could not find a relationship between '" + table.name + "' and '" + relation +
                      "' in the schema cache",
                  "Searched for a foreign key relationship between '" + table.name + "' and '" +
                      relation + "' in the schema 'public', but no matches were found."};
}

void validateSelect(const Table& table, const std::vector<SelectItem>& items) {
  for (const auto& item : items) {
    if (item.embed) {
      relationColumn(table, item.name);
      // relationColumn has just confirmed the target is a REST table, so the pointer is not null.
      validateSelect(*findRestTable(item.name), item.children);
    } else if (item.name != "*") {
      requireColumn(table, item.name);
    }
  }
}

// Takes one bound parameter, the user id; addScope appends the role filter to it.
constexpr const char* kActiveFirms =
    "SELECT firm_id FROM memberships WHERE user_id = ? AND status = 'ACTIVE' AND "
    "removed_at IS NULL";

// Starts from "1" so every add can append " AND ...". params follow the order of the placeholders
// as they are added.
struct Where {
  std::string sql = "1";
  std::vector<SqlValue> params;
  void add(const std::string& clause, std::vector<SqlValue> values = {}) {
    sql += " AND " + clause;
    for (auto& v : values) params.push_back(std::move(v));
  }
};

// The row-level policy of a table for the caller: which rows reading (or writing) reaches.
void addScope(Where& w, const Table& table, const Caller& caller, WritePolicy write) {
  // "0" matches no row, so the anonymous role reaches nothing.
  if (!caller.userId) {
    w.add("0");
    return;
  }
  const auto& user = *caller.userId;
  std::string firms = kActiveFirms;
  if (write == WritePolicy::WriteRoles) {
    firms += " AND role IN (";
    for (std::size_t i = 0; i < writeRoles().size(); ++i) firms += i ? ", ?" : "?";
    firms += ")";
  }
  std::vector<SqlValue> firmParams = {user};
  if (write == WritePolicy::WriteRoles) {
    for (const auto& r : writeRoles()) firmParams.emplace_back(r);
  }
  // Firms match by their own id, and memberships only by the caller's user_id whatever the write
  // policy. Firm tables match by firm_id, and recipient tables also need user_id to be null or the
  // caller.
  switch (table.scope) {
    case RowScope::MemberFirms:
      w.add("id IN (" + firms + ")", firmParams);
      break;
    case RowScope::OwnMemberships:
      w.add("user_id = ?", {user});
      break;
    case RowScope::Firm:
      w.add("firm_id IN (" + firms + ")", firmParams);
      break;
    case RowScope::FirmAndRecipient:
      w.add("firm_id IN (" + firms + ")", firmParams);
      w.add("(user_id IS NULL OR user_id = ?)", {user});
      break;
  }
}

// These query names are never treated as column filters.
const std::set<std::string>& reservedParams() {
  static const std::set<std::string> names = {"select", "order",   "limit",
                                              "offset", "columns", "apikey"};
  return names;
}

// Each other parameter must name a column and have the form op.operand; the operand starts after
// the first '.'. For example, status=eq.OPEN adds "status" = ? with "OPEN" typed by the column,
// and "is.true" adds IS 1.
void addFilters(Where& w, const Table& table, const httplib::Request& req) {
  for (const auto& [name, raw] : req.params) {
    if (reservedParams().count(name)) continue;
    const auto& column = requireColumn(table, name);
    auto dot = raw.find('.');
    auto op = raw.substr(0, dot == std::string::npos ? raw.size() : dot);
    std::string operand = dot == std::string::npos ? "" : raw.substr(dot + 1);
    auto parseError =
        RestError{400, "PGRST100", "\"failed to parse filter (" + raw + ")\" (line 1, column 1)"};
    if (dot == std::string::npos) throw parseError;
    std::string quoted = "\"" + column.name + "\"";
    static const std::pair<const char*, const char*> comparisons[] = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    bool done = false;
    for (const auto& [word, sqlOp] : comparisons) {
      if (op == word) {
        w.add(quoted + " " + sqlOp + " ?", {typedValue(column, operand)});
        done = true;
      }
    }
    if (done) continue;
    if (op == "is") {
      if (operand == "null") {
        w.add(quoted + " IS NULL");
      } else if (operand == "true" || operand == "false") {
        w.add(quoted + " IS ?", {std::int64_t{operand == "true" ? 1 : 0}});
      } else {
        throw parseError;
      }
      continue;
    }
    throw parseError;
  }
}

// Terms are comma-separated, and each is column[.asc|.desc][.nullsfirst|.nullslast], with later
// modifiers winning. For example, "created_at.desc,name" gives ORDER BY "created_at" DESC NULLS
// FIRST, "name" ASC NULLS LAST. An empty term fails as a missing column.
std::string orderClause(const Table& table, const std::string& order) {
  if (order.empty()) return "";
  std::string sql;
  std::size_t pos = 0;
  while (pos <= order.size()) {
    auto end = order.find(',', pos);
    if (end == std::string::npos) end = order.size();
    auto term = order.substr(pos, end - pos);
    std::vector<std::string> parts;
    for (std::size_t p = 0; p <= term.size();) {
      auto d = term.find('.', p);
      if (d == std::string::npos) d = term.size();
      parts.push_back(term.substr(p, d - p));
      p = d + 1;
    }
    const auto& column = requireColumn(table, parts[0]);
    bool desc = false;
    std::string nulls;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "asc" || parts[i] == "desc") {
        desc = parts[i] == "desc";
      } else if (parts[i] == "nullsfirst" || parts[i] == "nullslast") {
        nulls = parts[i] == "nullsfirst" ? "FIRST" : "LAST";
      } else {
        throw RestError{400, "PGRST100", "\"failed to parse order (" + order + ")\""};
      }
    }
    // PostgreSQL's defaults: nulls last when ascending, first when descending.
    if (nulls.empty()) nulls = desc ? "FIRST" : "LAST";
    sql += std::string(sql.empty() ? " ORDER BY " : ", ") + "\"" + column.name + "\"" +
           (desc ? " DESC" : " ASC") + " NULLS " + nulls;
    pos = end + 1;
  }
  return sql;
}

// The whole value must be a non-negative integer; an empty or missing value leaves from_chars
// failing, and "-1" fails the sign test.
std::int64_t nonNegative(const httplib::Request& req, const char* name) {
  auto value = req.get_param_value(name);
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 0) {
    throw RestError{400, "PGRST100",
                    std::string("\"failed to parse ") + name + " (" + value + ")\""};
  }
  return n;
}

// The table name comes from the schema. `tail` follows the WHERE clause, so any placeholders in it
// need their params appended after the scope and filter ones.
SqlResult selectRows(Context& ctx, const Table& table, const Where& w,
                     const std::string& tail = "") {
  return ctx.db->query("SELECT * FROM \"" + table.name + "\" WHERE " + w.sql + tail, w.params);
}

// Builds one JSON object from the items. Each embedding runs its own query per row under the
// caller's read scope, and a missing or unreadable target becomes null.
json rowJson(Context& ctx, const Caller& caller, const Table& table, const SqlResult& result,
             const SqlRow& row, const std::vector<SelectItem>& items) {
  json out = json::object();
  auto valueOf = [&](const std::string& name) -> const SqlValue& {
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (result.columns[i] == name) return row[i];
    }
    throw std::logic_error("column missing from the row");
  };
  for (const auto& item : items) {
    if (item.embed) {
      const auto& via = relationColumn(table, item.name);
      const auto& target = *findRestTable(item.name);
      const auto& key = valueOf(via.name);
      json embedded = nullptr;
      if (!isNull(key)) {
        Where w;
        addScope(w, target, caller, WritePolicy::None);
        w.add("id = ?", {key});
        auto found = selectRows(ctx, target, w);
        if (!found.rows.empty()) {
          embedded = rowJson(ctx, caller, target, found, found.rows.front(), item.children);
        }
      }
      out[item.name] = embedded;
    } else if (item.name == "*") {
      // "*" expands to the schema's columns in schema order; a later item with the same key
      // overwrites its value.
      for (const auto& c : table.columns) out[c.name] = cellJson(c, valueOf(c.name));
    } else {
      out[item.name] = cellJson(requireColumn(table, item.name), valueOf(item.name));
    }
  }
  return out;
}

// Both header checks are substring matches, so extra media types or preferences around them still
// match.
bool wantsObject(const httplib::Request& req) {
  return req.get_header_value("Accept").find("application/vnd.pgrst.object") != std::string::npos;
}

bool wantsRepresentation(const httplib::Request& req) {
  return req.get_header_value("Prefer").find("return=representation") != std::string::npos;
}

// Answers rows as an array, or as one object when the client asked for one.
void sendRows(Context& ctx, const httplib::Request& req, httplib::Response& res, int status,
              const Caller& caller, const Table& table, const SqlResult& rows,
              const std::vector<SelectItem>& items) {
  // The object form demands exactly one row; zero or several answer 406.
  if (wantsObject(req)) {
    if (rows.rows.size() != 1) {
      throw RestError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                      "The result contains " + std::to_string(rows.rows.size()) + " rows"};
    }
    res.status = status;
    res.set_content(rowJson(ctx, caller, table, rows, rows.rows.front(), items).dump(),
                    "application/vnd.pgrst.object+json; charset=utf-8");
    return;
  }
  json list = json::array();
  for (const auto& row : rows.rows) list.push_back(rowJson(ctx, caller, table, rows, row, items));
  sendJson(res, status, list);
  res.set_header("Content-Range", rows.rows.empty()
                                      ? std::string("*/*")
                                      : "0-" + std::to_string(rows.rows.size() - 1) + "/*");
}

std::vector<SelectItem> selection(const Table& table, const httplib::Request& req) {
  auto items =
      withoutRepeats(parseSelect(req.has_param("select") ? req.get_param_value("select") : "*"));
  validateSelect(table, items);
  return items;
}

const Table& requireTable(const httplib::Request& req) {
  auto name = req.matches[1].str();
  if (const auto* t = findRestTable(name)) return *t;
  throw RestError{404, "PGRST205",
                  "Could not find the table 'public." + name + "' in the schema cache"};
}

// Params are added in SQL order: scope, filters, LIMIT, then OFFSET. An offset without a limit
// gets "LIMIT -1" so the OFFSET clause follows a LIMIT.
void readRows(Context& ctx, const httplib::Request& req, httplib::Response& res,
              const Caller& caller) {
  const auto& table = requireTable(req);
  auto items = selection(table, req);
  Where w;
  addScope(w, table, caller, WritePolicy::None);
  addFilters(w, table, req);
  auto tail = orderClause(table, req.get_param_value("order"));
  if (req.has_param("limit")) {
    tail += " LIMIT ?";
    w.params.emplace_back(nonNegative(req, "limit"));
  } else if (req.has_param("offset")) {
    tail += " LIMIT -1";
  }
  if (req.has_param("offset")) {
    tail += " OFFSET ?";
    w.params.emplace_back(nonNegative(req, "offset"));
  }
  sendRows(ctx, req, res, 200, caller, table, selectRows(ctx, table, w, tail), items);
}

// The anonymous role gets 401; a table with no policy for this write gets 403.
void requireWriter(const Table& table, const Caller& caller, WritePolicy policy) {
  if (!caller.userId) {
    throw RestError{401, "42501", "permission denied for table " + table.name};
  }
  if (policy == WritePolicy::None) {
    throw RestError{403, "42501", "permission denied for table " + table.name};
  }
}

// A written firm must be one the caller may write to (the policies' WITH CHECK).
void checkFirm(Context& ctx, const Table& table, const Caller& caller, WritePolicy policy,
               const SqlValue& firm) {
  // Looks the firm up among the firms the caller may write to. A null firm matches no id and is
  // refused, but only tables with a firm_id column are checked.
  Where w;
  const Table& firms = *findRestTable("firms");
  addScope(w, firms, caller, policy);
  w.add("id = ?", {firm});
  if (table.column("firm_id") && selectRows(ctx, firms, w).rows.empty()) {
    throw RestError{403, "42501",
                    "new row violates row-level security policy for table \"" + table.name + "\""};
  }
}

// A referenced row must be one the caller can read: another firm's row answers exactly as a
// missing one, so that answers never tell which ids exist.
void checkReferences(Context& ctx, const Table& table, const Column& c, const SqlValue& v,
                     const Caller& caller) {
  // A firm is checked by the write policy (403 for any firm the caller may not write to).
  if (c.references.empty() || isNull(v) || c.name == "firm_id") return;
  const auto* target = findRestTable(c.references);
  Where w;
  // A reference to a table not exposed to REST gets "0", so any non-null value there answers 409.
  if (target) {
    addScope(w, *target, caller, WritePolicy::None);
  } else {
    w.add("0");
  }
  w.add("id = ?", {v});
  if (!ctx.db->queryOne("SELECT 1 FROM \"" + c.references + "\" WHERE " + w.sql, w.params)) {
    throw RestError{
        409, "23503",
        "insert or update on table \"" + table.name + "\" violates foreign key constraint \"" +
            table.name + "_" + c.name + "_fkey\"",
        "Key (" + c.name + ")=(" + text(v) + ") is not present in table \"" + c.references + "\"."};
  }
}

// A readable referenced row must still belong to the writing row's own firm, as the hosted
// schema's foreign keys over (firm_id, id) require: a writer of one firm may read another's
// rows, and must not link to them.
void checkSameFirm(Context& ctx, const Table& table, const Column& c, const SqlValue& v,
                   const SqlValue& firm) {
  // Runs unscoped, since checkReferences has already required the row to be readable. It applies
  // only when both tables carry firm_id.
  if (c.references.empty() || isNull(v) || isNull(firm) || c.name == "firm_id") return;
  const auto* target = findRestTable(c.references);
  if (!target || !target->column("firm_id") || !table.column("firm_id")) return;
  if (!ctx.db->queryOne("SELECT 1 FROM \"" + c.references + "\" WHERE id = ? AND firm_id = ?",
                        {v, firm})) {
    throw RestError{409, "23503",
                    "insert or update on table \"" + table.name +
                        "\" violates foreign key constraint \"" + table.name + "_firm_id_" +
                        c.name + "_fkey\"",
                    "Key (firm_id, " + c.name + ")=(" + text(firm) + ", " + text(v) +
                        ") is not present in table \"" + c.references + "\"."};
  }
}

// The body of an insert: one object, or a non-empty array of objects.
std::vector<json> writtenObjects(const httplib::Request& req) {
  // An empty array, a scalar, or an array holding any non-object answers PGRST102.
  auto body = parseUntrustedJson(req.body);
  std::vector<json> objects;
  if (body.is_object()) objects.push_back(body);
  if (body.is_array()) {
    for (const auto& o : body) objects.push_back(o);
  }
  if (objects.empty() ||
      std::any_of(objects.begin(), objects.end(), [](const json& o) { return !o.is_object(); })) {
    throw RestError{400, "PGRST102", "Empty or invalid json"};
  }
  return objects;
}

// Every object is inserted inside one transaction, and the commit sits only on the success paths,
// so any throw leaves it uncommitted.
void insertRows(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const Caller& caller) {
  const auto& table = requireTable(req);
  requireWriter(table, caller, table.insert);
  auto items = selection(table, req);
  auto objects = writtenObjects(req);
  Database::Transaction tx(*ctx.db);
  std::vector<SqlValue> ids;
  for (const auto& object : objects) {
    std::vector<std::string> names;
    std::vector<SqlValue> values;
    std::vector<std::pair<const Column*, SqlValue>> references;
    SqlValue firm = nullptr;
    // Unknown keys are rejected before any value is computed or checked.
    for (const auto& [key, value] : object.items()) {
      if (!table.column(key)) {
        throw RestError{
            400, "PGRST204",
            "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache"};
      }
    }
    // An explicit value wins, then the column's default kind, then a required column's null error.
    // Other columns are left out of the INSERT.
    for (const auto& c : table.columns) {
      SqlValue v = nullptr;
      if (object.contains(c.name)) {
        v = writtenValue(table, c, object[c.name]);
      } else if (c.fallback == ColumnDefault::NewUuid) {
        v = newUuid();
      } else if (c.fallback == ColumnDefault::Now) {
        v = timestampText(ctx.now());
      } else if (c.fallback == ColumnDefault::CurrentUser) {
        // requireWriter has already refused the anonymous role, so a user id is present.
        v = *caller.userId;
      } else if (c.fallback == ColumnDefault::Literal) {
        v = typedValue(c, c.literal);
      } else if (c.required) {
        v = writtenValue(table, c, nullptr);
      } else {
        continue;
      }
      checkReferences(ctx, table, c, v, caller);
      references.emplace_back(&c, v);
      names.push_back("\"" + c.name + "\"");
      values.push_back(v);
      if (c.name == "id") ids.push_back(v);
      if (c.name == "firm_id") firm = v;
    }
    // The firm is known only after every column has been read, so the firm check and the same-firm
    // checks come after the loop.
    checkFirm(ctx, table, caller, table.insert, firm);
    for (const auto& [c, v] : references) checkSameFirm(ctx, table, *c, v, firm);
    std::string sql = "INSERT INTO \"" + table.name + "\" (";
    std::string marks;
    for (std::size_t i = 0; i < names.size(); ++i) {
      sql += (i ? ", " : "") + names[i];
      marks += i ? ", ?" : "?";
    }
    try {
      ctx.db->run(sql + ") VALUES (" + marks + ")", values);
    } catch (const SqlError& e) {
      // Any unique violation is answered as 23505 naming "<table>_pkey"; other SQL errors
      // propagate.
      if (e.isUnique()) {
        throw RestError{
            409, "23505",
            "duplicate key value violates unique constraint \"" + table.name + "_pkey\""};
      }
      throw;
    }
  }
  // Without return=representation the answer is 201 with no body.
  if (!wantsRepresentation(req)) {
    tx.commit();
    res.status = 201;
    return;
  }
  Where w;
  std::string marks;
  // Rereads the inserted rows by the ids collected in the column loop, one placeholder per id.
  for (std::size_t i = 0; i < ids.size(); ++i) marks += i ? ", ?" : "?";
  w.add("id IN (" + marks + ")", ids);
  auto rows = selectRows(ctx, table, w);
  sendRows(ctx, req, res, 201, caller, table, rows, items);  // throws before the commit on 406
  tx.commit();
  res.set_header("Preference-Applied", "return=representation");
}

// Finds the ids the caller may write to and the filters match, checks each row's same-firm links,
// then updates by id. With no filters, every row in the write scope is updated.
void updateRows(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const Caller& caller) {
  const auto& table = requireTable(req);
  requireWriter(table, caller, table.update);
  auto items = selection(table, req);
  auto body = parseUntrustedJson(req.body);
  if (!body.is_object() || body.empty()) throw RestError{400, "PGRST102", "Empty or invalid json"};
  std::string assignments;
  std::vector<SqlValue> values;
  std::vector<std::pair<const Column*, SqlValue>> references;
  for (const auto& [key, value] : body.items()) {
    const auto* c = table.column(key);
    if (!c) {
      throw RestError{
          400, "PGRST204",
          "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache"};
    }
    // The key never changes and a row never moves to another firm; some tables let members
    // change one column only.
    if (!table.mayUpdate(c->name)) {
      throw RestError{403, "42501", "permission denied for table " + table.name};
    }
    auto v = writtenValue(table, *c, value);
    checkReferences(ctx, table, *c, v, caller);
    references.emplace_back(c, v);
    assignments += (assignments.empty() ? "\"" : ", \"") + c->name + "\" = ?";
    values.push_back(std::move(v));
  }
  // updated_at is refreshed unless the body sets it.
  if (table.column("updated_at") && !body.contains("updated_at")) {
    assignments += ", \"updated_at\" = ?";
    values.emplace_back(timestampText(ctx.now()));
  }

  Database::Transaction tx(*ctx.db);
  Where w;
  addScope(w, table, caller, table.update);
  addFilters(w, table, req);
  const bool ofFirms = table.column("firm_id") != nullptr;
  // row[0] is the id, and row[1] the firm when the table has one.
  auto matched = ctx.db->query(std::string("SELECT id") + (ofFirms ? ", firm_id" : "") +
                                   " FROM \"" + table.name + "\" WHERE " + w.sql,
                               w.params);
  std::vector<SqlValue> ids;
  std::string marks;
  for (const auto& row : matched.rows) {
    // Each row's references stay within that row's own firm.
    if (ofFirms) {
      for (const auto& [c, v] : references) checkSameFirm(ctx, table, *c, v, row[1]);
    }
    ids.push_back(row[0]);
    marks += marks.empty() ? "?" : ", ?";
  }
  if (!ids.empty()) {
    // The SET values come first and the ids after, matching the placeholder order of the
    // statement.
    auto params = values;
    params.insert(params.end(), ids.begin(), ids.end());
    ctx.db->run("UPDATE \"" + table.name + "\" SET " + assignments + " WHERE id IN (" + marks + ")",
                params);
  }
  if (!wantsRepresentation(req)) {
    // Asking for an object without a representation still requires exactly one matched row.
    // Otherwise the 406 is thrown before the commit, so the update is not kept.
    if (wantsObject(req) && ids.size() != 1) {
      throw RestError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                      "The result contains " + std::to_string(ids.size()) + " rows"};
    }
    tx.commit();
    res.status = 204;
    return;
  }
  SqlResult rows;
  // With nothing matched, the answer is an empty array, or 406 in object form.
  if (!ids.empty()) {
    Where byId;
    byId.add("id IN (" + marks + ")", ids);
    rows = selectRows(ctx, table, byId);
  }
  sendRows(ctx, req, res, 200, caller, table, rows, items);  // throws before the commit on 406
  tx.commit();
  res.set_header("Preference-Applied", "return=representation");
}

using RestHandler = void (*)(Context&, const httplib::Request&, httplib::Response&, const Caller&);

// Runs the API key check, then identify, then the handler; each early return has already written
// its answer.
httplib::Server::Handler rest(Context& ctx, RestHandler handler) {
  return guarded(ctx, [&ctx, handler](const httplib::Request& req, httplib::Response& res) {
    if (!requireApiKey(ctx, req, res)) return;
    auto caller = identify(ctx, req, res);
    if (!caller) return;
    try {
      handler(ctx, req, res, *caller);
    } catch (const RestError& e) {
      // Drops any Content-Range already set, so an error answer carries none.
      res.headers.erase("Content-Range");
      sendError(res, e);
    } catch (const SqlError& e) {
      // Non-constraint SQL errors are rethrown to guarded. Constraint ones become 409, naming the
      // table from the path.
      if (!e.isConstraint()) throw;
      sendError(res, {409, "23514",
                      "the row violates a constraint of table \"" + req.matches[1].str() + "\""});
    }
  });
}

}  // namespace

void registerRestRoutes(httplib::Server& http, Context& ctx) {
  // Only letters, digits and '_' are matched; requireTable then limits the name to REST tables.
  // There is no DELETE route.
  const std::string pattern = R"(/rest/v1/([A-Za-z0-9_]+))";
  http.Get(pattern, rest(ctx, readRows));
  http.Post(pattern, rest(ctx, insertRows));
  http.Patch(pattern, rest(ctx, updateRows));
}

}  // namespace quorvel::standin
