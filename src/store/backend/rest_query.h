#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::store {

enum class SortOrder { ascending, descending };

// A request on one table through the backend's REST interface:
//
//   RestQuery("tasks").eq("firm_id", firm).gt("id", last).order("id", SortOrder::ascending)
//       .limit(200)
//
// Every value is percent-encoded into the query, and the table name into one path segment, so
// no value can add a filter, change the table or reach another path. Filters apply in the order
// given. select() names the columns of the answer, also of the rows an insert or update returns.
class RestQuery {
 public:
  explicit RestQuery(std::string table);

  RestQuery& select(std::string columns);
  RestQuery& eq(std::string column, std::string value);
  RestQuery& neq(std::string column, std::string value);
  RestQuery& gt(std::string column, std::string value);
  RestQuery& isNull(std::string column);
  RestQuery& order(std::string column, SortOrder direction);
  RestQuery& limit(std::size_t rows);
  // Exactly one row: the answer is that row as an object, and a request that matches no row or
  // several fails (an update or insert then changes nothing).
  RestQuery& single();

  const std::string& table() const { return table_; }
  bool isSingle() const { return single_; }
  // Filters, an order or a limit: what an insert cannot take.
  bool narrowsRows() const { return !filters_.empty() || order_ || limit_; }

  // "/rest/v1/<table>?select=...&<column>=<operator>.<value>...&order=...&limit=..."
  // Throws core::HttpError (invalidRequest) for a table name that cannot be a path segment
  // (empty, "." or "..").
  std::string path() const;

 private:
  struct Filter {
    std::string column;
    std::string condition;  // "eq.<value>", "is.null", ...
  };
  std::string table_;
  std::string columns_ = "*";
  std::vector<Filter> filters_;
  std::optional<std::string> order_;
  std::optional<std::size_t> limit_;
  bool single_ = false;
};

// `text` percent-encoded as one segment of a URL path. Throws core::HttpError (invalidRequest)
// for an empty segment, "." and "..", which a server may resolve as a step up or sideways.
std::string encodedPathSegment(const std::string& text);

}  // namespace quorvel::store
