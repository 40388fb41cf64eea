#include "standin_fixture.h"

namespace quorvel::standin::testing {
namespace {

using nlohmann::json;

class Storage : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    token_ = passwordGrant()["access_token"];
  }

  json versions(const std::string& firm, const std::string& token, const std::string& extra = "") {
    auto res = client()->Get("/rest/v1/document_versions?select=*&firm_id=eq." + firm + extra,
                             backendHeaders(token));
    return bodyOf(res);
  }

  httplib::Result download(const std::string& path, const std::string& token) {
    return client()->Get("/storage/v1/object/" + path, backendHeaders(token));
  }

  static void expectStorageError(const httplib::Result& res, const std::string& statusCode,
                                 const std::string& error) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);  // the storage API's legacy status, the real one in the body
    auto body = bodyOf(res);
    EXPECT_EQ(body["statusCode"], statusCode) << res->body;
    EXPECT_EQ(body["error"], error) << res->body;
  }

  std::string token_;
};

TEST_F(Storage, DownloadsEveryVersionOfTheUsersFirmsWithItsSizeAndType) {
  auto list = versions(std::string(demo::firmMartin), token_);
  ASSERT_GT(list.size(), 5u);
  bool pdf = false;
  for (const auto& v : list) {
    std::string path = v["storage_path"];
    auto res = download("legal-documents/" + path, token_);
    ASSERT_TRUE(res) << path;
    ASSERT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), v["mime_type"]);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(v["size_bytes"].get<long>()));
    EXPECT_EQ(res->body.size(), v["size_bytes"].get<std::size_t>());
    if (v["mime_type"] == "application/pdf") {
      pdf = true;
      EXPECT_TRUE(res->body.starts_with("%PDF-1.4"));
      EXPECT_NE(res->body.find("%%EOF"), std::string::npos);
    }
  }
  EXPECT_TRUE(pdf);
  // The authenticated form of the path serves the same object.
  std::string first = list[0]["storage_path"];
  auto same = download("authenticated/legal-documents/" + first, token_);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200);
}

TEST_F(Storage, ObjectsOutsideTheUsersFirmsAreNotFound) {
  auto ana = passwordGrant(demo::anaEmail)["access_token"].get<std::string>();
  std::string martin = versions(std::string(demo::firmMartin), token_)[0]["storage_path"];
  std::string costa = versions(std::string(demo::firmCosta), ana)[0]["storage_path"];
  auto expired = token_;
  struct Case {
    std::string path;
    std::string token;
    std::string statusCode;
    std::string error;
  };
  const Case cases[] = {
      {"legal-documents/" + martin, ana, "404", "not_found"},
      {"legal-documents/" + costa, token_, "404", "not_found"},  // membership removed
      {"legal-documents/" + martin, "", "404", "not_found"},
      {"legal-documents/" + martin, "standin-public-key", "404", "not_found"},
      {"legal-documents/" + martin + ".bak", token_, "404", "not_found"},
      {"legal-documents/../jwt-secret", token_, "404", "not_found"},
      {"legal-documents/..%2Fjwt-secret", token_, "404", "not_found"},
      {"other-bucket/" + martin, token_, "404", "Bucket not found"},
      {"legal-documents/" + martin, "a.b.c", "400", "InvalidJWT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.token.substr(0, 10));
    expectStorageError(download(c.path, c.token), c.statusCode, c.error);
  }
  EXPECT_EQ(download("legal-documents/" + costa, ana)->status, 200);
  advance(3600);
  expectStorageError(download("legal-documents/" + martin, expired), "400", "InvalidJWT");
  auto keyless = client()->Get("/storage/v1/object/legal-documents/" + martin,
                               {{"Authorization", "Bearer " + expired}});
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->status, 401);
}

TEST_F(Storage, OneStoredVersionIsLargerThanFiveMebibytes) {
  auto large = versions(std::string(demo::firmMartin), token_, "&size_bytes=gt.5242880");
  ASSERT_EQ(large.size(), 1u);
  auto res = download("legal-documents/" + large[0]["storage_path"].get<std::string>(), token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_GT(res->body.size(), 5'242'880u);
}

}  // namespace
}  // namespace quorvel::standin::testing
