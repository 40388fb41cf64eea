// The workspace host's AI calls for the native screens, authenticated with the backend
// session's access token; and the test hook that scripts their failures.
#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"

namespace quorvel::standin {
namespace {

using nlohmann::json;

constexpr std::size_t kLargestRequest = 1'000'000;

void apiError(httplib::Response& res, int status, const std::string& error,
              const char* code = nullptr) {
  json body = {{"error", error}};
  if (code) body["code"] = code;
  sendJson(res, status, body);
}

// A failure scripted by a test answers the call before anything else is looked at.
bool scriptedFailure(Context& ctx, httplib::Response& res) {
  if (ctx.aiFailures.empty()) return false;
  auto failure = ctx.aiFailures.front();
  ctx.aiFailures.pop_front();
  if (failure.error) {
    apiError(res, failure.status, *failure.error);
  } else {
    res.status = failure.status;
    res.set_content("<html><body><h1>Error del servidor</h1></body></html>",
                    "text/html; charset=utf-8");
  }
  return true;
}

std::optional<AccessClaims> caller(Context& ctx, const httplib::Request& req,
                                   httplib::Response& res) {
  if (auto token = bearerToken(req)) {
    auto check = checkAccessToken(ctx, *token);
    if (check.claims && sessionExists(ctx, check.claims->sessionId)) return check.claims;
  }
  apiError(res, 401, "Tu sesión no es válida. Vuelve a iniciar sesión.", "UNAUTHENTICATED");
  return std::nullopt;
}

// Membership (with a write role when asked) and the second factor when the user has one.
bool admitted(Context& ctx, const AccessClaims& user, const std::string& firmId, bool write,
              httplib::Response& res) {
  auto member = memberFirm(ctx, user.userId, firmId);
  if (!member) {
    apiError(res, 403, "No perteneces a este despacho.", "FORBIDDEN");
    return false;
  }
  if (write && !isWriteRole(member->role)) {
    apiError(res, 403, "Tu función en el despacho no permite usar la IA jurídica.", "FORBIDDEN");
    return false;
  }
  if (user.aal != "aal2" && hasVerifiedFactor(ctx, user.userId)) {
    apiError(res, 403, "Verifica tu identidad con el segundo factor.", "MFA_REQUIRED");
    return false;
  }
  return true;
}

struct Quota {
  bool enabled, configured;
  std::int64_t remaining;
  std::string providerLabel, processingLocation;
};

Quota quotaOf(Context& ctx, const std::string& firmId) {
  auto row = ctx.db->queryOne(
      "SELECT enabled, configured, remaining, provider_label, processing_location FROM ai_quotas "
      "WHERE firm_id = ?",
      {firmId});
  if (!row) return {false, false, 0, "Sin configurar", "No disponible"};
  return {integer((*row)[0]) != 0, integer((*row)[1]) != 0, integer((*row)[2]), text((*row)[3]),
          text((*row)[4])};
}

void settings(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (scriptedFailure(ctx, res)) return;
  auto user = caller(ctx, req, res);
  if (!user) return;
  auto firm = canonicalUuid(req.get_param_value("firmId"));
  if (!firm) {
    apiError(res, 400, "Falta el despacho o no es válido.", "INVALID_REQUEST");
    return;
  }
  if (!admitted(ctx, *user, *firm, false, res)) return;
  auto q = quotaOf(ctx, *firm);
  sendJson(res, 200,
           {{"enabled", q.enabled},
            {"configured", q.configured},
            {"remaining", q.remaining},
            {"providerLabel", q.providerLabel},
            {"processingLocation", q.processingLocation}});
}

struct DraftRequest {
  std::string firmId, id, action, chatMode, title, facts, sourceText, sourceName, objective;
  std::optional<std::string> matterId;
  std::size_t exchanges = 0;
  bool disclosureAccepted = false;
};

std::optional<DraftRequest> parseDraft(const json& body) {
  DraftRequest d;
  auto str = [&](const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::string firm, id;
  if (!str("firmId", firm) || !str("id", id) || !str("action", d.action) ||
      !str("chatMode", d.chatMode) || !str("title", d.title) || !str("facts", d.facts) ||
      !str("sourceText", d.sourceText) || !str("sourceName", d.sourceName) ||
      !str("objective", d.objective)) {
    return std::nullopt;
  }
  auto firmId = canonicalUuid(firm);
  auto requestId = canonicalUuid(id);
  if (!firmId || !requestId) return std::nullopt;
  d.firmId = *firmId;
  d.id = *requestId;
  if (d.action != "legal_chat" && d.action != "judgment_summary") return std::nullopt;
  if (body.contains("matterId")) {
    const auto& m = body["matterId"];
    auto matter = m.is_string() ? canonicalUuid(m.get<std::string>()) : std::nullopt;
    if (!matter) return std::nullopt;
    d.matterId = matter;
  }
  auto conversation = body.find("conversation");
  if (conversation == body.end() || !conversation->is_array()) return std::nullopt;
  for (const auto& entry : *conversation) {
    if (!entry.is_object() || !entry.contains("role") || !entry["role"].is_string() ||
        !entry.contains("content") || !entry["content"].is_string()) {
      return std::nullopt;
    }
  }
  d.exchanges = conversation->size() / 2;
  auto disclosure = body.find("disclosureAccepted");
  if (disclosure == body.end() || !disclosure->is_boolean()) return std::nullopt;
  d.disclosureAccepted = disclosure->get<bool>();
  return d;
}

// The first `limit` characters of a UTF-8 text, never splitting a character.
std::string prefix(const std::string& s, std::size_t limit) {
  std::size_t bytes = 0, chars = 0;
  while (bytes < s.size() && chars < limit) {
    auto c = static_cast<unsigned char>(s[bytes]);
    bytes += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++chars;
  }
  return s.substr(0, std::min(bytes, s.size()));
}

// The stand-in writes a fixed, clearly marked draft instead of calling a model.
json draftResult(const DraftRequest& d) {
  json missing = json::array();
  json checks = json::array();
  std::string title, body;
  if (d.action == "legal_chat") {
    title = "Consulta: " + (d.title.empty() ? std::string("consulta jurídica") : d.title);
    body = "Borrador orientativo del servidor de demostración (" + d.chatMode +
           ").\n\nPregunta: " + d.objective;
    if (!d.facts.empty()) body += "\n\nHechos considerados: " + prefix(d.facts, 400);
    if (d.exchanges > 0) {
      body += "\n\nSe han tenido en cuenta " + std::to_string(d.exchanges) +
              " intercambios anteriores.";
    }
    if (d.facts.empty()) missing.push_back("Hechos relevantes del caso");
    if (!d.matterId) missing.push_back("Expediente relacionado");
    checks = {"Verificar la normativa aplicable y su vigencia", "Revisar los plazos procesales",
              "Contrastar con la jurisprudencia reciente"};
  } else {
    auto name = d.sourceName.empty() ? d.title : d.sourceName;
    title = "Resumen: " + (name.empty() ? std::string("resolución") : name);
    body = "Resumen orientativo del servidor de demostración.\n\n" +
           (d.sourceText.empty() ? std::string("No se ha aportado el texto de la resolución.")
                                 : "Extracto: " + prefix(d.sourceText, 400));
    if (d.sourceText.empty()) missing.push_back("Texto de la resolución");
    checks = {"Comprobar el fallo y los fundamentos de derecho",
              "Verificar la firmeza de la resolución"};
  }
  return {{"title", title}, {"body", body}, {"missingFacts", missing}, {"reviewChecks", checks}};
}

void draft(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (scriptedFailure(ctx, res)) return;
  auto user = caller(ctx, req, res);
  if (!user) return;
  if (req.body.size() > kLargestRequest) {
    apiError(res, 413, "La solicitud es demasiado grande.", "INVALID_REQUEST");
    return;
  }
  auto body = jsonObjectBody(req);
  auto request = body ? parseDraft(*body) : std::nullopt;
  if (!request) {
    apiError(res, 400, "Solicitud no válida.", "INVALID_REQUEST");
    return;
  }
  if (!admitted(ctx, *user, request->firmId, true, res)) return;
  auto previous = ctx.db->queryOne("SELECT firm_id, user_id, result FROM ai_drafts WHERE id = ?",
                                   {request->id});
  if (previous) {
    // A retried request gets the same answer and costs nothing more.
    if (text((*previous)[0]) != request->firmId || text((*previous)[1]) != user->userId) {
      apiError(res, 409, "Este identificador de solicitud ya se ha usado.", "CONFLICT");
      return;
    }
    sendJson(res, 200, json::parse(text((*previous)[2])));
    return;
  }
  if (!request->disclosureAccepted) {
    apiError(res, 400, "Acepta el aviso sobre el tratamiento de los datos antes de continuar.",
             "DISCLOSURE_REQUIRED");
    return;
  }
  if (request->matterId && !ctx.db->queryOne("SELECT 1 FROM matters WHERE id = ? AND firm_id = ?",
                                             {*request->matterId, request->firmId})) {
    apiError(res, 400, "El expediente no pertenece a este despacho.", "INVALID_REQUEST");
    return;
  }
  auto quota = quotaOf(ctx, request->firmId);
  if (!quota.enabled || !quota.configured) {
    apiError(res, 403, "La IA jurídica no está activada para este despacho.", "AI_DISABLED");
    return;
  }
  if (quota.remaining <= 0) {
    apiError(res, 429, "El despacho ha agotado las consultas de IA disponibles.", "QUOTA_EXCEEDED");
    return;
  }
  auto result = draftResult(*request);
  Database::Transaction tx(*ctx.db);
  ctx.db->run(
      "INSERT INTO ai_drafts (id, firm_id, user_id, action, result, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {request->id, request->firmId, user->userId, request->action, result.dump(),
       isoZulu(ctx.now())});
  ctx.db->run("UPDATE ai_quotas SET remaining = remaining - 1 WHERE firm_id = ?",
              {request->firmId});
  tx.commit();
  sendJson(res, 200, result);
}

// Test hook: {"count": N, "status": S, "error": "text"} makes the next N AI calls answer S.
// Only callers that can read the data folder's admin key may use it.
void scriptFailures(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!constantTimeEquals(req.get_header_value("X-Standin-Admin-Key"), ctx.adminKey)) {
    apiError(res, 403, "Forbidden");
    return;
  }
  auto body = jsonObjectBody(req);
  if (!body || !body->contains("count") || !(*body)["count"].is_number_integer() ||
      !body->contains("status") || !(*body)["status"].is_number_integer() ||
      (body->contains("error") && !(*body)["error"].is_string())) {
    apiError(res, 400, "Expected {count, status, error?}");
    return;
  }
  auto count = (*body)["count"].get<int>();
  auto status = (*body)["status"].get<int>();
  if (count < 0 || count > 1000 || status < 100 || status > 599) {
    apiError(res, 400, "Expected {count, status, error?}");
    return;
  }
  std::optional<std::string> error;
  if (body->contains("error")) error = (*body)["error"].get<std::string>();
  for (int i = 0; i < count; ++i) ctx.aiFailures.push_back({status, error});
  res.status = 204;
}

}  // namespace

void registerAiRoutes(httplib::Server& http, Context& ctx) {
  auto bind = [&ctx](void (*f)(Context&, const httplib::Request&, httplib::Response&)) {
    return guarded(
        ctx, [&ctx, f](const httplib::Request& req, httplib::Response& res) { f(ctx, req, res); });
  };
  http.Get("/api/native/ai/settings", bind(settings));
  http.Post("/api/native/ai/draft", bind(draft));
  http.Post("/standin/admin/ai-failures", bind(scriptFailures));
}

}  // namespace quorvel::standin
