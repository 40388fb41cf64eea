// The summary service against the stand-in's widget device API: the answer it takes, and every
// answer it refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json.h"
#include "standin/standin_fixture.h"
#include "widgets/device_widget_service.h"

namespace quorvel::widgets {
namespace {

using nlohmann::json;
using standin::testing::certDir;
using standin::testing::kStartTime;
namespace demo = standin::demo;

// Kept as a string because connected() both sends it as the JSON firmId and parses it into the
// Uuid of the returned connection.
const std::string firmCosta(demo::firmCosta);

class SummaryService : public standin::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    restartRecording();
    // The wall clock starts at kStartTime, the same base that at() counts from, so at(600) is 600
    // s after the service's now and at(0) is exactly now.
    clock_ =
        std::make_shared<core::FakeClock>(core::Clock::WallTime(std::chrono::seconds(kStartTime)),
                                          core::Clock::AwayTime(std::chrono::hours(1)));
  }

  std::string origin() const { return "https://localhost:" + std::to_string(server_->port()); }

  DeviceWidgetService service(std::optional<std::string> endpoint = std::nullopt) const {
    return DeviceWidgetService(core::HttpClient(certDir() / "ca.pem"),
                               endpoint ? endpoint : origin() + "/api/widgets/device", *clock_);
  }

