#include <map>

#include "standin/database.h"
#include "standin_fixture.h"

namespace quorvel::standin::testing {
namespace {

using nlohmann::json;

const std::string kMartin(demo::firmMartin);
const std::string kOrtega(demo::firmOrtega);
const std::string kCosta(demo::firmCosta);
// Accept value that asks for a single object instead of an array; the tests pair it with the 406
// PGRST116 answer for zero or several rows.
constexpr const char* kObject = "application/vnd.pgrst.object+json";

// Upper-cases ASCII letters so tests can show that filters and bodies accept upper-case UUIDs. The
// cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Rest : public StandinTest {
 protected:
  // token_ is empty if the sign-in failed, and every later request then runs without a bearer
  // token.
  void SetUp() override {
    StandinTest::SetUp();
    token_ = passwordGrant()["access_token"];
  }

  // httplib::Headers is a multimap, so extra adds to the backend headers and does not replace any
  // of them.
  httplib::Result get(const std::string& path, const std::string& token,
                      httplib::Headers extra = {}) {
    auto headers = backendHeaders(token);
    headers.insert(extra.begin(), extra.end());
    return client()->Get(path, headers);
  }
  httplib::Result get(const std::string& path) { return get(path, token_); }

  // On a missing response or a status other than 200 the test is marked failed. A missing response
  // yields an empty json; otherwise the parsed body is returned, which is discarded (not thrown)
  // if it is not valid JSON.
  json rows(const std::string& path, const std::string& token) {
    auto res = get(path, token);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return bodyOf(res);
  }
  json rows(const std::string& path) { return rows(path, token_); }

  // An empty token means token_, so this helper cannot send a request without a bearer token.
  // representation asks for the written rows back, and object asks for exactly one of them.
  // Turning both off gives the minimal 204 or 201 answers.
  httplib::Result write(const std::string& method, const std::string& path, const json& body,
                        bool representation = true, bool object = true,
                        const std::string& token = "") {
    auto headers = backendHeaders(token.empty() ? token_ : token);
    if (representation) headers.emplace("Prefer", "return=representation");
    if (object) headers.emplace("Accept", kObject);
    auto c = client();
    // Any method other than "POST" is sent as PATCH.
    return method == "POST" ? c->Post(path, headers, body.dump(), "application/json")
                            : c->Patch(path, headers, body.dump(), "application/json");
  }

  // Checks the error body's shape: code and message are checked directly, and details and hint
  // must be present even when they are null.
  static void expectError(const httplib::Result& res, int status, const std::string& code) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << res->body;
    auto body = bodyOf(res);
    EXPECT_EQ(body["code"], code) << res->body;
    EXPECT_TRUE(body["message"].is_string());
    EXPECT_TRUE(body.contains("details") && body.contains("hint"));
  }

  // Opens the test's database file on each call and returns the first column of the single row, so
  // sql must be an aggregate or a one-row query.
  std::int64_t dbCount(const std::string& sql, const std::vector<SqlValue>& params = {}) {
    auto db = Database::open(dataDir_ / "standin.sqlite3");
    return integer(db->queryOne(sql, params)->at(0));
  }

  std::string token_;
};

TEST_F(Rest, MembershipsEmbedTheirFirms) {
  // The user id is upper-cased in the filter, yet the rows still match, so the comparison ignores
  // case.
  auto list = rows("/rest/v1/memberships?select=id,firm_id,role,firms(id,name)&user_id=eq." +
                   upper(std::string(demo::userDemo)) + "&status=eq.ACTIVE&removed_at=is.null");
  ASSERT_EQ(list.size(), 2u);
  std::map<std::string, std::string> roles;
  for (const auto& m : list) {
    // Four keys per row: the three selected columns plus the embedded firms object, which holds
    // only id and name.
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m["firms"]["id"], m["firm_id"]);
    EXPECT_EQ(m["firms"].size(), 2u);
    roles[m["firms"]["name"]] = m["role"];
  }
  EXPECT_EQ(roles["Martín & Asociados Abogados"], "OWNER");
  EXPECT_EQ(roles["Bufete Ortega Legal"], "VIEWER");

  // With select=* and firms(*), the embedded firm carries all its columns, such as created_at, and
  // the row includes nullable columns like removed_at.
  auto all = rows("/rest/v1/memberships?select=*,firms(*)&firm_id=eq." + kMartin);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["firms"]["name"], "Martín & Asociados Abogados");
  EXPECT_TRUE(all[0]["firms"].contains("created_at"));
  EXPECT_TRUE(all[0]["removed_at"].is_null());
}

