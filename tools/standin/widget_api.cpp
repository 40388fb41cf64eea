// The workspace host's widget device API: tokens for the desktop widgets and their counters.
#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"
#include "standin/web_session.h"

namespace quorvel::standin {
namespace {

using nlohmann::json;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWidgetTokenLifetime = 30 * kDay;
constexpr std::int64_t kSummaryLifetime = 600;

void apiError(httplib::Response& res, int status, const std::string& error,
              const char* code = nullptr) {
  json body = {{"error", error}};
  if (code) body["code"] = code;
  sendJson(res, status, body);
}

std::optional<std::string> uuidField(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return canonicalUuid(it->get<std::string>());
}

// POST from inside the signed-in page: the session is the page's cookie. Only same-origin JSON
// requests are taken, so that another site cannot mint a token with the user's cookie.
void connectDevice(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto origin = req.get_header_value("Origin");
  auto loopbackOrigin = "https://127.0.0.1:" + ctx.origin.substr(ctx.origin.rfind(':') + 1);
  if (!origin.empty() && origin != ctx.origin && origin != loopbackOrigin) {
    apiError(res, 403, "Origen no permitido.", "FORBIDDEN");
    return;
  }
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    apiError(res, 415, "La solicitud debe enviarse en JSON.", "INVALID_REQUEST");
    return;
  }
  auto session = webSession(ctx, req, res);
  if (!session) {
    apiError(res, 401, "Inicia sesión para conectar los widgets.", "UNAUTHENTICATED");
    return;
  }
  auto body = jsonObjectBody(req);
  auto firmId = body ? uuidField(*body, "firmId") : std::nullopt;
  auto deviceId = body ? uuidField(*body, "deviceId") : std::nullopt;
  if (!firmId || !deviceId) {
    apiError(res, 400, "Solicitud no válida.", "INVALID_REQUEST");
    return;
  }
  const auto& user = session->claims.userId;
  if (!memberFirm(ctx, user, *firmId)) {
    apiError(res, 403, "No perteneces a este despacho.", "FORBIDDEN");
    return;
  }
  if (session->claims.aal != "aal2" && hasVerifiedFactor(ctx, user)) {
    apiError(res, 403, "Verifica tu identidad para conectar los widgets.", "MFA_REQUIRED");
    return;
  }
  auto now = ctx.now();
  auto token = randomToken(32);
  Database::Transaction tx(*ctx.db);
  // One live token per device and firm: connecting again replaces the previous one.
  ctx.db->run(
      "UPDATE widget_devices SET revoked_at = ? WHERE user_id = ? AND firm_id = ? AND "
      "device_id = ? AND revoked_at IS NULL",
      {now, user, *firmId, *deviceId});
  ctx.db->run(
      "INSERT INTO widget_devices (id, token_hash, user_id, firm_id, device_id, expires_at, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {newUuid(), sha256Hex(token), user, *firmId, *deviceId, now + kWidgetTokenLifetime,
       isoZulu(now)});
  tx.commit();
  sendJson(res, 200, {{"token", token}, {"expiresAt", isoZuluMillis(now + kWidgetTokenLifetime)}});
}

struct Device {
  std::string id, userId, firmId;
};

// The live device of the bearer token: not revoked, not expired, and its user still a member.
std::optional<Device> liveDevice(Context& ctx, const httplib::Request& req) {
  auto token = bearerToken(req);
  if (!token) return std::nullopt;
  auto row = ctx.db->queryOne(
      "SELECT id, user_id, firm_id FROM widget_devices WHERE token_hash = ? AND "
      "revoked_at IS NULL AND expires_at > ?",
      {sha256Hex(*token), ctx.now()});
  if (!row) return std::nullopt;
  Device d{text((*row)[0]), text((*row)[1]), text((*row)[2])};
  if (!memberFirm(ctx, d.userId, d.firmId)) return std::nullopt;
  return d;
}

std::int64_t count(Context& ctx, const char* sql, const std::vector<SqlValue>& params) {
  return integer(ctx.db->queryOne(sql, params)->at(0));
}

// An answer scripted by a test goes out before anything else is looked at.
bool scriptedSummary(Context& ctx, httplib::Response& res) {
  if (ctx.widgetAnswers.empty()) return false;
  auto answer = std::move(ctx.widgetAnswers.front());
  ctx.widgetAnswers.pop_front();
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, answer.contentType);
  return true;
}

