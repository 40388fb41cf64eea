// The stand-in under hostile input from a signed-in user: bodies built to exhaust the stack,
// writes outside the columns or firms a role allows, probes for other firms' ids, and tokens of
// sessions that have ended.
#include "standin/database.h"
#include "standin_fixture.h"

namespace quorvel::standin::testing {
namespace {

using nlohmann::json;

const std::string kMartin(demo::firmMartin);  // the demo user is OWNER
const std::string kOrtega(demo::firmOrtega);  // the demo user is VIEWER
const std::string kCosta(demo::firmCosta);    // the demo user is not a member

class Hostile : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    token_ = passwordGrant()["access_token"];
    ASSERT_FALSE(token_.empty());
  }

  httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& token) {
    auto headers = backendHeaders(token);
    headers.emplace("Prefer", "return=representation");
    auto c = client();
    if (method == "POST") return c->Post(path, headers, body, "application/json");
    if (method == "PATCH") return c->Patch(path, headers, body, "application/json");
    return c->Get(path, headers);
  }
  httplib::Result send(const std::string& method, const std::string& path, const json& body) {
    return send(method, path, body.dump(), token_);
  }

  json firstRow(const std::string& path) {
    auto res = send("GET", path, "", token_);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    auto rows = bodyOf(res);
    EXPECT_TRUE(rows.is_array() && !rows.empty()) << path;
    return rows.is_array() && !rows.empty() ? rows[0] : json();
  }

  std::int64_t dbCount(const std::string& sql, const std::vector<SqlValue>& params = {}) {
    auto db = Database::open(dataDir_ / "standin.sqlite3");
    return integer(db->queryOne(sql, params)->at(0));
  }

  // The server still answers an ordinary read.
  void expectServing() {
    auto res = send("GET", "/rest/v1/firms?select=id", "", token_);
    ASSERT_TRUE(res) << "the server stopped answering";
    EXPECT_EQ(res->status, 200);
  }

  std::string token_;
};

std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST_F(Hostile, DeeplyNestedBodiesAreRefusedAndTheServerKeepsServing) {
  const std::string deep = nested(100000);
  const std::string task = R"({"firm_id":")" + kMartin + R"(","title":)";
  auto notice = firstRow("/rest/v1/notifications?select=id&firm_id=eq." + kMartin + "&limit=1");
  ASSERT_TRUE(notice.contains("id"));
  struct Case {
    std::string method, path, body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/rest/v1/tasks?select=id", task + deep + "}", 400},
      {"POST", "/rest/v1/tasks?select=id", "[" + task + deep + "}]", 400},
      {"PATCH", "/rest/v1/notifications?id=eq." + notice["id"].get<std::string>(),
       R"({"read_at":)" + deep + "}", 400},
      {"POST", "/auth/v1/token?grant_type=password", R"({"email":)" + deep + "}", 400},
      {"POST", "/api/native/ai/draft", R"({"firmId":)" + deep + "}", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = send(c.method, c.path, c.body, token_);
    ASSERT_TRUE(res) << "the server stopped answering";
    EXPECT_EQ(res->status, c.status) << res->body.substr(0, 200);
    EXPECT_LT(res->body.size(), 1000u);
  }
  // A value within the nesting limit is refused as a column value without being echoed.
  auto res =
      send("POST", "/rest/v1/tasks?select=id", task + nested(200, R"("secreto")") + "}", token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(bodyOf(res)["code"], "22P02");
  EXPECT_EQ(res->body.find("secreto"), std::string::npos) << res->body;
  expectServing();
}

TEST_F(Hostile, MembersChangeOnlyTheReadMarkOfANoticeAndNoRowChangesItsKeyOrFirm) {
  const std::string viewerNotice =
      firstRow("/rest/v1/notifications?select=id&user_id=is.null&read_at=is.null&firm_id=eq." +
               kOrtega + "&limit=1")["id"];
  const std::string ownNotice =
      firstRow("/rest/v1/notifications?select=id&firm_id=eq." + kMartin + "&limit=1")["id"];
  const std::string task =
      firstRow("/rest/v1/tasks?select=id&firm_id=eq." + kMartin + "&limit=1")["id"];
  struct Case {
    std::string path;
    json body;
    int status;
  };
  const std::string viewer = "/rest/v1/notifications?id=eq." + viewerNotice;
  const std::string owner = "/rest/v1/notifications?id=eq." + ownNotice;
  const std::string ownTask = "/rest/v1/tasks?id=eq." + task;
  const Case cases[] = {
      {viewer, {{"title", "Cambiado"}}, 403},
      {viewer, {{"href", "https://ataque.example/"}}, 403},
      {viewer, {{"firm_id", kMartin}}, 403},
      {viewer, {{"id", "00000000-0000-4000-8000-000000000001"}}, 403},
      {viewer, {{"read_at", "2025-03-03T11:06:40Z"}, {"title", "Cambiado"}}, 403},
      {owner, {{"user_id", std::string(demo::userAna)}}, 403},
      {ownTask, {{"firm_id", kOrtega}}, 403},
      {ownTask, {{"id", "00000000-0000-4000-8000-000000000002"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    auto res = send("PATCH", c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(bodyOf(res)["code"], "42501") << res->body;
  }
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM notifications WHERE title = 'Cambiado' OR "
                    "href LIKE '%ataque%'"),
            0);
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM notifications WHERE id = ? AND read_at IS NULL AND "
                    "firm_id = ?",
                    {viewerNotice, kOrtega}),
            1);
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks WHERE id = ? AND firm_id = ?", {task, kMartin}), 1);

  // What the client does is still allowed, for a viewer too.
  auto marked = send("PATCH", viewer + "&select=read_at", {{"read_at", "2025-03-03T11:06:40Z"}});
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->status, 200) << marked->body;
  EXPECT_EQ(bodyOf(marked), json::array({{{"read_at", "2025-03-03T11:06:40+00:00"}}}));
}

