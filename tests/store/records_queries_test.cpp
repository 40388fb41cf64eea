// The store's record queries, document download and task and notification writes against the
// stand-in server: what each request asks for, the store's own checks and their texts, the
// single-row rule and the document size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/http_client.h"
#include "standin_store_fixture.h"
#include "store/backend/backend_error.h"
#include "store/native_error.h"

namespace quorvel::store {
namespace {

namespace demo = standin::demo;
using Query = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kLimit = 5'242'880;
constexpr const char* kSingleObject = "application/vnd.pgrst.object+json";

class RecordsTest : public testing::StandinStoreTest {
 protected:
  void SetUp() override {
    StandinStoreTest::SetUp();
    signInDemo();
  }

  static std::string martin() { return std::string(demo::firmMartin); }

  standin::ReceivedRequest onlyRequest() {
    auto all = requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? standin::ReceivedRequest{} : all.front();
  }

  // Every row of a table of the selected firm, page after page.
  std::vector<LegalRecord> allRecords(const std::string& table) {
    std::vector<LegalRecord> rows;
    std::optional<core::Uuid> after;
    while (true) {
      auto page = run(store_->records(table, after, std::nullopt));
      rows.insert(rows.end(), page.begin(), page.end());
      if (page.size() < 200) return rows;
      after = page.back().id;
    }
  }

  std::optional<LegalRecord> findRecord(const std::string& table, const core::Uuid& id) {
    for (auto& row : allRecords(table)) {
      if (row.id == id) return row;
    }
    return std::nullopt;
  }

