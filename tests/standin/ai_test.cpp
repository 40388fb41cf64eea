#include "standin_fixture.h"

#include <fstream>

namespace quorvel::standin::testing {
namespace {

using nlohmann::json;

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class Ai : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    token_ = secondFactorSession()["access_token"];
    ASSERT_FALSE(token_.empty());
  }

  httplib::Result settings(std::string_view firm, const std::string& token) {
    return client()->Get("/api/native/ai/settings?firmId=" + std::string(firm),
                         {{"Authorization", "Bearer " + token}});
  }
  httplib::Result settings() { return settings(upper(demo::firmMartin), token_); }

  static json request(std::string_view firm = demo::firmMartin) {
    return {{"firmId", upper(firm)},
            {"id", upper(newUuid())},
            {"action", "legal_chat"},
            {"chatMode", "estrategia"},
            {"title", "Despido disciplinario"},
            {"facts", "El trabajador fue despedido sin carta."},
            {"sourceText", ""},
            {"sourceName", ""},
            {"conversation", json::array({{{"role", "user"}, {"content", "¿Plazo?"}},
                                          {{"role", "assistant"}, {"content", "Veinte días."}}})},
            {"objective", "¿Procede reclamar la improcedencia?"},
            {"disclosureAccepted", true}};
  }

  httplib::Result draft(const json& body, const std::string& token) {
    return client()->Post("/api/native/ai/draft", {{"Authorization", "Bearer " + token}},
                          body.dump(), "application/json");
  }
  httplib::Result draft(const json& body) { return draft(body, token_); }

  std::int64_t remaining() { return bodyOf(settings())["remaining"].get<std::int64_t>(); }

  static void expectApiError(const httplib::Result& res, int status) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << res->body;
    auto body = bodyOf(res);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty());
  }

  std::string token_;
};

TEST_F(Ai, SettingsDescribeTheFirmsAllowance) {
  auto res = settings();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = bodyOf(res);
  EXPECT_EQ(body, json({{"enabled", true},
                        {"configured", true},
                        {"remaining", 25},
                        {"providerLabel", "Proveedor de IA de demostración"},
                        {"processingLocation", "Unión Europea"}}));
  // Any letter case of the firm; a viewer may read the settings of its firm.
  EXPECT_EQ(settings(demo::firmMartin, token_)->status, 200);
  EXPECT_EQ(settings(demo::firmOrtega, token_)->status, 200);

  auto ana = passwordGrant(demo::anaEmail)["access_token"].get<std::string>();
  auto disabled = settings(demo::firmCosta, ana);
  ASSERT_EQ(disabled->status, 200);
  EXPECT_EQ(bodyOf(disabled)["enabled"], false);
}

TEST_F(Ai, CallsNeedALiveSecondFactorSessionOfAMember) {
  auto firstLevel = passwordGrant()["access_token"].get<std::string>();
  expectApiError(settings(upper(demo::firmMartin), firstLevel), 403);
  EXPECT_EQ(bodyOf(settings(upper(demo::firmMartin), firstLevel))["code"], "MFA_REQUIRED");
  expectApiError(settings(upper(demo::firmCosta), token_), 403);
  expectApiError(settings("not-a-firm", token_), 400);
  expectApiError(settings(upper(demo::firmMartin), ""), 401);
  expectApiError(settings(upper(demo::firmMartin), "a.b.c"), 401);
  expectApiError(draft(request(), firstLevel), 403);

  // A session ended on this device no longer reaches the API.
  advance(30);  // the next authenticator code
  auto session = secondFactorSession();
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(client()
                ->Post("/auth/v1/logout?scope=local", backendHeaders(session["access_token"]), "",
                       "application/json")
                ->status,
            204);
  expectApiError(settings(upper(demo::firmMartin), session["access_token"]), 401);
}

