// The store's calls to the workspace host's HTTP API: the AI settings of the selected firm and
// one AI answer.
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/http_client.h"
#include "core/json.h"
#include "core/url.h"
#include "core/worker.h"
#include "store/native_error.h"
#include "store/workspace_store.h"

namespace quorvel::store {

namespace {

constexpr std::chrono::seconds kApiTimeout{60};

constexpr const char* kSelectFirm = "Selecciona un despacho.";
constexpr const char* kSessionRequired = "Sesión requerida.";
constexpr const char* kUnlockFirst = "Desbloquea tu despacho.";
constexpr const char* kUnconfirmed =
    "No se pudo confirmar la operación. Comprueba la conexión antes de repetirla.";
constexpr const char* kUnreadableText =
    "La consulta contiene texto ilegible. Revisa el mensaje y el documento antes de enviarla.";

bool succeeded(long status) {
  return status >= 200 && status < 300;
}

// The API's own refusal text: a JSON object with a text under "error", even an empty one.
std::optional<std::string> apiFailureText(const std::string& body) {
  try {
    nlohmann::json object = core::parseJson(body);
    if (!object.is_object()) return std::nullopt;
    return core::required<std::string>(object, "error");
  } catch (const core::JsonDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

core::Task<AiStatus> WorkspaceStore::aiSettings() {
  auto self = shared_from_this();
  const auto firm = selectedFirm.get();
  if (!firm) throw NativeError(kSelectFirm);
  std::string path =
      "/api/native/ai/settings?firmId=" + core::percentEncodeQueryValue(firm->upper());
  co_return co_await callWebApi<AiStatus>(std::move(path), std::nullopt);
}

core::Task<AiResult> WorkspaceStore::draft(AiRequest request) {
  auto self = shared_from_this();
  if (locked || !canWrite() || selectedFirm.get() != request.firmId)
    throw NativeError(kSessionRequired);
  std::string path = "/api/native/ai/draft";
  std::optional<AiRequest> body(std::move(request));
  co_return co_await callWebApi<AiResult>(std::move(path), std::move(body));
}

template <typename Answer>
core::Task<Answer> WorkspaceStore::callWebApi(std::string path, std::optional<AiRequest> body) {
  auto self = shared_from_this();
  if (locked) throw NativeError(kUnlockFirst);
  if (!transport) throw std::logic_error("the store has no transport for the HTTP API");

  // Encoded before anything is sent: text that is not UTF-8 is refused in Spanish, never with
  // the JSON library's own English message, and no quota is spent on it.
  std::optional<std::string> encoded;
  if (body) {
    try {
      encoded = body->toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
      throw NativeError(kUnreadableText);
    }
  }

  AuthSession session = co_await db->session();
  core::HttpRequest request;
  request.url = workspaceOrigin_ + path;
  request.timeout = kApiTimeout;
  // The bearer token must never follow a 3xx to another place.
  request.allowRedirects = false;
  request.headers.emplace_back("Authorization", "Bearer " + session.accessToken);
  if (encoded) {
    request.method = core::HttpMethod::post;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*encoded);
  }

  auto sender = transport;
  auto work = [sender, request = std::move(request)] { return sender->perform(request); };
  core::HttpResponse response = co_await core::onWorker(std::move(work));
  if (succeeded(response.status)) co_return Answer::fromJson(core::parseJson(response.body));
  if (auto text = apiFailureText(response.body)) throw NativeError(*text);
  throw NativeError(kUnconfirmed);
}

}  // namespace quorvel::store
