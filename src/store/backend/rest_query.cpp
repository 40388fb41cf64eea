#include "store/backend/rest_query.h"

#include <utility>

#include "core/http_client.h"
#include "core/url.h"

namespace quorvel::store {

std::string encodedPathSegment(const std::string& text) {
  if (text.empty() || text == "." || text == "..")
    throw core::HttpError(core::HttpErrorKind::invalidRequest);
  return core::percentEncodePathSegment(text);
}

RestQuery::RestQuery(std::string table) : table_(std::move(table)) {}

RestQuery& RestQuery::select(std::string columns) {
  columns_ = std::move(columns);
  return *this;
}

RestQuery& RestQuery::eq(std::string column, std::string value) {
  filters_.push_back({std::move(column), "eq." + std::move(value)});
  return *this;
}

RestQuery& RestQuery::neq(std::string column, std::string value) {
  filters_.push_back({std::move(column), "neq." + std::move(value)});
  return *this;
}

RestQuery& RestQuery::gt(std::string column, std::string value) {
  filters_.push_back({std::move(column), "gt." + std::move(value)});
  return *this;
}

RestQuery& RestQuery::isNull(std::string column) {
  filters_.push_back({std::move(column), "is.null"});
  return *this;
}

RestQuery& RestQuery::order(std::string column, SortOrder direction) {
  order_ = std::move(column) + (direction == SortOrder::ascending ? ".asc" : ".desc");
  return *this;
}

RestQuery& RestQuery::limit(std::size_t rows) {
  limit_ = rows;
  return *this;
}

RestQuery& RestQuery::single() {
  single_ = true;
  return *this;
}

std::string RestQuery::path() const {
  std::string path = "/rest/v1/" + encodedPathSegment(table_) +
                     "?select=" + core::percentEncodeQueryValue(columns_);
  for (const auto& filter : filters_) {
    path += '&';
    path += core::percentEncodeQueryValue(filter.column);
    path += '=';
    path += core::percentEncodeQueryValue(filter.condition);
  }
  if (order_) path += "&order=" + core::percentEncodeQueryValue(*order_);
  if (limit_) path += "&limit=" + std::to_string(*limit_);
  return path;
}

}  // namespace quorvel::store