TEST_F(Ai, DraftAnswersOnceAndRepeatsTheAnswerForARetry) {
  auto body = request();
  auto res = draft(body);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto result = bodyOf(res);
  EXPECT_TRUE(result["title"].is_string());
  EXPECT_TRUE(result["body"].is_string());
  EXPECT_TRUE(result["missingFacts"].is_array());
  ASSERT_TRUE(result["reviewChecks"].is_array());
  EXPECT_FALSE(result["reviewChecks"].empty());
  EXPECT_EQ(result.size(), 4u);
  EXPECT_EQ(remaining(), 24);

  auto retry = draft(body);
  ASSERT_EQ(retry->status, 200);
  EXPECT_EQ(bodyOf(retry), result);
  EXPECT_EQ(remaining(), 24);

  // The same request id from another user is refused rather than answered with this draft.
  auto ana = passwordGrant(demo::anaEmail)["access_token"].get<std::string>();
  auto stolen = body;
  stolen["firmId"] = upper(demo::firmCosta);
  expectApiError(draft(stolen, ana), 409);

  auto summary = request();
  summary["action"] = "judgment_summary";
  summary["conversation"] = json::array();
  summary["sourceName"] = "STS 1045/2023";
  summary["sourceText"] = "FALLO: Se estima el recurso de casación.";
  auto summarised = draft(summary);
  ASSERT_EQ(summarised->status, 200) << summarised->body;
  EXPECT_NE(bodyOf(summarised)["title"].get<std::string>().find("STS 1045/2023"),
            std::string::npos);
}

TEST_F(Ai, DraftRefusesInvalidRequestsWithAnErrorText) {
  auto matter = json::parse(client()
                                ->Get("/rest/v1/matters?select=id&firm_id=eq." +
                                          std::string(demo::firmOrtega) + "&limit=1",
                                      backendHeaders(token_))
                                ->body)[0]["id"];
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    int status;
  };
  const Case cases[] = {
      {"viewer", [](json& r) { r["firmId"] = upper(demo::firmOrtega); }, 403},
      {"not a member", [](json& r) { r["firmId"] = upper(demo::firmCosta); }, 403},
      {"no disclosure", [](json& r) { r["disclosureAccepted"] = false; }, 400},
      {"unknown action", [](json& r) { r["action"] = "contract_review"; }, 400},
      {"missing title", [](json& r) { r.erase("title"); }, 400},
      {"null matter", [](json& r) { r["matterId"] = nullptr; }, 400},
      {"foreign matter", [&](json& r) { r["matterId"] = matter; }, 400},
      {"bad id", [](json& r) { r["id"] = "42"; }, 400},
      {"conversation", [](json& r) { r["conversation"] = "hola"; }, 400},
      {"disclosure text", [](json& r) { r["disclosureAccepted"] = "true"; }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = request();
    c.change(body);
    expectApiError(draft(body), c.status);
  }
  auto huge = request();
  huge["sourceText"] = std::string(1'100'000, 'a');
  expectApiError(draft(huge), 413);
  EXPECT_EQ(remaining(), 25);
}

TEST_F(Ai, AnExhaustedAllowanceRefusesFurtherDrafts) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(draft(request())->status, 200) << i;
  EXPECT_EQ(remaining(), 0);
  expectApiError(draft(request()), 429);
}

TEST_F(Ai, ScriptedFailuresAnswerTheNextCalls) {
  server_->failNextAiCalls(2, 503, "Servicio de IA no disponible.");
  server_->failNextAiCalls(1, 500, std::nullopt);
  auto first = settings();
  ASSERT_EQ(first->status, 503);
  EXPECT_EQ(bodyOf(first), json({{"error", "Servicio de IA no disponible."}}));
  EXPECT_EQ(draft(request())->status, 503);
  auto bare = draft(request());
  ASSERT_EQ(bare->status, 500);
  EXPECT_TRUE(bodyOf(bare).is_discarded());  // not JSON at all
  EXPECT_EQ(settings()->status, 200);
  EXPECT_EQ(remaining(), 25);

  // Out-of-process tests script them over HTTP with the data folder's admin key.
  std::ifstream in(dataDir_ / "admin-key");
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto c = client();
  json script = {{"count", 1}, {"status", 403}, {"error", ""}};
  EXPECT_EQ(c->Post("/standin/admin/ai-failures", {{"X-Standin-Admin-Key", "guess"}}, script.dump(),
                    "application/json")
                ->status,
            403);
  EXPECT_EQ(c->Post("/standin/admin/ai-failures", {{"X-Standin-Admin-Key", key}}, R"({"count":1})",
                    "application/json")
                ->status,
            400);
  EXPECT_EQ(c->Post("/standin/admin/ai-failures", {{"X-Standin-Admin-Key", key}}, script.dump(),
                    "application/json")
                ->status,
            204);
  auto scripted = settings();
  ASSERT_EQ(scripted->status, 403);
  EXPECT_EQ(bodyOf(scripted), json({{"error", ""}}));
  EXPECT_EQ(settings()->status, 200);
}

}  // namespace
}  // namespace quorvel::standin::testing
