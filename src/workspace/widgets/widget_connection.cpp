// Connecting and disconnecting the desktop widgets.

#include <exception>
#include <utility>

#include "core/async/callback_awaiter.h"
#include "core/url.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/full_workspace_model.h"
#include "workspace/widgets/widget_connection_attempt.h"

namespace quorvel::workspace {

namespace {

constexpr std::string_view sessionExpired =
    "Tu sesión ha caducado. Vuelve a iniciar sesión para conectar los widgets.";
constexpr std::string_view notConfirmed =
    "No se pudo confirmar la conexión de los widgets. Actualiza el despacho e inténtalo de nuevo.";

}  // namespace

std::string NativeWidgetConnectionFailure::userText() const {
  switch (kind) {
    case Kind::response:
      if (status == 403 && code == "MFA_REQUIRED") {
        return "Confirma el segundo factor de tu cuenta en la pantalla de verificación. Después, "
               "vuelve a conectar los widgets desde las opciones de la app.";
      }
      if (status == 401 || code == "SESSION_REQUIRED") return std::string(sessionExpired);
      if (status == 403) {
        return "No se ha autorizado la conexión de los widgets. Comprueba el acceso a este "
               "despacho y la verificación de tu cuenta.";
      }
      if (status == 429) {
        return "Espera antes de volver a conectar los widgets. Si ya tienes varias conexiones, "
               "revísalas desde Personalizar el inicio.";
      }
      if (status >= 500 && status <= 599) {
        return "La conexión de los widgets no está disponible temporalmente. Inténtalo de nuevo "
               "en unos momentos.";
      }
      return std::string(notConfirmed);
    case Kind::invalidResponse:
      return std::string(notConfirmed);
    case Kind::storage:
      return "No se pudo guardar la conexión de los widgets en el llavero protegido de este "
             "dispositivo. Actualiza la app e inténtalo de nuevo.";
    case Kind::transport:
      return "No se pudo contactar con el servicio de widgets. Comprueba la conexión a internet e "
             "inténtalo de nuevo.";
  }
  return std::string(notConfirmed);
}

std::string widgetDeviceScript(const core::Uuid& firm, const core::Uuid& device) {
  return "(async()=>{const r=await fetch('/api/widgets/device',{method:'POST',headers:{'Content-"
         "Type':'application/json'},body:JSON.stringify({firmId:'" +
         firm.upper() + "',deviceId:'" + device.upper() +
         "'})});return {status:r.status,body:await r.json()};})()";
}

WidgetDeviceResult parseWidgetDeviceResult(const nlohmann::json& result, const core::Uuid& firm,
                                           core::Clock::WallTime now) {
  using Failure = NativeWidgetConnectionFailure;
  const auto invalid =
      WidgetDeviceResult{std::nullopt, Failure::of(Failure::Kind::invalidResponse)};
  if (!result.is_object()) return invalid;
  const auto status = result.find("status");
  if (status == result.end() || !status->is_number_integer()) return invalid;
  const auto bodyIt = result.find("body");
  const nlohmann::json* body = bodyIt != result.end() && bodyIt->is_object() ? &*bodyIt : nullptr;
  const auto code = status->get<std::int64_t>();
  if (code < 200 || code > 299) {
    std::optional<std::string> errorCode;
    if (body) {
      const auto found = body->find("code");
      if (found != body->end() && found->is_string()) errorCode = found->get<std::string>();
    }
    const int shown = code < -100000 || code > 100000 ? 0 : static_cast<int>(code);
    return {std::nullopt, Failure::response(shown, std::move(errorCode))};
  }
  if (!body) return invalid;
  const auto token = body->find("token");
  const auto expires = body->find("expiresAt");
  if (token == body->end() || !token->is_string() || expires == body->end() ||
      !expires->is_string()) {
    return invalid;
  }
  const auto expiresAt = core::parseInternetDateTime(expires->get<std::string>());
  if (!expiresAt) return invalid;
  store::WidgetConnection connection{token->get<std::string>(), firm, *expiresAt};
  if (!store::isWidgetToken(connection.token) || !(connection.expiresAt > now)) return invalid;
  return {std::move(connection), std::nullopt};
}

std::optional<core::Url> verificationPageURL(const core::Url& workspaceURL,
                                             const core::Uuid& firm) {
  return workspaceURL.resolve("/cuenta/verificar?firm=" + firm.lower());
}

void FullWorkspaceModel::connectWidgets() {
  if (connectingWidgets) return;
  const auto current = currentURL();
  const auto firm = workspaceFirmId(current);
  const bool admitted =
      !locked.get() && !shielded.get() && !opening.get() && hadWebSession && firm && current &&
      isWorkspaceURL(*current) &&
      workspaceURL.host() ==
          core::Url::parse(buildSettings_->valueOr(core::setting::workspaceOrigin, ""))
              .value_or(workspaceURL)
              .host();
  if (!admitted) {
    message = std::string(widget_text::openFirm);
    return;
  }

  auto device = core::Uuid::parse(userDefaults_->string(widgetDeviceDefaultsKey).value_or(""));
  if (!device) device = core::Uuid::random();
  userDefaults_->setString(widgetDeviceDefaultsKey, device->upper());

  connectingWidgets = true;
  tasks_.spawn(runWidgetConnection(widgetDeviceScript(*firm, *device), *firm, cookieEpoch));
}

bool FullWorkspaceModel::widgetAttemptHolds(int epoch, const core::Uuid& firm) const {
  return cookieEpoch == epoch && !locked.get() && !shielded.get() && hadWebSession &&
         workspaceFirmId(currentURL()) == firm;
}

core::Task<void> FullWorkspaceModel::runWidgetConnection(std::string script, core::Uuid firm,
                                                         int epoch) {
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{connectingWidgets};

  const std::shared_ptr<WebView> view = web.get();
  const std::string body = "return await " + script;
  auto call = core::completionOf<JavaScriptResult>(
      JavaScriptResult{}, [view, body](core::OnceCallback<JavaScriptResult> finished) {
        view->callAsyncJavaScript(body, nlohmann::json::object(), std::move(finished));
      });
  const JavaScriptResult answer = co_await call;
  if (!answer.ok) {
    if (widgetAttemptHolds(epoch, firm)) {
      message = NativeWidgetConnectionFailure::of(NativeWidgetConnectionFailure::Kind::transport)
                    .userText();
    }
    co_return;
  }

  auto parsed = parseWidgetDeviceResult(answer.value, firm, clock_->now());
  if (parsed.failure) {
    if (!widgetAttemptHolds(epoch, firm)) co_return;
    message = parsed.failure->userText();
    if (parsed.failure->asksForSecondFactor()) {
      if (const auto page = verificationPageURL(workspaceURL, firm)) {
        web.get()->load(LoadRequest{page->toString(), CachePolicy::useProtocolPolicy,
                                    std::chrono::seconds{60}});
      }
    }
    co_return;
  }

  const store::WidgetConnection connection = *parsed.connection;
  if (!widgetAttemptHolds(epoch, firm)) {
    // The window locked, the page changed firm or the sign-in ended meanwhile: the token must
    // not outlive the moment it was asked for.
    auto revoking = revokeWidgetConnection_(connection);
    co_await std::move(revoking);
    co_return;
  }
  bool saved = true;
  try {
    widgetConnection->save(connection);
  } catch (const std::exception&) {
    saved = false;
  }
  if (saved) {
    widgetCenter_->reloadAllTimelines();
    // The desktop has no widget gallery of its own: the host's gallery is where they are added.
    widgetCenter_->openGallery();
    message = std::string(widget_text::connected);
    co_return;
  }
  auto revoking = revokeWidgetConnection_(connection);
  co_await std::move(revoking);
  if (widgetAttemptHolds(epoch, firm)) {
    message =
        NativeWidgetConnectionFailure::of(NativeWidgetConnectionFailure::Kind::storage).userText();
  }
}

void FullWorkspaceModel::disconnectWidgetsLocally(bool announce) {
  hooks_->disconnectWidgetsLocally();
  std::optional<store::WidgetConnection> stored;
  try {
    stored = widgetConnection->load();
  } catch (const std::exception&) {
  }
  try {
    widgetConnection->remove();
  } catch (const std::exception&) {
  }
  widgetCenter_->reloadAllTimelines();
  if (announce) message = std::string(widget_text::disconnected);
  if (stored) tasks_.spawn(revokeAfterDisconnect(*stored, announce));
}

core::Task<void> FullWorkspaceModel::revokeAfterDisconnect(store::WidgetConnection connection,
                                                           bool announce) {
  auto revoking = revokeWidgetConnection_(std::move(connection));
  const bool revoked = co_await std::move(revoking);
  if (!revoked && announce) message = std::string(widget_text::revokeUnconfirmed);
}

}  // namespace quorvel::workspace
