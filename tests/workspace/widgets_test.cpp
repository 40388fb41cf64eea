/*
 * Tests connecting the device's widgets from a window: the script posted to /api/widgets/device,
 * when a connection is allowed to start, how each server answer becomes a message, a stored
 * connection and the widget gallery, and the revocation of tokens that arrive too late or cannot
 * be saved. It also covers local disconnection and the verification page URL. The fixture's
 * helpers find the connection call in the fake web view by its script and answer it. Table tests
 * build a fresh WindowFixture per case, so no state carries between cases.
 */
#include <gtest/gtest.h>

#include "window_fixture.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/widgets/widget_connection_attempt.h"

namespace quorvel::workspace::testing {
namespace {

using json = nlohmann::json;

const std::string openFirmForWidgets = "Abre tu despacho para conectar sus widgets.";
const std::string connected =
    "Widgets conectados. Añádelos desde la galería de Widgets de Quorvel. Muestran solo "
    "contadores, sin nombres ni documentos. Se desconectan al bloquear el despacho o cerrar "
    "sesión.";
const std::string notConfirmed =
    "No se pudo confirmar la conexión de los widgets. Actualiza el despacho e inténtalo de nuevo.";
const std::string secondFactor =
    "Confirma el segundo factor de tu cuenta en la pantalla de verificación. Después, vuelve a "
    "conectar los widgets desde las opciones de la app.";
const std::string sessionExpired =
    "Tu sesión ha caducado. Vuelve a iniciar sesión para conectar los widgets.";
const std::string transport =
    "No se pudo contactar con el servicio de widgets. Comprueba la conexión a internet e "
    "inténtalo de nuevo.";
const std::string storage =
    "No se pudo guardar la conexión de los widgets en el llavero protegido de este dispositivo. "
    "Actualiza la app e inténtalo de nuevo.";
const std::string disconnected = "Widgets desconectados en este dispositivo.";
const std::string unconfirmed =
    "Se han ocultado los widgets. Falta confirmar la desconexión en el servidor; revócala desde "
    "Personalizar el inicio cuando tengas conexión.";
// Forty-three characters is the length the answer table accepts, since 42 and 44 are rejected, as
// are '+' and '/' at the 43rd place.
const std::string goodToken(43, 'A');

class WidgetsTest : public ::testing::Test {
 protected:
  WindowFixture fx;

  // Matches by script prefix (rfind at 0 is a starts-with test) and returns pointers into the fake
  // web view's recorded calls.
  std::vector<JavaScriptCall*> connectionCalls() {
    std::vector<JavaScriptCall*> found;
    for (auto& call : fx.web().javaScriptCalls()) {
      if (call.script.rfind("return await (async()=>{const r=await fetch('/api/widgets/device'",
                            0) == 0) {
        found.push_back(&call);
      }
    }
    return found;
  }

  // Connects and answers the page's call with `value` (or a failed call).
  void connectAnswering(const JavaScriptResult& answer) {
    fx.model().connectWidgets();
    fx.h.executor->runUntilIdle();
    auto calls = connectionCalls();
    ASSERT_EQ(calls.size(), 1u);
    calls[0]->done(answer);
    fx.settle();
  }

