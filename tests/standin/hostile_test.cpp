// The stand-in under hostile input from a signed-in user: bodies built to exhaust the stack,
// writes outside the columns or firms a role allows, probes for other firms' ids, and tokens of
// sessions that have ended.
#include "standin/database.h"
#include "standin_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <string_view>
#include <thread>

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

  // A row of a firm the user reads (as a viewer) is still another firm's: refused as a
  // conflict, and nothing is written.
  const std::string ortegaMatter =
      firstRow("/rest/v1/matters?select=id&firm_id=eq." + kOrtega + "&limit=1")["id"];
  auto readable = insertWith(ortegaMatter);
  ASSERT_TRUE(readable);
  EXPECT_EQ(readable->status, 409) << readable->body;
  EXPECT_EQ(bodyOf(readable)["code"], "23503");
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks WHERE title = 'Sonda'"), 0);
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

TEST_F(Hostile, BodiesOfUnknownSizeAndOversizedHeadsAreRefusedBeforeTheyAreRead) {
  const std::string body = R"({"firm_id":")" + kMartin + R"(","title":"Troceada"})";
  auto chunked = client()->Post(
      "/rest/v1/tasks", backendHeaders(token_),
      [&body](std::size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      },
      "application/json");
  // The refusal may come, and the connection close, before the client has written the body:
  // then the client reports a failed request, and the count below shows nothing was added.
  if (chunked) {
    EXPECT_EQ(chunked->status, 411);
  }

  auto compressedHeaders = backendHeaders(token_);
  compressedHeaders.emplace("Content-Encoding", "gzip");
  auto compressed = client()->Post("/rest/v1/tasks", compressedHeaders, body, "application/json");
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->status, 415);
  EXPECT_EQ(dbCount("SELECT COUNT(*) FROM tasks WHERE title = 'Troceada'"), 0);

  auto many = backendHeaders(token_);
  for (int i = 0; i < 150; ++i) many.emplace("X-Relleno-" + std::to_string(i), "1");
  auto large = backendHeaders(token_);
  for (int i = 0; i < 20; ++i)
    large.emplace("X-Grande-" + std::to_string(i), std::string(4000, 'a'));
  for (const auto* headers : {&many, &large}) {
    auto res = client()->Get("/rest/v1/firms?select=id", *headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 431);
  }
  // An ordinary head of the same request is answered.
  auto fine = client()->Get("/rest/v1/firms?select=id", backendHeaders(token_));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

