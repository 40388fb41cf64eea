// The store's AI calls to the workspace host's HTTP API against the stand-in server: the
// requests, the store's checks, the mapping of refusals and the retry of a draft.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "standin_store_fixture.h"
#include "store/backend/backend_error.h"
#include "store/native_error.h"

namespace quorvel::store {
namespace {

namespace demo = standin::demo;

constexpr const char* kUnconfirmed =
    "No se pudo confirmar la operación. Comprueba la conexión antes de repetirla.";

class AiCallsTest : public testing::StandinStoreTest {
 protected:
  void SetUp() override {
    StandinStoreTest::SetUp();
    signInDemo();
  }

  static AiRequest consultation(std::string_view firmId) {
    AiRequest request;
    request.firmId = firm(firmId);
    request.id = *core::Uuid::parse("2b4c6d8e-0f1a-4b3c-8d5e-6f7a8b9c0d1e");
    request.action = "legal_chat";
    request.chatMode = "estrategia";
    request.title = "Plazo de contestación";
    request.facts = "Demanda notificada el 3 de marzo.";
    request.conversation = {{"user", "¿Cabe reconvención?"},
                            {"assistant", "Sí, con la contestación."}};
    request.objective = "¿Cuál es el plazo para contestar?";
    request.disclosureAccepted = true;
    return request;
  }

  std::int64_t remaining() { return run(store_->aiSettings()).remaining; }
};

TEST_F(AiCallsTest, SettingsAreAGetWithTheFirmInUpperCaseAndTheBearerToken) {
  const std::string token = accessToken();
  AiStatus status = run(store_->aiSettings());
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.remaining, 25);
  EXPECT_EQ(status.providerLabel, "Proveedor de IA de demostración");

  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The firm was selected from its lower-case text.
  EXPECT_EQ(sent[0].target, "/api/native/ai/settings?firmId=3F6C1E2A-8B4D-4C1F-9A7E-2D5B8C9E0F11");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_FALSE(sent[0].header("Content-Type"));
  EXPECT_EQ(sent[0].body, "");
  EXPECT_FALSE(sent[0].header("Cookie"));
}

TEST_F(AiCallsTest, DraftIsAJsonPostOfTheRequestWithTheBearerToken) {
  const std::string token = accessToken();
  const AiRequest request = consultation(demo::firmMartin);
  AiResult result = run(store_->draft(request));
  EXPECT_EQ(result.title, "Consulta: Plazo de contestación");
  EXPECT_NE(result.body.find("¿Cuál es el plazo para contestar?"), std::string::npos);

  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/native/ai/draft");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(core::parseJson(sent[0].body), request.toJson());
}

TEST_F(AiCallsTest, TheStoresChecksComeFirstAndSendNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> call;
    const char* text;
  };
  auto settings = [&] { return nativeFailure(store_->aiSettings()); };
  auto draftFor = [&](std::string_view firmId) {
    return [this, firmId] { return nativeFailure(store_->draft(consultation(firmId))); };
  };
  const Case cases[] = {
      // No firm is tested before the lock.
      {"settings, no firm and locked",
       [&] {
         store_->selectedFirm = std::nullopt;
         store_->locked = true;
       },
       settings, "Selecciona un despacho."},
      {"settings, locked", [&] { store_->locked = true; }, settings, "Desbloquea tu despacho."},
      {"draft, locked", [&] { store_->locked = true; }, draftFor(demo::firmMartin),
       "Sesión requerida."},
      {"draft, viewer of the selected firm", [&] { store_->selectedFirm = firm(demo::firmOrtega); },
       draftFor(demo::firmOrtega), "Sesión requerida."},
      {"draft for another firm than the selected one", [] {}, draftFor(demo::firmOrtega),
       "Sesión requerida."},
      {"draft, no firm", [&] { store_->selectedFirm = std::nullopt; }, draftFor(demo::firmMartin),
       "Sesión requerida."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(c.call(), c.text);
    EXPECT_TRUE(requests().empty());
    store_->locked = false;
    store_->selectedFirm = firm(demo::firmMartin);
  }
}

TEST_F(AiCallsTest, RefusalsShowTheApisOwnTextOrAFixedOne) {
  struct Case {
    int status;
    std::optional<std::string> error;  // none: an HTML body
    std::string text;
  };
  const Case cases[] = {
      {403, "No perteneces a este despacho.", "No perteneces a este despacho."},
      {429, "El despacho ha agotado las consultas de IA disponibles.",
       "El despacho ha agotado las consultas de IA disponibles."},
      {400, "", ""},  // an empty text is still the API's text
      {500, std::nullopt, kUnconfirmed},
      {302, std::nullopt, kUnconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_->failNextAiCalls(1, c.status, c.error);
    EXPECT_EQ(nativeFailure(store_->aiSettings()), c.text);
    server_->failNextAiCalls(1, c.status, c.error);
    EXPECT_EQ(nativeFailure(store_->draft(consultation(demo::firmMartin))), c.text);
  }
}

TEST_F(AiCallsTest, AnUnreadableSuccessIsTheDecodersFailure) {
  // A 200 whose body lacks the answer's fields.
  server_->failNextAiCalls(1, 200, "sin datos");
  EXPECT_THROW(run(store_->aiSettings()), core::JsonDecodeError);
  server_->failNextAiCalls(1, 200, "sin datos");
  EXPECT_THROW(run(store_->draft(consultation(demo::firmMartin))), core::JsonDecodeError);
}

TEST_F(AiCallsTest, ARetriedDraftRepeatsTheSameRequestAndIsAnsweredOnce) {
  const AiRequest request = consultation(demo::firmMartin);
  server_->failNextAiCalls(1, 503, "El servicio de IA no está disponible.");
  EXPECT_EQ(nativeFailure(store_->draft(request)), "El servicio de IA no está disponible.");

  AiResult answer = run(store_->draft(request));
  AiResult again = run(store_->draft(request));
  EXPECT_EQ(again, answer);

  auto drafts = requestsTo("/api/native/ai/draft");
  ASSERT_EQ(drafts.size(), 3u);
  for (const auto& sent : drafts) {
    EXPECT_EQ(core::parseJson(sent.body)["id"], "2B4C6D8E-0F1A-4B3C-8D5E-6F7A8B9C0D1E");
    EXPECT_EQ(sent.body, drafts[0].body);
  }
  // One answer counted against the allowance.
  EXPECT_EQ(remaining(), 24);
}

TEST_F(AiCallsTest, WithoutAStoredSessionNothingIsSent) {
  store_ = launch();
  storage_->remove("quorvel.backend.session.v1");
  store_->selectedFirm = firm(demo::firmMartin);
  try {
    run(store_->aiSettings());
    ADD_FAILURE() << "the call succeeded";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.kind(), BackendErrorKind::notSignedIn);
  }
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quorvel::store