  json success() const {
    return {{"status", 200},
            {"body", {{"token", goodToken}, {"expiresAt", "2030-01-01T00:00:00Z"}}}};
  }
};

// A stored device id that is not a UUID ("abc") is replaced by a fresh upper-case UUID. The firm
// id in the page URL is upper-cased inside the script, and the call carries no arguments.
TEST_F(WidgetsTest, TheScriptCarriesBothIdsInUpperCaseAndTheDeviceIdIsKept) {
  fx.h.defaults->setString("Quorvel.widgetDeviceID", "abc");
  auto& model = fx.open("https://quorvel.test/workspace/1b4e28ba-2fa1-11d2-883f-0016d3cca427/x");
  model.connectWidgets();
  fx.h.executor->runUntilIdle();
  auto calls = connectionCalls();
  ASSERT_EQ(calls.size(), 1u);
  const auto device = fx.h.defaults->string("Quorvel.widgetDeviceID");
  ASSERT_TRUE(device);
  ASSERT_TRUE(core::Uuid::parse(*device));
  EXPECT_EQ(*device, core::Uuid::parse(*device)->upper());
  // The full script text, so any change to the request body or to the shape of the answer shows up
  // here.
  EXPECT_EQ(calls[0]->script,
            "return await (async()=>{const r=await fetch('/api/widgets/device',{method:'POST',"
            "headers:{'Content-Type':'application/json'},body:JSON.stringify({firmId:'1B4E28BA-"
            "2FA1-11D2-883F-0016D3CCA427',deviceId:'" +
                *device + "'})});return {status:r.status,body:await r.json()};})()");
  EXPECT_EQ(calls[0]->arguments, json::object());
  EXPECT_TRUE(model.connectingWidgets);

  // A second choice while the first runs: nothing.
  model.connectWidgets();
  fx.h.executor->runUntilIdle();
  EXPECT_EQ(connectionCalls().size(), 1u);
  EXPECT_EQ(model.message.get(), "");
  calls[0]->done(JavaScriptResult{true, success()});
  fx.settle();
  EXPECT_FALSE(model.connectingWidgets);

  // The same id next time.
  model.connectWidgets();
  EXPECT_EQ(fx.h.defaults->string("Quorvel.widgetDeviceID"), device);
}

// A good answer stores the token with the page's firm, reloads the widgets once, opens the gallery
// once and revokes nothing.
TEST_F(WidgetsTest, ASuccessfulConnectionIsStoredAndTheWidgetsReload) {
  fx.open();
  const int reloads = fx.h.widgetCenter->reloads;
  connectAnswering(JavaScriptResult{true, success()});
  ASSERT_TRUE(fx.h.widgets->stored);
  EXPECT_EQ(fx.h.widgets->stored->token, goodToken);
  EXPECT_EQ(fx.h.widgets->stored->firmId, uuid(firmA));
  EXPECT_EQ(fx.h.widgetCenter->reloads, reloads + 1);
  // The widgets are added from the host's gallery, which comes up.
  EXPECT_EQ(fx.h.widgetCenter->galleries, 1);
  EXPECT_EQ(fx.model().message.get(), connected);
  EXPECT_TRUE(fx.h.revoked.empty());
}

// Each case must end with the "open your firm" message, no connecting flag and no call to the
// device endpoint. The test's own `fx` is not used.
TEST_F(WidgetsTest, AdmissionNeedsAnOpenFirmPage) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> arrange;
  };
  const Case cases[] = {
      {"locked", [](WindowFixture& f) { f.lockCommand(); }},
      {"shielded", [](WindowFixture& f) { f.model().sceneBecameInactive(); }},
      {"opening", [](WindowFixture& f) { f.model().opening = true; }},
      {"no firm", [](WindowFixture& f) { f.arrive("https://quorvel.test/login"); }},
      {"other origin",
       [](WindowFixture& f) {
         f.arrive("https://other.test/workspace/" + std::string(firmA) + "/dashboard");
       }},
      {"signed out", [](WindowFixture& f) { f.model().hadWebSession = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture local;
    local.open();
    c.arrange(local);
    local.model().connectWidgets();
    local.h.executor->runUntilIdle();
    EXPECT_EQ(local.model().message.get(), openFirmForWidgets);
    EXPECT_FALSE(local.model().connectingWidgets);
    for (auto& call : local.web().javaScriptCalls()) {
      EXPECT_EQ(call.script.find("/api/widgets/device"), std::string::npos);
    }
  }
}

// The MFA code counts only with 403, where it also loads the verification page. A 401 with the
// same code reads as an expired session. The status must be an integer and the body an object with
// a well-formed token and a future UTC expiry. Fractional seconds are accepted but a missing "Z"
// is not. A failed call reports a transport error.
TEST_F(WidgetsTest, TheAnswerTable) {
  struct Case {
    const char* name;
    bool ok;
    std::string result;  // JSON text of the page's answer
    std::string message;
    bool verifies;
  };
  auto answer = [](const std::string& status, const std::string& body) {
    return "{\"status\":" + status + ",\"body\":" + body + "}";
  };
  auto ok = [&](const std::string& token, const std::string& expires) {
    return answer("200", "{\"token\":\"" + token + "\",\"expiresAt\":\"" + expires + "\"}");
  };
  const std::string later = "2030-01-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"403 MFA", true, answer("403", R"({"code":"MFA_REQUIRED"})"), secondFactor, true},
      {"401 MFA", true, answer("401", R"({"code":"MFA_REQUIRED"})"), sessionExpired, false},
      {"403 session", true, answer("403", R"({"code":"SESSION_REQUIRED"})"), sessionExpired, false},
      {"403", true, answer("403", "{}"),
       "No se ha autorizado la conexión de los widgets. Comprueba el acceso a este despacho y la "
       "verificación de tu cuenta.",
       false},
      {"429", true, answer("429", "null"),
       "Espera antes de volver a conectar los widgets. Si ya tienes varias conexiones, revísalas "
       "desde Personalizar el inicio.",
       false},
      {"503", true, answer("503", R"("x")"),
       "La conexión de los widgets no está disponible temporalmente. Inténtalo de nuevo en unos "
       "momentos.",
       false},
      {"404", true, answer("404", "{}"), notConfirmed, false},
      {"status not integer", true, answer("200.5", "{}"), notConfirmed, false},
      {"not an object", true, "[]", notConfirmed, false},
      {"2xx array body", true, answer("200", "[]"), notConfirmed, false},
      {"42 chars", true, ok(std::string(42, 'a'), later), notConfirmed, false},
      {"44 chars", true, ok(std::string(44, 'a'), later), notConfirmed, false},
      {"plus", true, ok(std::string(42, 'a') + "+", later), notConfirmed, false},
      {"slash", true, ok(std::string(42, 'a') + "/", later), notConfirmed, false},
      {"past", true, ok(goodToken, "2001-01-01T00:00:00Z"), notConfirmed, false},
      {"no zone", true, ok(goodToken, "2030-01-01T00:00:00"), notConfirmed, false},
      {"fraction", true, ok(goodToken, "2030-01-01T00:00:00.250Z"), connected, false},
      {"call failed", false, "null", transport, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture local;
    local.open();
    const auto loads = local.web().loads().size();
    local.model().connectWidgets();
    local.h.executor->runUntilIdle();
    JavaScriptCall* call = nullptr;
    for (auto& each : local.web().javaScriptCalls()) {
      if (each.script.find("/api/widgets/device") != std::string::npos) call = &each;
    }
    ASSERT_TRUE(call);
    call->done(JavaScriptResult{c.ok, json::parse(c.result)});
    local.settle();
    EXPECT_EQ(local.model().message.get(), c.message);
    // The connection is stored, and the gallery opened, only when the message is the success one.
    EXPECT_EQ(local.h.widgets->stored.has_value(), c.message == connected);
    EXPECT_EQ(local.h.widgetCenter->galleries, c.message == connected ? 1 : 0);
    EXPECT_TRUE(local.h.revoked.empty());
    // Only the 403 MFA case opens the verification page, with the firm in the query and the
    // protocol's cache policy; every other case loads nothing.
    if (c.verifies) {
      ASSERT_EQ(local.web().loads().size(), loads + 1);
      EXPECT_EQ(local.web().loads().back().url,
                "https://quorvel.test/cuenta/verificar?firm=" + std::string(firmA));
      EXPECT_EQ(local.web().loads().back().cachePolicy, CachePolicy::useProtocolPolicy);
    } else {
      EXPECT_EQ(local.web().loads().size(), loads);
    }
  }
}

// If the window locks, moves to another firm or bumps cookieEpoch before the answer arrives, the
// good token is revoked. Nothing is stored, no message is shown and the connecting flag is
// cleared.
TEST_F(WidgetsTest, AStaleAnswerIsRevokedAndNothingIsStored) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> meanwhile;
  };
  const Case cases[] = {
      {"locked", [](WindowFixture& f) { f.lockCommand(); }},
      {"another firm",
       [](WindowFixture& f) {
         f.web().setUri(workspacePage(firmB));
         f.h.executor->runUntilIdle();
       }},
      {"session ended", [](WindowFixture& f) { ++f.model().cookieEpoch; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture local;
    local.open();
    local.model().connectWidgets();
    local.h.executor->runUntilIdle();
    JavaScriptCall* call = nullptr;
    for (auto& each : local.web().javaScriptCalls()) {
      if (each.script.find("/api/widgets/device") != std::string::npos) call = &each;
    }
    ASSERT_TRUE(call);
    c.meanwhile(local);
    // Cleared after `meanwhile`, so a message set by locking or navigating does not count against
    // the answer's handling.
    local.model().message = std::string();
    call->done(JavaScriptResult{
        true, json{{"status", 200},
                   {"body", {{"token", goodToken}, {"expiresAt", "2030-01-01T00:00:00Z"}}}}});
    local.settle();
    EXPECT_EQ(local.h.revoked, std::vector<std::string>{goodToken});
    EXPECT_FALSE(local.h.widgets->stored);
    EXPECT_EQ(local.model().message.get(), "");
    EXPECT_FALSE(local.model().connectingWidgets);
  }
}

// When the keyring refuses the save, the token is revoked and the storage failure message is
// shown.
TEST_F(WidgetsTest, ARefusedSaveRevokesFirstThenTellsTheUser) {
  fx.open();
  fx.h.widgets->saveFails = true;
  connectAnswering(JavaScriptResult{true, success()});
  EXPECT_EQ(fx.h.revoked, std::vector<std::string>{goodToken});
  EXPECT_EQ(fx.model().message.get(), storage);
}

// Disconnecting with the announcement sets its message and reloads the widgets at once, without
// opening the gallery. With nothing stored there is nothing to revoke.
TEST_F(WidgetsTest, DisconnectingDeletesReloadsAndRevokesInTheBackground) {
  auto& model = fx.open();
  const int reloads = fx.h.widgetCenter->reloads;
  model.disconnectWidgetsLocally(true);
  EXPECT_EQ(model.message.get(), disconnected);
  EXPECT_EQ(fx.h.widgetCenter->reloads, reloads + 1);
  EXPECT_EQ(fx.h.widgetCenter->galleries, 0);
  fx.settle();
  EXPECT_TRUE(fx.h.revoked.empty());  // nothing stored, nothing to revoke

  fx.h.widgets->stored = store::WidgetConnection{goodToken, uuid(firmA), {}};
  // The server refuses the revocation, so once settled the message changes to the unconfirmed one,
  // although the local connection was already deleted.
  fx.h.revokeAnswer = false;
  model.disconnectWidgetsLocally(true);
  EXPECT_EQ(model.message.get(), disconnected);
  EXPECT_FALSE(fx.h.widgets->stored);
  fx.settle();
  EXPECT_EQ(fx.h.revoked, std::vector<std::string>{goodToken});
  EXPECT_EQ(model.message.get(), unconfirmed);

  // Without announcement nothing is shown, whatever the server says.
  model.message = std::string();
  fx.h.widgets->stored = store::WidgetConnection{goodToken, uuid(firmA), {}};
  model.disconnectWidgetsLocally(false);
  fx.settle();
  EXPECT_EQ(model.message.get(), "");
  EXPECT_EQ(fx.h.revoked.size(), 2u);
}

// The firm goes into the query in lower case, whatever case the parsed UUID came in.
TEST_F(WidgetsTest, VerificationPageReplacesTheQuery) {
  const auto url = verificationPageURL(*core::Url::parse("https://quorvel.test"),
                                       *core::Uuid::parse("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->toString(),
            "https://quorvel.test/cuenta/verificar?firm=1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

}  // namespace
}  // namespace quorvel::workspace::testing