TEST_F(Rest, RecordPagesFollowTheIdsInAscendingOrder) {
  const std::string base =
      "/rest/v1/tasks?select=*&firm_id=eq." + upper(kMartin) + "&order=id.asc&limit=200";
  auto first = rows(base);
  ASSERT_EQ(first.size(), 200u);
  std::string previous;
  for (const auto& row : first) {
    EXPECT_EQ(row["firm_id"], kMartin);
    // String comparison of ids; previous starts empty, so the first row always passes.
    EXPECT_GT(row["id"].get<std::string>(), previous);
    previous = row["id"];
  }
  // Keyset paging: the next page starts after the last id seen, sent upper-case. The two pages
  // together must cover every task of the firm in the database.
  auto second = rows(base + "&id=gt." + upper(previous));
  EXPECT_EQ(
      first.size() + second.size(),
      static_cast<std::size_t>(dbCount("SELECT COUNT(*) FROM tasks WHERE firm_id = ?", {kMartin})));
  EXPECT_GT(second.front()["id"].get<std::string>(), previous);
  // A third page after the second's last id is empty, so two pages reach the end.
  EXPECT_TRUE(rows(base + "&id=gt." + second.back()["id"].get<std::string>()).empty());
}

TEST_F(Rest, TableFiltersNarrowTheRows) {
  struct Case {
    std::string table;
    std::string filter;
    std::function<bool(const json&)> holds;
    std::string excludedSql;  // rows of the firm the filter must leave out
  };
  // Each case pairs a filter with a predicate each returned row must meet, and SQL counting the
  // firm's rows the filter must drop.
  const Case cases[] = {
      {"clients", "archived_at=is.null", [](const json& r) { return r["archived_at"].is_null(); },
       "SELECT COUNT(*) FROM clients WHERE firm_id = ? AND archived_at IS NOT NULL"},
      {"templates", "active=eq.true", [](const json& r) { return r["active"] == true; },
       "SELECT COUNT(*) FROM templates WHERE firm_id = ? AND active = 0"},
      {"matters", "status=neq.ARCHIVED", [](const json& r) { return r["status"] != "ARCHIVED"; },
       "SELECT COUNT(*) FROM matters WHERE firm_id = ? AND status = 'ARCHIVED'"},
      {"deadlines", "due_on=gte.2025-03-03",
       [](const json& r) { return r["due_on"] >= "2025-03-03"; },
       "SELECT COUNT(*) FROM deadlines WHERE firm_id = ? AND due_on < '2025-03-03'"},
      {"events", "starts_at=lt.2025-03-10T00:00:00Z",
       [](const json& r) { return r["starts_at"] < "2025-03-10"; },
       "SELECT COUNT(*) FROM events WHERE firm_id = ? AND starts_at >= '2025-03-10'"},
      {"document_versions", "version=gt.1", [](const json& r) { return r["version"] > 1; },
       "SELECT COUNT(*) FROM document_versions WHERE firm_id = ? AND version <= 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + "?" + c.filter);
    auto all = rows("/rest/v1/" + c.table + "?select=*&firm_id=eq." + kMartin);
    auto some = rows("/rest/v1/" + c.table + "?select=*&firm_id=eq." + kMartin + "&" + c.filter);
    // An empty result would make the predicate loop pass vacuously.
    ASSERT_FALSE(some.empty());
    for (const auto& r : some) EXPECT_TRUE(c.holds(r)) << r.dump();
    auto excluded = dbCount(c.excludedSql, {kMartin});
    // Requiring excluded rows proves the filter removes something and is not ignored.
    EXPECT_GT(excluded, 0);
    // Checks that every dropped row is one the SQL counts, and none beyond. Safe as unsigned
    // because some is a subset of all.
    EXPECT_EQ(static_cast<std::int64_t>(all.size() - some.size()), excluded);
  }
  // The newest stored version of a document.
  auto versions =
      rows("/rest/v1/document_versions?select=*&firm_id=eq." + kMartin + "&version=gt.2&limit=1");
  // version=gt.2 picks a document with a version 3 or later, so ordering by version descending has
  // rows to choose between.
  ASSERT_EQ(versions.size(), 1u);
  std::string document = versions[0]["document_id"];
  auto latest = rows("/rest/v1/document_versions?select=*&firm_id=eq." + kMartin +
                     "&document_id=eq." + document + "&order=version.desc&limit=1");
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(
      latest[0]["version"].get<int>(),
      dbCount("SELECT MAX(version) FROM document_versions WHERE document_id = ?", {document}));
  EXPECT_TRUE(latest[0]["size_bytes"].is_number_integer());
}

TEST_F(Rest, RowsReachOnlyTheCallersFirmsAndNotices) {
  // A second user's token, used to check that firm visibility follows each caller's memberships.
  auto ana = passwordGrant(demo::anaEmail)["access_token"].get<std::string>();
  struct Case {
    std::string token;
    std::string firm;
    bool visible;
  };
  // The public key sent as a bearer token acts like an anonymous caller. Both see no rows instead
  // of getting an error, since rows expects 200.
  const Case cases[] = {
      {token_, kMartin, true},
      {token_, kOrtega, true},
      {token_, kCosta, false},  // removed
      {ana, kCosta, true},
      {ana, kMartin, false},
      {"", kMartin, false},  // anonymous
      {"standin-public-key", kMartin, false},
  };
  for (const auto& c : cases) {
    for (const char* table : {"tasks", "notifications", "document_versions"}) {
      SCOPED_TRACE(std::string(table) + " " + c.firm + " " + c.token.substr(0, 12));
      auto list =
          rows(std::string("/rest/v1/") + table + "?select=id&firm_id=eq." + c.firm, c.token);
      // Visibility is judged only by whether any row comes back for that firm.
      EXPECT_EQ(!list.empty(), c.visible);
    }
  }
  // The demo user sees only its two current firms; the firm it was removed from is absent.
  EXPECT_EQ(rows("/rest/v1/firms?select=id,name").size(), 2u);
  // Notices addressed to someone else stay hidden even inside the user's firm.
  auto notices = rows("/rest/v1/notifications?select=user_id&firm_id=eq." + kMartin);
  ASSERT_FALSE(notices.empty());
  for (const auto& n : notices) {
    EXPECT_TRUE(n["user_id"].is_null() || n["user_id"] == demo::userDemo) << n.dump();
  }
  EXPECT_GT(dbCount("SELECT COUNT(*) FROM notifications WHERE firm_id = ? AND user_id = ?",
                    {kMartin, std::string(demo::userAna)}),
            0);
}

TEST_F(Rest, RefusedReadsUsePostgrestErrorShapes) {
  // Copied before the clock moves, for the expiry case below.
  auto expired = token_;
  struct Case {
    std::string path;
    std::string token;
    int status;
    std::string code;
  };
  // Unknown tables, unknown columns, bad operators, malformed values or select syntax, embeds with
  // no relation, bad order or limit, and an unparsable token each map to one status and code.
  const Case cases[] = {
      {"/rest/v1/invoices?select=*", token_, 404, "PGRST205"},
      {"/rest/v1/auth_users?select=*", token_, 404, "PGRST205"},
      {"/rest/v1/tasks?select=*&colour=eq.red", token_, 400, "42703"},
      {"/rest/v1/tasks?select=id,colour", token_, 400, "42703"},
      {"/rest/v1/tasks?select=id&status=like.DONE", token_, 400, "PGRST100"},
      {"/rest/v1/tasks?select=id&status=DONE", token_, 400, "PGRST100"},
      {"/rest/v1/tasks?select=id&firm_id=eq.not-a-uuid", token_, 400, "22P02"},
      {"/rest/v1/tasks?select=id&due_on=eq.2025-02-30", token_, 400, "22007"},
      {"/rest/v1/templates?select=id&active=eq.maybe", token_, 400, "22P02"},
      {"/rest/v1/tasks?select=id,(", token_, 400, "PGRST100"},
      {"/rest/v1/tasks?select=id,clients(*)", token_, 400, "PGRST200"},
      {"/rest/v1/memberships?select=*,auth_users(*)", token_, 400, "PGRST200"},
      {"/rest/v1/tasks?select=id&order=id.sideways", token_, 400, "PGRST100"},
      {"/rest/v1/tasks?select=id&limit=-1", token_, 400, "PGRST100"},
      {"/rest/v1/tasks?select=id", "not.a.jwt", 401, "PGRST301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    expectError(get(c.path, c.token), c.status, c.code);
  }
  // Moving the clock an hour ahead makes the saved token expired, which gives a different 401 code
  // from a malformed one.
  advance(3600);
  auto res = get("/rest/v1/tasks?select=id", expired);
  expectError(res, 401, "PGRST303");
  EXPECT_NE(res->get_header_value("WWW-Authenticate").find("invalid_token"), std::string::npos);
  // Sent with no headers at all, not even the apikey, so backendHeaders is bypassed.
  auto keyless = client()->Get("/rest/v1/tasks?select=id");
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->status, 401);
}

TEST_F(Rest, SingleObjectAnswersNeedExactlyOneRow) {
  // Takes any task of the firm as the single row to fetch.
  auto one = rows("/rest/v1/tasks?select=id&firm_id=eq." + kMartin + "&limit=1")[0]["id"];
  auto res = get("/rest/v1/tasks?select=id,title&id=eq." + one.get<std::string>(), token_,
                 {{"Accept", kObject}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Object answers carry their own content type, with a charset, not JSON's.
  EXPECT_EQ(res->get_header_value("Content-Type"),
            "application/vnd.pgrst.object+json; charset=utf-8");
  EXPECT_EQ(bodyOf(res)["id"], one);
  // Zero rows and two rows both fail the single-object rule. The details text gives the count, for
  // example "The result contains 2 rows".
  for (const auto& [query, count] :
       {std::pair<std::string, int>{"id=eq.00000000-0000-4000-8000-000000000000", 0},
        std::pair<std::string, int>{"firm_id=eq." + kMartin + "&limit=2", 2}}) {
    auto many = get("/rest/v1/tasks?select=id&" + query, token_, {{"Accept", kObject}});
    expectError(many, 406, "PGRST116");
    EXPECT_EQ(bodyOf(many)["details"], "The result contains " + std::to_string(count) + " rows");
  }
}

TEST_F(Rest, UpdatesChangeOnlyWritableRowsOfTheCallersFirms) {
  // Needs an unread notice addressed to the demo user, so the update below changes read_at.
  auto notice =
      rows("/rest/v1/notifications?select=id&firm_id=eq." + kMartin +
           "&read_at=is.null&user_id=eq." + std::string(demo::userDemo) + "&limit=1")[0]["id"]
          .get<std::string>();
  // Both ids are upper-cased, but the returned id must equal the lower form read earlier.
  auto res = write("PATCH",
                   "/rest/v1/notifications?id=eq." + upper(notice) + "&firm_id=eq." +
                       upper(kMartin) + "&select=id",
                   {{"read_at", "2025-03-03T11:06:40Z"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(bodyOf(res), json({{"id", notice}}));
  // A timestamp sent with a Z suffix is stored and returned with an explicit +00:00 offset.
  EXPECT_EQ(rows("/rest/v1/notifications?select=read_at&id=eq." + notice)[0]["read_at"],
            "2025-03-03T11:06:40+00:00");

  // A viewer cannot change a task; the single-row request then fails and nothing changes.
  auto task = rows("/rest/v1/tasks?select=id,status&firm_id=eq." + kOrtega + "&limit=1")[0];
  // The user is only a viewer in kOrtega, so the update matches no writable row. Under the object
  // Accept that is zero rows, hence 406, and the status must be unchanged.
  auto refused = write("PATCH",
                       "/rest/v1/tasks?id=eq." + task["id"].get<std::string>() + "&firm_id=eq." +
                           kOrtega + "&select=id",
                       {{"status", "DONE"}});
  expectError(refused, 406, "PGRST116");
  EXPECT_EQ(
      rows("/rest/v1/tasks?select=status&id=eq." + task["id"].get<std::string>())[0]["status"],
      task["status"]);
  // A notice of a firm the user left is out of reach too.
  auto foreign = dbCount("SELECT COUNT(*) FROM notifications WHERE firm_id = ?", {kCosta});
  // Notices exist in kCosta, so the refused update below is not a no-op on an empty firm.
  EXPECT_GT(foreign, 0);
  expectError(write("PATCH", "/rest/v1/notifications?firm_id=eq." + kCosta + "&select=id",
                    {{"read_at", "2025-03-04T08:00:00.250+01:00"}}),
              406, "PGRST116");
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM notifications WHERE read_at LIKE '2025-03-04%'"), 0);

  // A single-row update that matches several rows is undone.
  auto before =
      dbCount("SELECT COUNT(*) FROM tasks WHERE firm_id = ? AND status = 'DONE'", {kMartin});
  // The filter matches every task of the firm. The 406 answer must leave the count of DONE tasks
  // as it was, so the change was rolled back.
  expectError(
      write("PATCH", "/rest/v1/tasks?firm_id=eq." + kMartin + "&select=id", {{"status", "DONE"}}),
      406, "PGRST116");
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks WHERE firm_id = ? AND status = 'DONE'", {kMartin}),
            before);

  // Without a representation the answer is empty.
  auto mine = rows("/rest/v1/tasks?select=id&firm_id=eq." + kMartin + "&limit=1")[0]["id"]
                  .get<std::string>();
  // With neither header the update answers 204 with no body.
  auto minimal = write("PATCH", "/rest/v1/tasks?id=eq." + mine, {{"status", "DONE"}}, false, false);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->status, 204);
  auto updated = rows("/rest/v1/tasks?select=status,updated_at&id=eq." + mine)[0];
  EXPECT_EQ(updated["status"], "DONE");
  // updated_at is set from the fake clock, which has not moved in this test.
  EXPECT_EQ(updated["updated_at"], "2025-03-03T11:06:40+00:00");
}

TEST_F(Rest, InsertsCreateRowsWithDefaultsForWriters) {
  auto res = write("POST", "/rest/v1/tasks?select=id",
                   {{"firm_id", upper(kMartin)}, {"title", "Revisar la demanda recibida"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
  auto id = bodyOf(res)["id"].get<std::string>();
  ASSERT_TRUE(canonicalUuid(id));
  auto row = rows("/rest/v1/tasks?select=*&id=eq." + id)[0];
  EXPECT_EQ(row["firm_id"], kMartin);
  EXPECT_EQ(row["status"], "TODO");
  EXPECT_EQ(row["created_by"], demo::userDemo);
  EXPECT_EQ(row["created_at"], "2025-03-03T11:06:40+00:00");
  EXPECT_TRUE(row["due_on"].is_null());
  EXPECT_TRUE(row["matter_id"].is_null());

  auto matter = rows("/rest/v1/matters?select=id&firm_id=eq." + kMartin + "&limit=1")[0]["id"];
  auto full = write("POST", "/rest/v1/tasks?select=id,due_on,matter_id",
                    {{"firm_id", kMartin},
                     {"title", "Preparar vista"},
                     {"due_on", "2025-03-20"},
                     {"matter_id", upper(matter.get<std::string>())}});
  ASSERT_EQ(full->status, 201) << full->body;
  EXPECT_EQ(bodyOf(full)["due_on"], "2025-03-20");
  EXPECT_EQ(bodyOf(full)["matter_id"], matter);
  // A minimal insert still answers 201, but with an empty body.
  auto minimal = write("POST", "/rest/v1/tasks", {{"firm_id", kMartin}, {"title", "Sin respuesta"}},
                       false, false);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->status, 201);
  EXPECT_TRUE(minimal->body.empty());
}

TEST_F(Rest, RefusedWritesUsePostgrestErrorShapesAndChangeNothing) {
  auto tasks = dbCount("SELECT COUNT(*) FROM tasks");
  const std::string task = "/rest/v1/tasks?select=id";
  auto existing = rows("/rest/v1/tasks?select=id&firm_id=eq." + kMartin + "&limit=1")[0]["id"];
  struct Case {
    std::string method;
    std::string path;
    json body;
    int status;
    std::string code;
    std::string token = "";
  };
  // Each case uses the fixture's token unless one is given. Covers missing permission, missing
  // required values, bad values, unknown columns, broken references, duplicate ids, non-object and
  // empty bodies, multi-row inserts under the object Accept, and tables the caller may not write.
  const Case cases[] = {
      {"POST", task, {{"firm_id", kOrtega}, {"title", "x"}}, 403, "42501"},  // viewer
      {"POST", task, {{"firm_id", kCosta}, {"title", "x"}}, 403, "42501"},   // not a member
      {"POST", task, {{"firm_id", kMartin}}, 400, "23502"},
      {"POST", task, {{"firm_id", kMartin}, {"title", nullptr}}, 400, "23502"},
      {"POST", task, {{"firm_id", kMartin}, {"title", "x"}, {"due_on", "mañana"}}, 400, "22007"},
      {"POST", task, {{"firm_id", kMartin}, {"title", "x"}, {"colour", "red"}}, 400, "PGRST204"},
      {"POST",
       task,
       {{"firm_id", kMartin},
        {"title", "x"},
        {"matter_id", "00000000-0000-4000-8000-000000000000"}},
       409,
       "23503"},
      {"POST", task, {{"id", existing}, {"firm_id", kMartin}, {"title", "x"}}, 409, "23505"},
      {"POST", task, "not an object", 400, "PGRST102"},
      {"POST", task,
       json::array(
           {{{"firm_id", kMartin}, {"title", "a"}}, {{"firm_id", kMartin}, {"title", "b"}}}),
       406, "PGRST116"},
      {"POST", "/rest/v1/firms?select=id", {{"name", "Nuevo"}}, 403, "42501"},
      {"POST", "/rest/v1/document_versions?select=id", {{"firm_id", kMartin}}, 403, "42501"},
      {"POST", task, {{"firm_id", kMartin}, {"title", "x"}}, 401, "42501", "standin-public-key"},
      {"PATCH",
       "/rest/v1/tasks?id=eq." + existing.get<std::string>(),
       {{"firm_id", kCosta}},
       403,
       "42501"},
      {"PATCH",
       "/rest/v1/tasks?id=eq." + existing.get<std::string>(),
       {{"colour", "red"}},
       400,
       "PGRST204"},
      {"PATCH", "/rest/v1/tasks?id=eq." + existing.get<std::string>(), json::object(), 400,
       "PGRST102"},
      {"PATCH", "/rest/v1/firms?id=eq." + kMartin, {{"name", "Otro"}}, 403, "42501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
    expectError(write(c.method, c.path, c.body, true, true, c.token), c.status, c.code);
  }
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks"), tasks);
  // All of kCosta's tasks were created by the other user, so no refused request slipped a task
  // into that firm.
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks WHERE firm_id = ?", {kCosta}),
            dbCount("SELECT COUNT(*) FROM tasks WHERE firm_id = ? AND created_by = ?",
                    {kCosta, std::string(demo::userAna)}));
}

// Every reference a writer may set must stay within the written row's own firm, even when the
// caller can read the other firm's row (a viewer there); a row it cannot read answers as missing.
TEST_F(Rest, ReferencesStayWithinTheRowsOwnFirm) {
  // Id of the first row a table shows for a firm through the API. It throws if there is none,
  // since indexing json that is not an object throws.
  auto first = [this](const std::string& table, const std::string& firm) {
    return rows("/rest/v1/" + table + "?select=id&firm_id=eq." + firm + "&limit=1")[0]["id"]
        .get<std::string>();
  };
  // Targets in the writer's own firm (kMartin) and in one where the caller is only a viewer
  // (kOrtega), per referenced table.
  const std::map<std::string, std::map<std::string, std::string>> targets = {
      {"clients", {{kMartin, first("clients", kMartin)}, {kOrtega, first("clients", kOrtega)}}},
      {"matters", {{kMartin, first("matters", kMartin)}, {kOrtega, first("matters", kOrtega)}}},
  };
  // Read straight from the database because the caller no longer belongs to kCosta, so the API
  // would not show this matter.
  const std::string costaMatter =
      std::get<std::string>(Database::open(dataDir_ / "standin.sqlite3")
                                ->queryOne("SELECT id FROM matters WHERE firm_id = ?", {kCosta})
                                ->at(0));
  struct Reference {
    std::string table;
    std::string column;
    std::string target;
    json required;
  };
  const Reference columns[] = {
      {"matters", "client_id", "clients", {{"title", "Asunto"}}},
      {"tasks", "matter_id", "matters", {{"title", "Tarea"}}},
      {"deadlines", "matter_id", "matters", {{"title", "Plazo"}, {"due_on", "2025-03-20"}}},
      {"events",
       "matter_id",
       "matters",
       {{"title", "Vista"}, {"starts_at", "2025-03-20T10:00:00Z"}}},
      {"documents", "matter_id", "matters", {{"title", "Escrito"}}},
      {"documents", "client_id", "clients", {{"title", "Escrito"}}},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.table + "." + c.column);
    const auto& same = targets.at(c.target).at(kMartin);
    const auto& other = targets.at(c.target).at(kOrtega);
    const std::string path = "/rest/v1/" + c.table + "?select=id," + c.column;
    // Each body is the table's required fields plus firm_id kMartin and the reference under test.
    auto body = [&](const std::string& reference) {
      json b = c.required;
      b["firm_id"] = kMartin;
      b[c.column] = reference;
      return b;
    };
    const auto count = dbCount("SELECT COUNT(*) FROM " + c.table);

    // A readable row of another firm is refused as a foreign-key violation. The details name the
    // composite key (firm_id plus the column), so the reference is checked together with the row's
    // firm.
    auto refusedInsert = write("POST", path, body(other));
    expectError(refusedInsert, 409, "23503");
    ASSERT_TRUE(refusedInsert);
    EXPECT_EQ(bodyOf(refusedInsert)["details"], "Key (firm_id, " + c.column + ")=(" + kMartin +
                                                    ", " + other + ") is not present in table \"" +
                                                    c.target + "\".");
    // Only matters has a row the caller cannot read at all; it must give the same 409 as a
    // readable foreign row.
    if (c.target == "matters") {
      // Out of reach altogether: answered as a missing row, as before.
      expectError(write("POST", path, body(costaMatter)), 409, "23503");
    }
    expectError(write("POST", path, body("00000000-0000-4000-8000-000000000000")), 409, "23503");
    EXPECT_EQ(dbCount("SELECT COUNT(*) FROM " + c.table), count);

    // A reference inside the row's own firm is accepted and returned as sent.
    auto created = write("POST", path, body(same));
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const auto id = bodyOf(created)["id"].get<std::string>();
    EXPECT_EQ(bodyOf(created)[c.column], same);

    // An existing row of the firm cannot be pointed at the other firm's row either.
    const std::string one = "/rest/v1/" + c.table + "?id=eq." + id + "&select=id," + c.column;
    // The same firm check applies to updates; the stored reference must stay unchanged.
    expectError(write("PATCH", one, {{c.column, other}}), 409, "23503");
    EXPECT_EQ(rows(one)[0][c.column], same);
    // Writing the same in-firm reference again succeeds, so the check does not refuse every update
    // of the column.
    auto kept = write("PATCH", one, {{c.column, same}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200) << kept->body;
  }
}

}  // namespace
}  // namespace quorvel::standin::testing