void deviceSummary(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (scriptedSummary(ctx, res)) return;
  auto device = liveDevice(ctx, req);
  if (!device) {
    apiError(res, 401, "Conexión de widgets no válida.", "UNAUTHENTICATED");
    return;
  }
  auto now = ctx.now();
  const SqlValue firm = device->firmId, user = device->userId;
  const SqlValue today = dateText(now), todayStart = dateText(now) + "T00:00:00+00:00";
  const SqlValue weekEnd = timestampText(now - now % kDay + 7 * kDay);
  const SqlValue fortnight = dateText(now + 14 * kDay), monthAgo = timestampText(now - 30 * kDay);
  struct Kind {
    const char* kind;
    std::int64_t count;
  };
  const Kind kinds[] = {
      {"AGENDA", count(ctx,
                       "SELECT COUNT(*) FROM events WHERE firm_id = ? AND starts_at >= ? AND "
                       "starts_at < ?",
                       {firm, todayStart, weekEnd})},
      {"DEADLINES", count(ctx,
                          "SELECT COUNT(*) FROM deadlines WHERE firm_id = ? AND "
                          "status = 'PENDING' AND due_on >= ? AND due_on <= ?",
                          {firm, today, fortnight})},
      {"TASKS", count(ctx,
                      "SELECT COUNT(*) FROM tasks WHERE firm_id = ? AND status <> 'DONE' AND "
                      "created_by = ?",
                      {firm, user})},
      {"MESSAGES", count(ctx,
                         "SELECT COUNT(*) FROM notifications WHERE firm_id = ? AND "
                         "read_at IS NULL AND (user_id IS NULL OR user_id = ?)",
                         {firm, user})},
      {"RECENT", count(ctx,
                       "SELECT COUNT(*) FROM matters WHERE firm_id = ? AND "
                       "status <> 'ARCHIVED' AND updated_at >= ?",
                       {firm, monthAgo})},
      {"DOCUMENTS", count(ctx,
                          "SELECT COUNT(*) FROM documents WHERE firm_id = ? AND "
                          "status = 'PENDING' AND archived_at IS NULL",
                          {firm})},
      {"NEWS", count(ctx,
                     "SELECT COUNT(*) FROM jurisprudence WHERE firm_id = ? AND "
                     "archived_at IS NULL AND created_at >= ?",
                     {firm, monthAgo})},
  };
  json counts = json::array();
  for (const auto& k : kinds) counts.push_back({{"kind", k.kind}, {"count", k.count}});
  res.set_header("Cache-Control", "no-store");
  sendJson(res, 200,
           {{"counts", counts},
            {"updatedAt", isoZuluMillis(now)},
            {"expiresAt", isoZuluMillis(now + kSummaryLifetime)}});
}

void revokeDevice(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto token = bearerToken(req);
  auto changed = token ? ctx.db->run(
                             "UPDATE widget_devices SET revoked_at = ? WHERE token_hash = ? AND "
                             "revoked_at IS NULL",
                             {ctx.now(), sha256Hex(*token)})
                       : 0;
  if (changed == 0) {
    apiError(res, 401, "Conexión de widgets no válida.", "UNAUTHENTICATED");
    return;
  }
  sendJson(res, 200, {{"revoked", true}});
}

// Test hook: {"status": S, "body": "text", "contentType": "type"} makes the next widget
// summary answer exactly that. Only callers that can read the data folder's admin key may use it.
void scriptSummary(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!constantTimeEquals(req.get_header_value("X-Standin-Admin-Key"), ctx.adminKey)) {
    apiError(res, 403, "Forbidden");
    return;
  }
  auto body = jsonObjectBody(req);
  const bool valid = body && body->contains("status") && (*body)["status"].is_number_integer() &&
                     body->contains("body") && (*body)["body"].is_string() &&
                     (!body->contains("contentType") || (*body)["contentType"].is_string());
  const int code = valid ? (*body)["status"].get<int>() : 0;
  if (!valid || code < 100 || code > 599) {
    apiError(res, 400, "Expected {status, body, contentType?}");
    return;
  }
  ctx.widgetAnswers.push_back({code,
                               (*body)["body"].get<std::string>(),
                               body->value("contentType", std::string("application/json")),
                               {}});
  res.status = 204;
}

}  // namespace

void registerWidgetRoutes(httplib::Server& http, Context& ctx) {
  http.Post("/api/widgets/device",
            guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
              connectDevice(ctx, req, res);
            }));
  http.Get("/api/widgets/device",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             deviceSummary(ctx, req, res);
           }));
  http.Delete("/api/widgets/device",
              guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
                revokeDevice(ctx, req, res);
              }));
  http.Post("/standin/admin/widget-summaries",
            guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
              scriptSummary(ctx, req, res);
            }));
}

}  // namespace quorvel::standin
