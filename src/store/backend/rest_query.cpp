#include "store/backend/rest_query.h"

#include <utility>

#include "core/url.h"

namespace quorvel::store {

RestQuery::RestQuery(std::string table) : table_(std::move(table)) {}

RestQuery& RestQuery::select(std::string columns) {
  columns_ = std::move(columns);
  return *this;
}

RestQuery& RestQuery::eq(std::string column, std::string value) {
  filters_.push_back({std::move(column), "eq." + std::move(value)});
  return *this;
}

RestQuery& RestQuery::isNull(std::string column) {
  filters_.push_back({std::move(column), "is.null"});
  return *this;
}

std::string RestQuery::path() const {
  std::string path = "/rest/v1/" + core::percentEncodePathSegment(table_) +
                     "?select=" + core::percentEncodeQueryValue(columns_);
  for (const auto& filter : filters_) {
    path += '&';
    path += core::percentEncodeQueryValue(filter.column);
    path += '=';
    path += core::percentEncodeQueryValue(filter.condition);
  }
  return path;
}

}  // namespace quorvel::store
