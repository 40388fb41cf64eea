// Building REST request targets and storage path segments: values stay data.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/http_client.h"
#include "request_target.h"
#include "store/backend/rest_query.h"

namespace quorvel::store {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

TEST(RestQueryPagingTest, FiltersKeepTheirOrderBeforeTheOrderAndTheLimit) {
  RestQuery query("tasks");
  query.select("*")
      .eq("firm_id", "3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f11")
      .gt("id", "00000000-0000-4000-8000-000000000001")
      .neq("status", "ARCHIVED")
      .isNull("archived_at")
      .order("id", SortOrder::ascending)
      .limit(200);
  EXPECT_EQ(query.path(),
            "/rest/v1/tasks?select=%2A&firm_id=eq.3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f11"
            "&id=gt.00000000-0000-4000-8000-000000000001&status=neq.ARCHIVED"
            "&archived_at=is.null&order=id.asc&limit=200");

  RestQuery newest("document_versions");
  newest.order("version", SortOrder::descending).limit(1).single();
  EXPECT_EQ(newest.path(), "/rest/v1/document_versions?select=%2A&order=version.desc&limit=1");
  EXPECT_TRUE(newest.isSingle());
  EXPECT_TRUE(newest.narrowsRows());
  EXPECT_FALSE(RestQuery("tasks").select("id").single().narrowsRows());
}

TEST(RestQueryPagingTest, AValueCannotAddAnOrderALimitOrAFilter) {
  const std::string hostile = "x&order=title.desc&limit=1&firm_id=neq.y #%+é";
  RestQuery query("tasks");
  query.gt("id", hostile).neq("status", hostile).order("id", SortOrder::ascending).limit(200);
  const auto target = testing::splitTarget(query.path());
  const Query expected = {{"select", "*"},
                          {"id", "gt." + hostile},
                          {"status", "neq." + hostile},
                          {"order", "id.asc"},
                          {"limit", "200"}};
  EXPECT_EQ(target.path, "/rest/v1/tasks");
  EXPECT_EQ(target.query, expected);
}

TEST(PathSegmentTest, EachSegmentIsEncodedAndDotSegmentsAreRefused) {
  const std::pair<std::string, std::string> encoded[] = {
      {"informe final #2?.pdf", "informe%20final%20%232%3F.pdf"},
      {"a/b", "a%2Fb"},
      {"señal", "se%C3%B1al"},
      {"..a", "..a"},
      {"%2E%2E", "%252E%252E"},
  };
  for (const auto& [text, segment] : encoded) EXPECT_EQ(encodedPathSegment(text), segment) << text;

  for (const std::string text : {"", ".", ".."}) {
    SCOPED_TRACE("\"" + text + "\"");
    try {
      encodedPathSegment(text);
      ADD_FAILURE() << "accepted";
    } catch (const core::HttpError& error) {
      EXPECT_EQ(error.kind(), core::HttpErrorKind::invalidRequest);
    }
    EXPECT_THROW(RestQuery(text).path(), core::HttpError);
  }
}

}  // namespace
}  // namespace quorvel::store