  void resetState() {
    store_->locked = false;
    store_->selectedFirm = firm(demo::firmMartin);
    server_->clearReceivedRequests();
    transport_->reset();
  }
};

bool ascendingIds(const std::vector<LegalRecord>& rows) {
  return std::is_sorted(rows.begin(), rows.end(),
                        [](const LegalRecord& a, const LegalRecord& b) { return a.id < b.id; });
}

const std::set<std::string> kArchiving = {"clients", "documents", "firm_contacts", "jurisprudence"};

TEST_F(RecordsTest, EachListedTableAsksForTheFirmsRowsWithItsOwnFilter) {
  const std::string token = accessToken();
  const std::pair<std::string, Query> cases[] = {
      {"clients", {{"archived_at", "is.null"}}},
      {"matters", {{"status", "neq.ARCHIVED"}}},
      {"firm_contacts", {{"archived_at", "is.null"}}},
      {"templates", {{"active", "eq.true"}}},
      {"tasks", {}},
      {"deadlines", {}},
      {"events", {}},
      {"documents", {{"archived_at", "is.null"}}},
      {"jurisprudence", {{"archived_at", "is.null"}}},
      {"notifications", {}},
  };
  for (const auto& [table, own] : cases) {
    SCOPED_TRACE(table);
    server_->clearReceivedRequests();
    auto rows = run(store_->records(table, std::nullopt, std::nullopt));
    EXPECT_FALSE(rows.empty());
    EXPECT_TRUE(ascendingIds(rows));

    auto request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
    auto target = testing::splitTarget(request.target);
    EXPECT_EQ(target.path, "/rest/v1/" + table);
    Query expected = {{"select", "*"}, {"firm_id", "eq." + martin()}};
    expected.insert(expected.end(), own.begin(), own.end());
    expected.insert(expected.end(), {{"order", "id.asc"}, {"limit", "200"}});
    EXPECT_EQ(target.query, expected);

    for (const auto& row : rows) {
      if (kArchiving.contains(table)) {
        EXPECT_FALSE(row.archivedAt) << row.id.lower();
      }
      if (table == "matters") {
        EXPECT_NE(row.status, "ARCHIVED") << row.id.lower();
      }
    }
  }
}

TEST_F(RecordsTest, AfterAndMatterNarrowTheQueryBeforeTheTablesOwnFilter) {
  const auto tasks = run(store_->records("tasks", std::nullopt, std::nullopt));
  const auto withMatter =
      std::find_if(tasks.begin(), tasks.end(), [](const LegalRecord& row) { return row.matterId; });
  ASSERT_NE(withMatter, tasks.end());
  const core::Uuid matter = *withMatter->matterId;
  const core::Uuid after = *core::Uuid::parse("00000000-0000-4000-8000-000000000001");

  const std::pair<std::string, Query> cases[] = {
      {"tasks", {}},
      {"deadlines", {}},
      {"events", {}},
      {"documents", {{"archived_at", "is.null"}}},
  };
  for (const auto& [table, own] : cases) {
    SCOPED_TRACE(table);
    server_->clearReceivedRequests();
    auto rows = run(store_->records(table, after, matter));
    for (const auto& row : rows) {
      EXPECT_EQ(row.matterId, matter);
      EXPECT_GT(row.id, after);
    }
    auto target = testing::splitTarget(onlyRequest().target);
    Query expected = {{"select", "*"},
                      {"firm_id", "eq." + martin()},
                      {"id", "gt." + after.lower()},
                      {"matter_id", "eq." + matter.lower()}};
    expected.insert(expected.end(), own.begin(), own.end());
    expected.insert(expected.end(), {{"order", "id.asc"}, {"limit", "200"}});
    EXPECT_EQ(target.query, expected);
  }
}

TEST_F(RecordsTest, KeysetPagingWalksEveryTaskOnce) {
  auto first = run(store_->records("tasks", std::nullopt, std::nullopt));
  ASSERT_EQ(first.size(), 200u);  // a full page: more may follow
  auto second = run(store_->records("tasks", first.back().id, std::nullopt));
  ASSERT_EQ(second.size(), 30u);
  EXPECT_GT(second.front().id, first.back().id);
  EXPECT_TRUE(run(store_->records("tasks", second.back().id, std::nullopt)).empty());

  std::set<core::Uuid> ids;
  for (const auto& row : first) ids.insert(row.id);
  for (const auto& row : second) ids.insert(row.id);
  EXPECT_EQ(ids.size(), 230u);

  auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  auto query = testing::splitTarget(sent[1].target).query;
  EXPECT_NE(std::find(query.begin(), query.end(),
                      std::pair<std::string, std::string>("id", "gt." + first.back().id.lower())),
            query.end());
}

TEST_F(RecordsTest, TheStoresChecksComeFirstAndSendNothing) {
  struct Case {
    const char* name;
    bool locked;
    bool firmSelected;
    std::string table;
    const char* text;
  };
  const Case cases[] = {
      // The lock is tested before the table.
      {"locked, table outside the list", true, true, "memberships", "Desbloquea tu despacho."},
      {"no firm selected", false, false, "tasks", "Desbloquea tu despacho."},
      {"capitalised name", false, true, "Clients", "Sección no disponible."},
      {"leading space", false, true, " tasks", "Sección no disponible."},
      {"table outside the list", false, true, "document_versions", "Sección no disponible."},
      {"path in the name", false, true, "tasks/../memberships", "Sección no disponible."},
      {"empty name", false, true, "", "Sección no disponible."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->locked = c.locked;
    if (!c.firmSelected) store_->selectedFirm = std::nullopt;
    EXPECT_EQ(nativeFailure(store_->records(c.table, std::nullopt, std::nullopt)), c.text);
    EXPECT_TRUE(requests().empty());
    resetState();
  }
}

TEST_F(RecordsTest, DocumentSizeLimitHoldsBeforeAndDuringTheDownload) {
  const auto documentId =
      run(store_->records("documents", std::nullopt, std::nullopt)).front().id.lower();
  resetState();
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::int64_t> declared;  // the object's size when none
    bool withoutLength;                    // the object streams without a declared length
    const char* failure;                   // none: the document comes back
    bool downloads;
  };
  const Case cases[] = {
      {"exactly the limit", kLimit, std::nullopt, false, nullptr, true},
      {"exactly the limit, no declared length", kLimit, std::nullopt, true, nullptr, true},
      {"one byte over, declared", kLimit + 1, std::nullopt, false,
       "El documento no está disponible o supera 5 MB.", false},
      {"under-declared", kLimit + 1, 4096, false, "El documento supera 5 MB.", true},
      {"under-declared, no declared length", kLimit + 1'000'000, 4096, true,
       "El documento supera 5 MB.", true},
  };
  std::int64_t version = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++version;
    std::string bytes(c.size, 'x');
    bytes.front() = '%';
    standin::StoredVersion stored;
    stored.firmId = martin();
    stored.documentId = documentId;
    stored.version = version;
    stored.storagePath = martin() + "/" + documentId + "/v" + std::to_string(version) + ".pdf";
    stored.bytes = bytes;
    stored.declaredSize = c.declared;
    server_->addDocumentVersion(stored);
    server_->sendObjectsWithoutLength(c.withoutLength);

    auto task = store_->latestDocument(*core::Uuid::parse(documentId));
    if (c.failure) {
      EXPECT_EQ(nativeFailure(std::move(task)), c.failure);
    } else {
      auto [row, body] = run(std::move(task));
      EXPECT_EQ(row.version, version);
      EXPECT_EQ(row.storagePath, stored.storagePath);
      EXPECT_EQ(row.mimeType, "application/pdf");
      EXPECT_TRUE(body == bytes);
    }
    // The transfer stops at the limit: no more than the limit ever reaches memory.
    EXPECT_LE(transport_->streamed(), kLimit);

    auto sent = requests();
    ASSERT_EQ(sent.size(), c.downloads ? 2u : 1u);
    auto versions = testing::splitTarget(sent[0].target);
    EXPECT_EQ(versions.path, "/rest/v1/document_versions");
    const Query expected = {{"select", "*"},
                            {"firm_id", "eq." + martin()},
                            {"document_id", "eq." + documentId},
                            {"order", "version.desc"},
                            {"limit", "1"}};
    EXPECT_EQ(versions.query, expected);
    if (c.downloads) {
      EXPECT_EQ(sent[1].target, "/storage/v1/object/legal-documents/" + stored.storagePath);
      EXPECT_EQ(sent[1].header("Authorization"), sent[0].header("Authorization"));
    }
    resetState();
  }
}

TEST_F(RecordsTest, DocumentWithoutVersionOrWithoutSessionIsRefused) {
  const auto unknown = *core::Uuid::parse("6a0d6b5e-1f2c-4d3b-9a8e-7c6b5a4d3e2f");
  EXPECT_EQ(nativeFailure(store_->latestDocument(unknown)),
            "El documento no está disponible o supera 5 MB.");
  EXPECT_EQ(requests().size(), 1u);
  resetState();

  store_->locked = true;
  EXPECT_EQ(nativeFailure(store_->latestDocument(unknown)), "Sesión requerida.");
  store_->locked = false;
  store_->selectedFirm = std::nullopt;
  EXPECT_EQ(nativeFailure(store_->latestDocument(unknown)), "Sesión requerida.");
  EXPECT_TRUE(requests().empty());
}

TEST_F(RecordsTest, StoragePathsAreEncodedSegmentBySegment) {
  const auto documentId =
      run(store_->records("documents", std::nullopt, std::nullopt)).front().id.lower();
  resetState();
  std::int64_t version = 200;
  auto addVersion = [&](const std::string& path) {
    standin::StoredVersion stored;
    stored.firmId = martin();
    stored.documentId = documentId;
    stored.version = ++version;
    stored.storagePath = path;
    stored.mimeType = "text/plain";
    stored.bytes = "contenido de " + path;
    server_->addDocumentVersion(stored);
    return stored.bytes;
  };

  const std::pair<std::string, std::string> served[] = {
      {"escritos/informe final #2?.txt", "escritos/informe%20final%20%232%3F.txt"},
      {"100%/a+b&c=d;e.txt", "100%25/a%2Bb%26c%3Dd%3Be.txt"},
      {"escritos/señal.txt", "escritos/se%C3%B1al.txt"},
      {"..a/b..c/.d", "..a/b..c/.d"},
  };
  for (const auto& [path, encoded] : served) {
    SCOPED_TRACE(path);
    const auto bytes = addVersion(path);
    auto [row, body] = run(store_->latestDocument(*core::Uuid::parse(documentId)));
    EXPECT_EQ(body, bytes);
    auto downloads = requestsTo("/storage/");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].target, "/storage/v1/object/legal-documents/" + encoded);
    resetState();
  }

  // A path that could step out of its folder, or names no object, is never requested.
  const std::string refused[] = {"",   "/inicio.txt", "a//b.txt",   "a/",   ".",
                                 "..", "a/./b.txt",   "a/../b.txt", "a/..", "../jwt-secret"};
  for (const auto& path : refused) {
    SCOPED_TRACE("refused: \"" + path + "\"");
    addVersion(path);
    try {
      run(store_->latestDocument(*core::Uuid::parse(documentId)));
      ADD_FAILURE() << "downloaded";
    } catch (const core::HttpError& error) {
      EXPECT_EQ(error.kind(), core::HttpErrorKind::invalidRequest);
    }
    EXPECT_TRUE(requestsTo("/storage/").empty());
    resetState();
  }
}

