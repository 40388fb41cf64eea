#include "standin/database.h"
#include "standin_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>

namespace quorvel::standin::testing {
namespace {

namespace fs = std::filesystem;

// Adds direct reads of the server's own database file to the shared fixture.
class Lifecycle : public StandinTest {
 protected:
  // Opens a new handle on each call; RestartsOnTheSameDataWithoutSeedingAgain closes its handle in
  // an inner block before restarting the server.
  std::unique_ptr<Database> openData() { return Database::open(dataDir_ / "standin.sqlite3"); }

  // Expects the SQL to return one row whose first column is an integer, such as a COUNT(*). The
  // row is dereferenced directly, so the query must always return one.
  std::int64_t count(Database& db, const std::string& sql,
                     const std::vector<SqlValue>& params = {}) {
    return integer(db.queryOne(sql, params)->at(0));
  }
};

// The root path without a session answers 303 to /login, so reaching it at all shows the fixture's
// client accepted the server's certificate.
TEST_F(Lifecycle, ListensOnAnEphemeralPortOverVerifiedTls) {
  EXPECT_GT(server_->port(), 0);
  auto res = client()->Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/login");

  // Another authority's client refuses the certificate.
  httplib::SSLClient stranger("localhost", server_->port());
  // With a CA file that does not exist, this client has no authority for the server's certificate,
  // so verification fails and Get returns an empty result.
  stranger.set_ca_cert_path("/nonexistent-ca.pem");
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Get("/"));
}

// Three firms are seeded. The demo user has three memberships, two of them active and not removed.
TEST_F(Lifecycle, SeedsTheDemoFirmsUsersAndRecords) {
  auto db = openData();
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM firms"), 3);
  // The demo user is an active member of exactly two firms, and a removed one of a third.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM memberships WHERE user_id = ? AND status = 'ACTIVE' "
                  "AND removed_at IS NULL",
                  {std::string(demo::userDemo)}),
            2);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM memberships WHERE user_id = ?",
                  {std::string(demo::userDemo)}),
            3);
  EXPECT_GT(
      count(*db, "SELECT COUNT(*) FROM tasks WHERE firm_id = ?", {std::string(demo::firmMartin)}),
      200);

  // Each listed table must hold rows, and together they must hold more than 300.
  std::int64_t total = 0;
  for (const char* table :
       {"matters", "clients", "firm_contacts", "tasks", "deadlines", "events", "documents",
        "templates", "jurisprudence", "notifications", "document_versions"}) {
    auto n = count(*db, std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_GT(n, 0) << table;
    total += n;
  }
  EXPECT_GT(total, 300);

  // Both states of what lists filter on are present.
  for (const char* sql :
       {"SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NULL",
        "SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NOT NULL"}) {
    EXPECT_GT(count(*db, sql, {std::string(demo::userDemo)}), 0) << sql;
  }
  for (const char* status : {"PENDING", "COMPLETED"}) {
    EXPECT_GT(count(*db, "SELECT COUNT(*) FROM deadlines WHERE status = ?", {status}), 0);
  }
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM templates WHERE active = 0"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM clients WHERE archived_at IS NOT NULL"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM matters WHERE status = 'ARCHIVED'"), 0);
  // At least one document has no versions, so views joining documents to versions meet the empty
  // case.
  EXPECT_GT(count(*db,
                  "SELECT COUNT(*) FROM documents d WHERE NOT EXISTS "
                  "(SELECT 1 FROM document_versions v WHERE v.document_id = d.id)"),
            0);
}

TEST_F(Lifecycle, StoresEveryDocumentVersionAsAnObjectOfItsDeclaredSize) {
  auto db = openData();
  // The LEFT JOIN matches each version to its storage object by bucket and path. A missing object
  // leaves o.id null, which the first assertion in the loop catches.
  auto versions = db->query(
      "SELECT v.storage_path, v.size_bytes, o.id, o.firm_id, v.firm_id FROM document_versions v "
      "LEFT JOIN storage_objects o ON o.bucket_id = 'legal-documents' AND o.name = v.storage_path");
  ASSERT_FALSE(versions.rows.empty());
  bool pdf = false, oversized = false;
  for (const auto& v : versions.rows) {
    ASSERT_FALSE(isNull(v[2])) << text(v[0]);
    EXPECT_EQ(text(v[3]), text(v[4]));
    // Object files are stored under dataDir_/objects by object id (v[2]), not by storage path.
    auto file = dataDir_ / "objects" / text(v[2]);
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), integer(v[1]));
    pdf = pdf || text(v[0]).ends_with(".pdf");
    // 5'242'880 bytes is 5 × 1024 × 1024. At least one version must be larger, and at least one
    // must be a PDF.
    oversized = oversized || integer(v[1]) > 5'242'880;
  }
  EXPECT_TRUE(pdf);
  EXPECT_TRUE(oversized);
}