// A TLS connection that sends the start of a request head, and then what the test sends.
class RawClient {
 public:
  explicit RawClient(int port,
                     std::string_view head = "GET /rest/v1/firms HTTP/1.1\r\nHost: localhost\r\n") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return;
    }
    ssl_.reset(SSL_new(context()));
    SSL_set_fd(ssl_.get(), fd_);
    started_ = SSL_connect(ssl_.get()) == 1 && send(head);
  }
  ~RawClient() {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool started() const { return started_; }
  // False once the server has closed the connection.
  bool send(std::string_view bytes) {
    return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  // Still connected: the server has neither answered nor closed the connection.
  bool waiting() const {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char byte = 0;
    int read = SSL_peek(ssl_.get(), &byte, 1);
    return read <= 0 && SSL_get_error(ssl_.get(), read) == SSL_ERROR_WANT_READ;
  }

 private:
  static SSL_CTX* context() {
    static SSL_CTX* shared = SSL_CTX_new(TLS_client_method());  // kept for the whole run
    return shared;
  }
  struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  int fd_ = -1;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  bool started_ = false;
};

TEST_F(Hostile, HeadsAndBodiesPastTheirLimitsEndTheConnection) {
  ::signal(SIGPIPE, SIG_IGN);  // writes to the closed connection fail instead
  // Without the limits the server would read all of it, keeping every header line, and answer
  // only at the end; with them it closes the connection long before the client is done.
  constexpr std::size_t kSent = 32 * 1024 * 1024;
  const std::string headerLine = "X-Relleno: " + std::string(1000, 'a') + "\r\n";
  const std::string bodyChunk(64 * 1024, 'a');
  struct Case {
    const char* name;
    std::string head;
    const std::string& repeated;
  };
  const Case cases[] = {
      {"header lines without end", "GET /rest/v1/firms HTTP/1.1\r\nHost: localhost\r\n",
       headerLine},
      {"a body over the cap, of a declared length",
       "POST /rest/v1/tasks HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
       "Content-Length: 1073741824\r\n\r\n",
       bodyChunk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port(), c.head);
    ASSERT_TRUE(client.started());
    std::size_t sent = 0;
    while (sent < kSent && client.send(c.repeated)) sent += c.repeated.size();
    EXPECT_LT(sent, kSent);
    expectServing();
  }
}

TEST_F(Hostile, AHeadThatTakesTooLongEndsTheConnection) {
  ::signal(SIGPIPE, SIG_IGN);
  server_.reset();
  auto quick = options();
  quick.headTimeLimit = std::chrono::seconds(1);
  server_ = std::make_unique<Server>(quick);
  server_->start();

  // A line at a time, each well within the read time-out, for longer than the head may take.
  RawClient dripping(server_->port());
  ASSERT_TRUE(dripping.started());
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ended = !dripping.send("X-Gota: 1\r\n") || !dripping.waiting();
  }
  EXPECT_TRUE(ended);
  // A head sent at once on a new connection is answered as always.
  expectServing();
}

TEST_F(Hostile, AStatementPastTheTimeLimitIsStoppedAndTheServerGoesOn) {
  // With no time at all, a statement stops at its first check, after a thousand steps: reading
  // every task with its matter gets that far, reading three firms does not.
  server_.reset();
  auto strict = options();
  strict.statementTimeLimit = std::chrono::milliseconds(0);
  server_ = std::make_unique<Server>(strict);
  server_->start();
  auto slow = send("GET", "/rest/v1/tasks?select=*,matters(*)", "", token_);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 500);
  EXPECT_EQ(slow->get_header_value("Content-Range"), "");
  const auto error = bodyOf(slow);
  EXPECT_EQ(error.value("code", ""), "57014");
  EXPECT_EQ(error.value("message", ""), "canceling statement due to statement timeout");
  expectServing();

  restartServer();
  auto res = send("GET", "/rest/v1/tasks?select=*,matters(*)", "", token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(Hostile, StalledClientsDoNotStallOtherRequests) {
  // No time limit ends a stalled client while the test runs, however long a busy machine takes
  // to connect them all: each still waits at the end only if the answer came meanwhile.
  server_.reset();
  auto patient = options();
  patient.idleTimeLimit = std::chrono::minutes(10);
  patient.headTimeLimit = std::chrono::minutes(10);
  server_ = std::make_unique<Server>(patient);
  server_->start();

  // More stalled connections than any fixed pool of worker threads.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(stalled.back()->started());
  }
  auto res = client()->Get("/rest/v1/firms?select=id", backendHeaders(token_));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Answered while every stalled client still waits, not once they were timed out.
  for (const auto& client : stalled) EXPECT_TRUE(client->waiting());
}

TEST_F(Hostile, RepeatedSelectItemsAnswerAsOne) {
  std::string repeated;
  for (int i = 0; i < 300; ++i) repeated += "matters(id,title),";
  auto many = send("GET", "/rest/v1/tasks?select=" + repeated + "*,*,id&order=id", "", token_);
  auto once = send("GET", "/rest/v1/tasks?select=matters(id,title),*&order=id", "", token_);
  ASSERT_TRUE(many && once);
  ASSERT_EQ(many->status, 200) << many->body.substr(0, 200);
  EXPECT_EQ(bodyOf(many), bodyOf(once));
}

}  // namespace
}  // namespace quorvel::standin::testing