TEST_F(RecordsTest, ToggleTaskSwitchesBetweenDoneAndToDo) {
  const auto task = run(store_->records("tasks", std::nullopt, std::nullopt)).front();
  resetState();
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"DONE", "TODO"}, {"done", "DONE"},        {std::nullopt, "DONE"},
      {"TODO", "DONE"}, {"IN_PROGRESS", "DONE"},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status.value_or("(none)"));
    LegalRecord row = task;
    row.status = status;
    run(store_->toggleTask(row));

    auto request = onlyRequest();
    EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(request.status, 200);
    auto target = testing::splitTarget(request.target);
    EXPECT_EQ(target.path, "/rest/v1/tasks");
    const Query query = {
        {"select", "id"}, {"id", "eq." + task.id.lower()}, {"firm_id", "eq." + martin()}};
    EXPECT_EQ(target.query, query);
    EXPECT_EQ(request.body, R"({"status":")" + expected + R"("})");
    EXPECT_EQ(request.header("Accept"), kSingleObject);
    EXPECT_EQ(request.header("Prefer"), "return=representation");
    EXPECT_EQ(findRecord("tasks", task.id)->status, expected);
    resetState();
  }
}

TEST_F(RecordsTest, CreateTaskSendsOnlyTheKeysItHas) {
  const auto matter = run(store_->records("matters", std::nullopt, std::nullopt)).front().id;
  resetState();
  struct Case {
    std::string title;
    std::optional<std::string> dueOn;
    std::optional<core::Uuid> matter;
    std::string body;
  };
  const Case cases[] = {
      {"Preparar la demanda", std::nullopt, std::nullopt,
       R"({"firm_id":")" + martin() + R"(","title":"Preparar la demanda"})"},
      // Neither trimmed nor checked by the store.
      {"  Revisar contrato ", "2025-04-01", matter,
       R"({"firm_id":")" + martin() + R"(","title":"  Revisar contrato ","due_on":"2025-04-01",)" +
           R"("matter_id":")" + matter.lower() + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    run(store_->createTask(c.title, c.dueOn, c.matter));

    auto request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.status, 201);
    auto target = testing::splitTarget(request.target);
    EXPECT_EQ(target.path, "/rest/v1/tasks");
    EXPECT_EQ(target.query, (Query{{"select", "id"}}));
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Accept"), kSingleObject);
    EXPECT_EQ(request.header("Prefer"), "return=representation");

    auto tasks = allRecords("tasks");
    auto created = std::find_if(tasks.begin(), tasks.end(),
                                [&](const LegalRecord& row) { return row.title == c.title; });
    ASSERT_NE(created, tasks.end());
    EXPECT_EQ(created->dueOn, c.dueOn);
    EXPECT_EQ(created->matterId, c.matter);
    resetState();
  }
}

