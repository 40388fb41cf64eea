// The workspace host's push registration API: this installation registered, per firm, for the
// notices the firm's server pushes. Authenticated by the page's own sign-in cookie.
#include <map>
#include <set>

#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"
#include "standin/web_session.h"

namespace quorvel::standin {
namespace {

using nlohmann::json;

// Installation id -> firms registered, kept for the life of the process (handlers hold the
// context's mutex).
std::map<std::string, std::set<std::string>>& registrations() {
  // Function-local static, so the map is built on first use and every handler call shares the same
  // instance.
  static std::map<std::string, std::set<std::string>> all;
  return all;
}

// Returns false at the first key not in `allowed`, and true for an empty object; it checks only
// which keys appear, never their values.
bool hasOnly(const json& body, std::initializer_list<const char*> allowed) {
  for (const auto& [key, value] : body.items()) {
    bool known = false;
    for (const char* name : allowed) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

void pushRegistration(Context& ctx, const httplib::Request& req, httplib::Response& res,
                      bool remove) {
  auto loopbackOrigin = "https://127.0.0.1:" + ctx.origin.substr(ctx.origin.rfind(':') + 1);
  const auto origin = req.get_header_value("Origin");
  // The Origin header must equal one of the two strings exactly, and this check runs before any
  // session lookup.
  if (origin != ctx.origin && origin != loopbackOrigin) {
    sendJson(res, 403, {{"error", "Origen no permitido."}});
    return;
  }
  auto session = webSession(ctx, req, res);
  if (!session) {
    // As the web workspace does for a request without a sign-in: off to the sign-in page.
    res.status = 302;
    res.set_header("Location", "/login");
    return;
  }
  // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" passes.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    sendJson(res, 415, {{"error", "La solicitud debe enviarse en JSON."}});
    return;
  }
  auto body = jsonObjectBody(req);
  // Yields nullptr both when the body is not a JSON object and when the key is absent, so later
  // checks treat the two cases alike.
  auto field = [&](const char* key) -> const json* {
    if (!body) return nullptr;
    auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
  };
  const json* installation = field("installationId");
  const json* firm = field("firmId");
  auto installationId = installation && installation->is_string()
                            ? canonicalUuid(installation->get<std::string>())
                            : std::nullopt;
  std::optional<std::string> firmId;
  if (firm) firmId = firm->is_string() ? canonicalUuid(firm->get<std::string>()) : std::nullopt;
  bool valid = installationId && (!firm || firmId);
  // Removal needs a boolean "all"; with "all": false a firmId is required, and with true the firm
  // may be omitted to clear every registration.
  if (remove) {
    const json* all = field("all");
    valid = valid && hasOnly(*body, {"installationId", "firmId", "all"}) && all &&
            all->is_boolean() && (firmId || all->get<bool>());
  } else {
    const json* token = field("token");
    const json* environment = field("environment");
    const json* platform = field("platform");
    // Token, environment and platform are only validated here. Only the installation and firm are
    // kept.
    valid = valid && firmId &&
            hasOnly(*body, {"installationId", "firmId", "token", "environment", "platform"}) &&
            token && token->is_string() && !token->get<std::string>().empty() && environment &&
            (*environment == "sandbox" || *environment == "production") && platform &&
            platform->is_string();
  }
  if (!valid) {
    sendJson(res, 400, {{"error", "Solicitud no válida."}});
    return;
  }
  // Membership is checked only when a firm was named, so an "all" removal without a firm skips it.
  if (firmId && !memberFirm(ctx, session->claims.userId, *firmId)) {
    sendJson(res, 403, {{"error", "No perteneces a este despacho."}});
    return;
  }
  // operator[] creates an empty entry for an unknown installation, even on a removal.
  auto& firms = registrations()[*installationId];
  if (!remove) {
    firms.insert(*firmId);
  } else if ((*body)["all"].get<bool>()) {
    firms.clear();
  } else {
    firms.erase(*firmId);
  }
  // Answers the installation's firms after the change, in the set's sorted order.
  json registered = json::array();
  for (const auto& each : firms) registered.push_back(each);
  sendJson(res, 200, {{"ok", true}, {"firms", registered}});
}

}  // namespace

// Both methods share one path: POST adds a registration and DELETE removes one.
void registerPushRoutes(httplib::Server& http, Context& ctx) {
  http.Post("/api/notifications/native",
            guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
              pushRegistration(ctx, req, res, false);
            }));
  http.Delete("/api/notifications/native",
              guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
                pushRegistration(ctx, req, res, true);
              }));
}

}  // namespace quorvel::standin
