#pragma once

#include <string>
#include <vector>

namespace quorvel::store {

// A read of one table through the backend's REST interface:
//
//   RestQuery("memberships").select("id,firm_id").eq("user_id", id).isNull("removed_at")
//
// Every value is percent-encoded into the query, so no value can add a filter or change the
// table. Filters apply in the order given.
class RestQuery {
 public:
  explicit RestQuery(std::string table);

  RestQuery& select(std::string columns);
  RestQuery& eq(std::string column, std::string value);
  RestQuery& isNull(std::string column);

  const std::string& table() const { return table_; }
  // "/rest/v1/<table>?select=...&<column>=<operator>.<value>..."
  std::string path() const;

 private:
  struct Filter {
    std::string column;
    std::string condition;  // "eq.<value>", "is.null"
  };
  std::string table_;
  std::string columns_ = "*";
  std::vector<Filter> filters_;
};

}  // namespace quorvel::store