TEST_F(Hostile, AnotherFirmsRowAnswersAsIfItDidNotExist) {
  auto db = Database::open(dataDir_ / "standin.sqlite3");
  auto costaMatter = db->queryOne("SELECT id FROM matters WHERE firm_id = ?", {kCosta});
  auto costaDocument = db->queryOne("SELECT id FROM documents WHERE firm_id = ?", {kCosta});
  ASSERT_TRUE(costaMatter && costaDocument);
  const std::string foreign = text((*costaMatter)[0]);
  const std::string random = "00000000-0000-4000-8000-000000000000";
  auto insertWith = [&](const std::string& matter) {
    return send("POST", "/rest/v1/tasks?select=id",
                {{"firm_id", kMartin}, {"title", "Sonda"}, {"matter_id", matter}});
  };
  auto probe = insertWith(foreign);
  auto missing = insertWith(random);
  ASSERT_TRUE(probe && missing);
  EXPECT_EQ(probe->status, 409) << probe->body;
  EXPECT_EQ(probe->status, missing->status);
  EXPECT_EQ(bodyOf(probe)["code"], bodyOf(missing)["code"]);
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks WHERE title = 'Sonda'"), 0);

  // The same through an update, and for a firm id itself.
  const std::string task =
      firstRow("/rest/v1/tasks?select=id&firm_id=eq." + kMartin + "&limit=1")["id"];
  auto moved = send("PATCH", "/rest/v1/tasks?id=eq." + task, {{"matter_id", foreign}});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 409) << moved->body;
  auto otherFirm = send("POST", "/rest/v1/tasks?select=id", {{"firm_id", kCosta}, {"title", "x"}});
  auto noFirm = send("POST", "/rest/v1/tasks?select=id", {{"firm_id", random}, {"title", "x"}});
  ASSERT_TRUE(otherFirm && noFirm);
  EXPECT_EQ(otherFirm->status, noFirm->status) << otherFirm->body << noFirm->body;
  EXPECT_EQ(bodyOf(otherFirm)["code"], bodyOf(noFirm)["code"]);

  // A firm the user reads (as a viewer) is referenced as usual.
  const std::string ortegaMatter =
      firstRow("/rest/v1/matters?select=id&firm_id=eq." + kOrtega + "&limit=1")["id"];
  auto readable = insertWith(ortegaMatter);
  ASSERT_TRUE(readable);
  EXPECT_EQ(readable->status, 201) << readable->body;
}

TEST_F(Hostile, TokensOfEndedSessionsNoLongerRead) {
  auto document =
      firstRow("/rest/v1/document_versions?select=storage_path&firm_id=eq." + kMartin + "&limit=1");
  const std::string object =
      "/storage/v1/object/legal-documents/" + document.value("storage_path", std::string("x"));
  auto reads = [&](const std::string& token) {
    auto rows = send("GET", "/rest/v1/tasks?select=id&limit=1", "", token);
    auto file = client()->Get(object, backendHeaders(token));
    return std::pair{rows ? rows->status : -1, file ? file->status : -1};
  };
  ASSERT_EQ(reads(token_), std::pair(200, 200));

  // Signed out.
  auto out = send("POST", "/auth/v1/logout", "{}", token_);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->status, 204) << out->body;
  auto [rows, file] = reads(token_);
  EXPECT_EQ(rows, 401);
  EXPECT_EQ(file, 400);

  // Revoked because a used refresh token came back.
  auto first = passwordGrant();
  auto refreshed = postJson("/auth/v1/token?grant_type=refresh_token",
                            {{"refresh_token", first["refresh_token"]}});
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 200);
  const std::string current = bodyOf(refreshed)["access_token"];
  ASSERT_EQ(reads(current), std::pair(200, 200));
  auto replay = postJson("/auth/v1/token?grant_type=refresh_token",
                         {{"refresh_token", first["refresh_token"]}});
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 400);
  EXPECT_EQ(reads(current), std::pair(401, 400));
  auto user = client()->Get("/auth/v1/user", backendHeaders(current));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 403);
}

}  // namespace
}  // namespace quorvel::standin::testing