TEST_F(RecordsTest, WritesNeedAFirmAWriteRoleAndNoLock) {
  const auto task = run(store_->records("tasks", std::nullopt, std::nullopt)).front();
  resetState();
  const std::pair<const char*, std::function<void()>> situations[] = {
      {"no firm selected", [&] { store_->selectedFirm = std::nullopt; }},
      {"viewer of the selected firm", [&] { store_->selectedFirm = firm(demo::firmOrtega); }},
      {"locked", [&] { store_->locked = true; }},
  };
  for (const auto& [name, arrange] : situations) {
    SCOPED_TRACE(name);
    arrange();
    EXPECT_EQ(nativeFailure(store_->toggleTask(task)), "No puedes editar esta tarea.");
    EXPECT_EQ(nativeFailure(store_->createTask("Tarea", std::nullopt, std::nullopt)),
              "No puedes crear tareas.");
    EXPECT_TRUE(requests().empty());
    resetState();
  }
  store_->locked = true;
  EXPECT_EQ(nativeFailure(store_->markNotificationRead(task.id)), "Sesión requerida.");
  store_->locked = false;
  store_->selectedFirm = std::nullopt;
  EXPECT_EQ(nativeFailure(store_->markNotificationRead(task.id)), "Sesión requerida.");
  EXPECT_TRUE(requests().empty());
}

TEST_F(RecordsTest, MarkNotificationReadStampsTheTimeInTheSelectedFirm) {
  auto notifications = allRecords("notifications");
  auto unread = std::find_if(notifications.begin(), notifications.end(),
                             [](const LegalRecord& row) { return !row.readAt; });
  ASSERT_NE(unread, notifications.end());
  resetState();

  run(store_->markNotificationRead(unread->id));
  auto request = onlyRequest();
  EXPECT_EQ(request.method, "PATCH");
  auto target = testing::splitTarget(request.target);
  EXPECT_EQ(target.path, "/rest/v1/notifications");
  const Query query = {
      {"select", "id"}, {"id", "eq." + unread->id.lower()}, {"firm_id", "eq." + martin()}};
  EXPECT_EQ(target.query, query);
  // The store's clock: 2025-03-03T11:06:40Z, whole seconds, "Z".
  EXPECT_EQ(request.body, R"({"read_at":"2025-03-03T11:06:40Z"})");
  EXPECT_EQ(request.header("Accept"), kSingleObject);
  EXPECT_TRUE(findRecord("notifications", unread->id)->readAt);
}