  // A device of Ana's firm, connected the way the page does it.
  store::WidgetConnection connected() {
    httplib::Params form = {{"email", std::string(demo::anaEmail)},
                            {"password", std::string(demo::password)}};
    auto signIn = client()->Post("/login", form);
    EXPECT_TRUE(signIn);
    // After a failed expectation the test goes on with an empty connection rather than
    // dereferencing a missing response.
    if (!signIn) return {};
    // The connect call is authorised by the session cookie from the sign-in; the summary fetch
    // must later use only the bearer token it returns.
    auto res = client()->Post(
        "/api/widgets/device", httplib::Headers{{"Cookie", standin::testing::cookiePair(signIn)}},
        json{{"firmId", firmCosta}, {"deviceId", "5B0C4F7E-9A1D-4E6B-8C2F-3D7A1E9B0C44"}}.dump(),
        "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    auto body = json::parse(res->body);
    // Clears the sign-in and connect requests, so that request counts and the single-request check
    // in the first test see only what the service sends.
    server_->clearReceivedRequests();
    return {body["token"].get<std::string>(), *core::Uuid::parse(firmCosta),
            *core::parseInternetDateTime(body["expiresAt"].get<std::string>())};
  }

  std::size_t summaryRequests() const {
    std::size_t n = 0;
    // rfind with position 0 is a prefix test: only targets that begin with "/api/" are counted.
    for (const auto& r : server_->receivedRequests()) n += r.target.rfind("/api/", 0) == 0;
    return n;
  }

  // Example: at(600, true) formats kStartTime + 600 s with milliseconds, which is the form the
  // first test expects back in summary.expiresAt.
  static std::string at(std::int64_t secondsFromStart, bool fraction = false) {
    auto time = core::Timestamp(std::chrono::seconds(kStartTime + secondsFromStart));
    return fraction ? core::formatInternetDateTimeMilliseconds(time)
                    : core::formatInternetDateTime(time);
  }

  static json allCounts() {
    json counts = json::array();
    const char* kinds[] = {"AGENDA", "DEADLINES", "TASKS", "MESSAGES",
                           "RECENT", "DOCUMENTS", "NEWS"};
    // One entry for each of the seven kinds, with counts 0 to 6.
    for (int i = 0; i < 7; ++i) counts.push_back({{"kind", kinds[i]}, {"count", i}});
    return counts;
  }

  static json body(json counts, std::string expiresAt) {
    return {{"counts", std::move(counts)}, {"updatedAt", at(0)}, {"expiresAt", expiresAt}};
  }

  enum class Outcome { accepted, unavailable, decodingError, transportError };

  // Maps the service's three exception types to outcomes; any other exception escapes and fails
  // the test.
  Outcome fetchOutcome(const store::WidgetConnection& connection, const DeviceWidgetService& svc) {
    try {
      (void)svc.fetchSummary(connection);
      return Outcome::accepted;
    } catch (const ServiceError&) {
      return Outcome::unavailable;
    } catch (const core::JsonDecodeError&) {
      return Outcome::decodingError;
    } catch (const core::HttpError&) {
      return Outcome::transportError;
    }
  }

  std::shared_ptr<core::FakeClock> clock_;
};

TEST_F(SummaryService, FetchesTheCountsOfTheConnectedDevice) {
  auto connection = connected();
  auto summary = service().fetchSummary(connection);
  ASSERT_EQ(summary.counts.size(), 7u);
  EXPECT_EQ(summary.counts[0].kind, "AGENDA");
  EXPECT_EQ(summary.counts[6].kind, "NEWS");
  EXPECT_EQ(summary.expiresAt, at(600, true));

  // One GET with the bearer token and nothing of ours besides: no cookie, no body.
  auto requests = server_->receivedRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/widgets/device");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + connection.token);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_TRUE(requests[0].body.empty());
}

// The cases sit on both sides of each limit: 16384 bytes is accepted and 16385 refused, an expiry
// 660 s ahead is accepted and 661 s refused, and a count of 1000000000 is accepted and one more
// refused.
TEST_F(SummaryService, RefusesEveryAnswerThatIsNotSmallFreshAndWellFormed) {
  auto connection = connected();
  struct Case {
    const char* name;
    int status;
    std::string body;
    Outcome outcome;
  };
  const auto valid = body(allCounts(), at(600)).dump();
  // Dumps once with an empty padding value to measure the rest of the document, then fills padding
  // with exactly the missing bytes. For example, a 300-byte text needs 16084 'x's to reach 16384.
  // Plain 'x' needs no JSON escaping, so each one adds one byte; size must exceed the unpadded
  // length.
  auto padded = [&](std::size_t size) {
    auto object = body(allCounts(), at(600));
    object["padding"] = "";
    auto text = object.dump();
    object["padding"] = std::string(size - text.size(), 'x');
    return object.dump();
  };
  auto counts = [&](json list) { return body(std::move(list), at(600)).dump(); };
  auto one = [](const char* kind, json count) { return json{{"kind", kind}, {"count", count}}; };
  // Eight entries, the last repeating AGENDA, one more than the seven kinds allow.
  auto eight = allCounts();
  eight.push_back(one("AGENDA", 1));
  auto withoutUpdated = body(allCounts(), at(600));
  withoutUpdated.erase("updatedAt");

  // A semantically wrong answer, such as a bad status, size, expiry, kind or range, is expected as
  // ServiceError. A missing field, a count of the wrong JSON type, or a body that is not a JSON
  // object is expected as a decoding error.
  const std::vector<Case> cases = {
      {"a valid answer", 200, valid, Outcome::accepted},
      {"status 201", 201, valid, Outcome::unavailable},
      {"status 204", 204, "", Outcome::unavailable},
      {"status 401", 401, R"({"error":"Conexión de widgets no válida."})", Outcome::unavailable},
      {"status 500", 500, valid, Outcome::unavailable},
      {"exactly 16384 bytes", 200, padded(16384), Outcome::accepted},
      {"16385 bytes", 200, padded(16385), Outcome::unavailable},
      {"expiry 660 s ahead", 200, body(allCounts(), at(660)).dump(), Outcome::accepted},
      {"expiry 661 s ahead", 200, body(allCounts(), at(661)).dump(), Outcome::unavailable},
      {"expiry now", 200, body(allCounts(), at(0)).dump(), Outcome::unavailable},
      {"expiry past", 200, body(allCounts(), at(-5)).dump(), Outcome::unavailable},
      {"expiry with fraction", 200, body(allCounts(), at(300, true)).dump(), Outcome::accepted},
      {"expiry unparsable", 200, body(allCounts(), "mañana").dump(), Outcome::unavailable},
      {"expiry without zone", 200, body(allCounts(), "2025-03-03T11:10:00").dump(),
       Outcome::unavailable},
      {"no counts", 200, counts(json::array()), Outcome::accepted},
      {"eight counts", 200, counts(eight), Outcome::unavailable},
      {"a kind twice", 200, counts({one("TASKS", 1), one("TASKS", 2)}), Outcome::unavailable},
      {"a kind in lower case", 200, counts({one("tasks", 1)}), Outcome::unavailable},
      {"an unknown kind", 200, counts({one("BILLING", 1)}), Outcome::unavailable},
      {"a negative count", 200, counts({one("NEWS", -1)}), Outcome::unavailable},
      {"the largest count", 200, counts({one("NEWS", 1000000000)}), Outcome::accepted},
      {"a count too large", 200, counts({one("NEWS", 1000000001)}), Outcome::unavailable},
      {"an extra key", 200,
       [&] {
         auto o = body(allCounts(), at(600));
         o["firm"] = "x";
         return o.dump();
       }(),
       Outcome::accepted},
      {"no updatedAt", 200, withoutUpdated.dump(), Outcome::decodingError},
      {"a count as a real", 200, counts({one("NEWS", 3.0)}), Outcome::decodingError},
      {"a count as text", 200, counts({one("NEWS", "3")}), Outcome::decodingError},
      {"not JSON", 200, "<html>Error</html>", Outcome::decodingError},
      {"a JSON array", 200, "[]", Outcome::decodingError},
  };
  for (const auto& c : cases) {
    server_->answerNextWidgetSummary(c.status, c.body);
    EXPECT_EQ(fetchOutcome(connection, service()), c.outcome) << c.name;
  }
}

TEST_F(SummaryService, NeverFollowsARedirect) {
  auto connection = connected();
  server_->answerNextWidgetSummary(302, "", "text/plain",
                                   {{"Location", origin() + "/api/widgets/device?again"}});
  EXPECT_EQ(fetchOutcome(connection, service()), Outcome::unavailable);
  // One request counted means the Location target was never requested.
  EXPECT_EQ(summaryRequests(), 1u);
}

TEST_F(SummaryService, SendsNothingForAMalformedTokenAnExpiredConnectionOrPlainHttp) {
  auto connection = connected();
  struct Case {
    const char* name;
    store::WidgetConnection connection;
    std::optional<std::string> endpoint;
  };
  auto with = [&](std::string token) {
    auto c = connection;
    c.token = std::move(token);
    return c;
  };
  auto expired = connection;
  // An expiry equal to the clock's now already counts as expired.
  expired.expiresAt = core::Timestamp(std::chrono::seconds(kStartTime));
  // The first 42 characters of a real token. The cases bracket 43 characters, and each
  // 43-character case differs only in a last character the service must refuse.
  const std::string base = connection.token.substr(0, 42);
  const std::vector<Case> cases = {
      {"42 characters", with(base), std::nullopt},
      {"44 characters", with(base + "ab"), std::nullopt},
      {"a plus sign", with(base + "+"), std::nullopt},
      {"a slash", with(base + "/"), std::nullopt},
      {"a line break", with(base + "\n"), std::nullopt},
      {"expired", expired, std::nullopt},
      {"plain http", connection,
       "http://localhost:" + std::to_string(server_->port()) + "/api/widgets/device"},
      {"no endpoint", connection, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchOutcome(c.connection, service(c.endpoint)), Outcome::unavailable) << c.name;
  }
  // Zero requests shows every case was refused before anything was sent.
  EXPECT_EQ(summaryRequests(), 0u);
}

TEST_F(SummaryService, AServerThatIsNotThereIsATransportFailure) {
  auto connection = connected();
  // Built before the reset, because origin() reads the port from server_.
  const auto gone = origin() + "/api/widgets/device";
  server_.reset();
  EXPECT_EQ(fetchOutcome(connection, service(gone)), Outcome::transportError);
}

// The endpoint is the QuorvelWorkspaceOrigin setting plus "/api/widgets/device". An http origin,
// an empty one, or one without a scheme yields no endpoint.
TEST(SummaryEndpoint, IsTheWorkspaceOriginsDevicePathOverHttpsOnly) {
  auto settings = [](std::string origin) {
    return core::TableBuildSettings({{"QuorvelWorkspaceOrigin", std::move(origin)}});
  };
  EXPECT_EQ(widgetDeviceEndpoint(settings("https://despacho.example")),
            "https://despacho.example/api/widgets/device");
  EXPECT_EQ(widgetDeviceEndpoint(settings("https://localhost:8443")),
            "https://localhost:8443/api/widgets/device");
  EXPECT_EQ(widgetDeviceEndpoint(settings("http://despacho.example")), std::nullopt);
  EXPECT_EQ(widgetDeviceEndpoint(settings("")), std::nullopt);
  EXPECT_EQ(widgetDeviceEndpoint(settings("despacho")), std::nullopt);
}

// Any subset of kinds is valid, including none. A repeated kind, a kind that does not match
// exactly (even by a leading space), or a negative count is not.
TEST(SummaryCounts, AreValidOnlyWithinTheLimits) {
  using Count = DeviceWidgetSummary::Count;
  struct Case {
    const char* name;
    std::vector<Count> counts;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"seven kinds",
       {{"AGENDA", 0},
        {"DEADLINES", 1},
        {"TASKS", 2},
        {"MESSAGES", 3},
        {"RECENT", 4},
        {"DOCUMENTS", 5},
        {"NEWS", 1000000000}},
       true},
      {"some kinds missing", {{"NEWS", 4}}, true},
      {"a repeated kind", {{"NEWS", 4}, {"NEWS", 5}}, false},
      {"a kind with spaces", {{" NEWS", 4}}, false},
      {"below zero", {{"NEWS", -1}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(countsAreValid(c.counts), c.valid) << c.name;
}

}  // namespace
}  // namespace quorvel::widgets