// Both seeded auth users store an Argon2id hash string, and neither contains the demo password in
// clear.
TEST_F(Lifecycle, KeepsSecretsOutOfReachAndPasswordsHashed) {
  auto db = openData();
  auto users = db->query("SELECT encrypted_password FROM auth_users");
  ASSERT_EQ(users.rows.size(), 2u);
  for (const auto& u : users.rows) {
    EXPECT_TRUE(text(u[0]).starts_with("$argon2id$"));
    EXPECT_EQ(text(u[0]).find(demo::password), std::string::npos);
  }
  // Only the permission bits are compared: 0600 lets only the owner read and write the signing
  // secret, and 0700 keeps the data directory to its owner.
  struct stat st {};
  ASSERT_EQ(stat((dataDir_ / "jwt-secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dataDir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Lifecycle, RestartsOnTheSameDataWithoutSeedingAgain) {
  // The form body is URL-encoded, so %40 stands for the at sign. The cookie from this sign-in is
  // reused after the restart.
  auto login = client()->Post("/login", "email=demo%40quorvel.test&password=demo-password",
                              "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 303);
  auto cookie = cookiePair(login);
  std::int64_t tasks = 0;
  {
    auto db = openData();
    tasks = count(*db, "SELECT COUNT(*) FROM tasks");
    db->run("UPDATE firms SET name = 'Renombrado' WHERE id = ?", {std::string(demo::firmMartin)});
  }

  restartServer();

  auto db = openData();
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM tasks"), tasks);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM firms WHERE name = 'Renombrado'"), 1);
  // The signing secret and the session survive: the old cookie still opens the workspace.
  auto page = client()->Get("/workspace/" + std::string(demo::firmMartin) + "/dashboard",
                            {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Renombrado"), std::string::npos);
}

TEST_F(Lifecycle, StopsCleanlyAndReleasesThePort) {
  int port = server_->port();
  // Stop is called twice in a row and must neither throw nor hang. Afterwards a client with a
  // two-second connection timeout finds nothing listening.
  server_->stop();
  server_->stop();  // a second stop is harmless
  httplib::SSLClient c("localhost", port);
  c.enable_server_certificate_verification(false);
  c.set_connection_timeout(2);
  EXPECT_FALSE(c.Get("/"));

  // The same port can be bound again at once.
  auto o = options();
  // Binding the same port again straight away shows that stop released the listening socket.
  o.port = port;
  Server again(o);
  ASSERT_NO_THROW(again.start());
  EXPECT_EQ(again.port(), port);
}

TEST_F(Lifecycle, StopEndsConnectionsThatWaitForTheirClient) {
  // Limits far past the test's own: only ending the connections lets the stop return.
  server_.reset();
  // Idle and keep-alive limits of ten minutes mean neither connection times out during the test,
  // so stop can return only by ending both connections itself.
  auto patient = options();
  patient.keepAliveTimeLimit = std::chrono::minutes(10);
  patient.idleTimeLimit = std::chrono::minutes(10);
  server_ = std::make_unique<Server>(patient);
  server_->start();

  // One waits for its client's next request, one for a handshake that never comes.
  auto kept = client();
  kept->set_keep_alive(true);
  auto first = kept->Get("/");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  // A plain TCP connection that never sends a byte leaves the server waiting for a TLS handshake.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Stop runs on another thread, so the test can bound its wait at one minute instead of hanging.
  auto stopping = std::async(std::launch::async, [this] { server_->stop(); });
  // A bound only against hanging: the stop takes moments, or ten minutes without the mend.
  const bool stopped = stopping.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop waits for connections whose clients send nothing";
  // Let the connections go either way, so that a failing stop ends too.
  kept->stop();
  ::close(silent);
  // get waits for the async task and rethrows anything stop threw. It comes after both connections
  // are closed, so a stop that was stuck can still finish.
  stopping.get();
}

// A port held by the running server and a certificate file that does not exist must both make
// start throw std::runtime_error. Constructing the Server alone does not throw.
TEST_F(Lifecycle, RefusesAPortInUseAndABadCertificate) {
  auto busy = options();
  busy.port = server_->port();
  Server second(busy);
  EXPECT_THROW(second.start(), std::runtime_error);

  auto badCert = options();
  badCert.certFile = workDir_ / "missing.pem";
  Server third(badCert);
  EXPECT_THROW(third.start(), std::runtime_error);
}

}  // namespace
}  // namespace quorvel::standin::testing