TEST_F(RecordsTest, AWriteThatMatchesNoRowOfTheSelectedFirmFailsAndChangesNothing) {
  // An unread notification and a task of the other firm the user belongs to.
  store_->selectedFirm = firm(demo::firmOrtega);
  auto others = allRecords("notifications");
  auto otherUnread = std::find_if(others.begin(), others.end(),
                                  [](const LegalRecord& row) { return !row.readAt; });
  ASSERT_NE(otherUnread, others.end());
  const auto otherTask = allRecords("tasks").front();
  resetState();

  const std::pair<const char*, std::function<core::Task<void>()>> cases[] = {
      {"notification of another firm",
       [&] { return store_->markNotificationRead(otherUnread->id); }},
      {"task of another firm", [&] { return store_->toggleTask(otherTask); }},
      {"task that does not exist",
       [&] {
         LegalRecord missing;
         missing.id = *core::Uuid::parse("6a0d6b5e-1f2c-4d3b-9a8e-7c6b5a4d3e2f");
         return store_->toggleTask(missing);
       }},
  };
  for (const auto& [name, operation] : cases) {
    SCOPED_TRACE(name);
    try {
      run(operation());
      ADD_FAILURE() << "the write succeeded";
    } catch (const BackendError& error) {
      EXPECT_EQ(error.kind(), BackendErrorKind::notSingleRow);
    }
    EXPECT_EQ(onlyRequest().status, 406);
    resetState();
  }

  store_->selectedFirm = firm(demo::firmOrtega);
  EXPECT_FALSE(findRecord("notifications", otherUnread->id)->readAt);
  EXPECT_EQ(findRecord("tasks", otherTask.id)->status, otherTask.status);
}

// canWrite reads only the memberships: no server is needed.
TEST(CanWriteTest, FollowsTheRolesOfTheSelectedFirmsMemberships) {
  const auto selected = *core::Uuid::parse("3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f11");
  const auto other = *core::Uuid::parse("7a2e9c4b-1d3f-4e8a-b6c5-0f1e2d3c4b5a");
  struct Case {
    const char* name;
    std::vector<std::pair<core::Uuid, std::string>> memberships;
    bool firmSelected;
    bool expected;
  };
  const Case cases[] = {
      {"owner", {{selected, "OWNER"}}, true, true},
      {"admin", {{selected, "ADMIN"}}, true, true},
      {"lawyer", {{selected, "LAWYER"}}, true, true},
      {"staff", {{selected, "STAFF"}}, true, true},
      {"viewer", {{selected, "VIEWER"}}, true, false},
      {"lower-case owner", {{selected, "owner"}}, true, false},
      {"owner with a space", {{selected, "OWNER "}}, true, false},
      {"empty role", {{selected, ""}}, true, false},
      {"one of two memberships writes", {{selected, "VIEWER"}, {selected, "LAWYER"}}, true, true},
      {"write role in another firm only", {{other, "OWNER"}, {selected, "VIEWER"}}, true, false},
      {"no firm selected", {{selected, "OWNER"}}, false, false},
      {"no memberships", {}, true, false},
  };
  BackendConfig config;
  config.projectURL = "https://localhost:9";
  WorkspaceStoreDependencies dependencies;
  dependencies.db = std::make_shared<BackendClient>(
      config, std::make_shared<MemorySessionStorage>(),
      std::make_shared<CurlHttpTransport>(core::HttpClient()), std::make_shared<core::FakeClock>());
  dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
  auto store = WorkspaceStore::create(std::move(dependencies));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Membership> rows;
    for (const auto& [firmId, role] : c.memberships) {
      Membership row;
      row.firmId = firmId;
      row.role = role;
      rows.push_back(row);
    }
    store->memberships = rows;
    store->selectedFirm = c.firmSelected ? std::optional(selected) : std::nullopt;
    EXPECT_EQ(store->canWrite(), c.expected);
  }
}

}  // namespace
}  // namespace quorvel::store
