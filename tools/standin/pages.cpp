#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"
#include "standin/web_session.h"

#include <array>
#include <map>

namespace quorvel::standin {
namespace {

constexpr const char* kWorkspaceTitle = "Quorvel — Espacio de trabajo";

constexpr const char* kStyles = R"css(
:root { --bg: #f6f4ef; --panel: #ffffff; --ink: #0b1426; --muted: #5b6474; --line: #e3ddd0;
  --accent: #063e66; --gold: #b88730; --unread: #fff7e6; }
:root[data-theme="dark"] { --bg: #0b1426; --panel: #13203a; --ink: #eef1f6; --muted: #a5afc0;
  --line: #24314d; --accent: #e0c285; --gold: #e0c285; --unread: #1d2b48; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.5 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
header { display: flex; align-items: center; gap: 16px; padding: 12px 24px;
  background: var(--panel); border-bottom: 1px solid var(--line); }
header .brand { font-weight: 700; color: var(--gold); letter-spacing: .04em; }
header .firm { font-weight: 600; }
header .spacer { flex: 1; }
header form { margin: 0; }
nav { display: flex; flex-wrap: wrap; gap: 4px; padding: 8px 24px; border-bottom: 1px solid var(--line); }
nav a { padding: 4px 10px; border-radius: 6px; color: var(--ink); text-decoration: none; }
nav a[aria-current="page"] { background: var(--accent); color: var(--bg); }
main { padding: 24px; max-width: 1100px; }
table { width: 100%; border-collapse: collapse; background: var(--panel); }
th, td { text-align: left; padding: 8px 10px; border-bottom: 1px solid var(--line); }
th { color: var(--muted); font-weight: 600; }
tr.unread td { background: var(--unread); }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(180px, 1fr)); gap: 12px; }
.card { background: var(--panel); border: 1px solid var(--line); border-radius: 10px; padding: 14px; }
.card strong { display: block; font-size: 28px; }
.empty { color: var(--muted); }
.login { max-width: 380px; margin: 10vh auto; background: var(--panel); padding: 28px;
  border: 1px solid var(--line); border-radius: 12px; }
.login label { display: block; margin-top: 12px; }
.login input { width: 100%; padding: 8px; margin-top: 4px; }
.error { color: #b3261e; }
button { padding: 8px 14px; border-radius: 6px; border: 1px solid var(--line);
  background: var(--accent); color: var(--bg); cursor: pointer; }
.scan { margin-bottom: 20px; }
.scan-result p { margin: 8px 0 0; }
.scan-text { white-space: pre-wrap; background: var(--panel); border: 1px solid var(--line);
  border-radius: 8px; padding: 10px; max-height: 240px; overflow: auto; }
)css";

// Applies the theme the desktop application stored before the page's own scripts run.
constexpr const char* kThemeScript = R"js((function () {
  try {
    var t = localStorage.getItem('legal-workspace-theme');
    var dark = t === 'dark' || (t !== 'light' && window.matchMedia &&
      window.matchMedia('(prefers-color-scheme: dark)').matches);
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  } catch (e) {}
})();
)js";

// The page side of a scan, as the hosted workspace has it: the button asks the desktop
// application for a scan ("scanDocument", in the mode its section names) and the page shows the
// "quorvel:scan-result" that answers it.
constexpr const char* kScanScript = R"js((function () {
  var section = document.querySelector('[data-scan-mode]');
  if (!section) return;
  var button = section.querySelector('button');
  var result = section.querySelector('.scan-result');
  var pending = null;
  function show(nodes) {
    result.replaceChildren.apply(result, nodes);
  }
  function line(label, value) {
    var item = document.createElement('p');
    var name = document.createElement('strong');
    name.textContent = label + ': ';
    item.append(name, String(value));
    return item;
  }
  button.addEventListener('click', function () {
    pending = crypto.randomUUID();
    try {
      window.webkit.messageHandlers.quorvel.postMessage(
        { action: 'scanDocument', requestId: pending, mode: section.dataset.scanMode });
      show([document.createTextNode('Esperando el documento de la aplicación…')]);
    } catch (e) {
      pending = null;
      show([document.createTextNode('Abre el despacho en la aplicación de Quorvel para escanear.')]);
    }
  });
  window.addEventListener('quorvel:scan-result', function (event) {
    var detail = event.detail || {};
    if (!pending || detail.requestId !== pending) return;
    pending = null;
    if (detail.cancelled) {
      show([document.createTextNode('Escaneo cancelado.')]);
      return;
    }
    var text = document.createElement('pre');
    text.className = 'scan-text';
    text.textContent = detail.text || '';
    show([line('Archivo', detail.fileName), line('Páginas', detail.pages),
          line('Texto revisado', ''), text]);
  });
})();
)js";

struct Section {
  const char* path;
  const char* title;
};
constexpr std::array<Section, 11> kSections = {{
    {"dashboard", "Inicio"},
    {"expedientes", "Expedientes"},
    {"clientes", "Clientes"},
    {"tareas", "Tareas"},
    {"plazos", "Plazos"},
    {"agenda", "Agenda"},
    {"documentos", "Documentos"},
    {"notificaciones", "Avisos"},
    {"conversaciones", "Conversaciones"},
    {"novedades", "Novedades"},
    {"asistente", "Asistente"},
}};

std::string label(const std::string& code) {
  static const std::map<std::string, std::string> labels = {
      {"TODO", "Pendiente"},       {"IN_PROGRESS", "En curso"},
      {"DONE", "Completada"},      {"PENDING", "Pendiente"},
      {"COMPLETED", "Completado"}, {"NEW", "Nuevo"},
      {"ACTIVE", "Activo"},        {"CLOSED", "Cerrado"},
      {"ARCHIVED", "Archivado"},   {"CANCELLED", "Cancelado"},
      {"BLOCKED", "Bloqueada"},    {"LOW", "Baja"},
      {"MEDIUM", "Media"},         {"HIGH", "Alta"},
      {"URGENT", "Urgente"},       {"REVIEWED", "Revisado"},
      {"SIGNED", "Firmado"}};
  auto it = labels.find(code);
  return it == labels.end() ? code : it->second;
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         htmlEscape(title) +
         "</title><link rel=\"stylesheet\" href=\"/assets/workspace.css\">"
         "<script src=\"/assets/theme.js\"></script></head><body>" +
         body + "</body></html>\n";
}

std::string loginPage(const std::string& error, const std::string& email) {
  std::string body =
      "<main class=\"login\"><p class=\"brand\">QUORVEL</p><h1>Iniciar sesión</h1>"
      "<form method=\"post\" action=\"/login\">";
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + htmlEscape(error) + "</p>";
  body +=
      "<label>Correo electrónico<input type=\"email\" name=\"email\" autocomplete=\"username\" "
      "required value=\"" +
      htmlEscape(email) +
      "\"></label><label>Contraseña<input type=\"password\" name=\"password\" "
      "autocomplete=\"current-password\" required></label>"
      "<p><button type=\"submit\">Entrar</button></p></form></main>";
  return page("Quorvel — Iniciar sesión", body);
}

std::string messagePage(const std::string& title, const std::string& text) {
  return page(kWorkspaceTitle, "<main><h1>" + htmlEscape(title) + "</h1><p>" + htmlEscape(text) +
                                   "</p><p><a href=\"/login\">Volver</a></p></main>");
}

struct Column {
  const char* heading;
  bool status;  // shown through its Spanish label
};

std::string table(const SqlResult& result, const std::vector<Column>& columns,
                  const std::string& emptyText, int unreadColumn = -1) {
  if (result.rows.empty()) return "<p class=\"empty\">" + htmlEscape(emptyText) + "</p>";
  std::string html = "<table><thead><tr>";
  for (const auto& c : columns) html += "<th>" + htmlEscape(c.heading) + "</th>";
  html += "</tr></thead><tbody>";
  for (const auto& row : result.rows) {
    bool unread = unreadColumn >= 0 && isNull(row[static_cast<std::size_t>(unreadColumn)]);
    html += unread ? "<tr class=\"unread\">" : "<tr>";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto value = text(row[i]);
      html += "<td>" + htmlEscape(columns[i].status ? label(value) : value) + "</td>";
    }
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

std::int64_t count(Context& ctx, const std::string& sql, const std::vector<SqlValue>& params) {
  auto row = ctx.db->queryOne(sql, params);
  return row ? integer((*row)[0]) : 0;
}

std::string dashboard(Context& ctx, const std::string& firm, const std::string& user,
                      bool showNotifications) {
  auto today = dateText(ctx.now());
  struct Card {
    const char* title;
    std::int64_t value;
  };
  const Card cards[] = {
      {"Tareas abiertas",
       count(ctx, "SELECT COUNT(*) FROM tasks WHERE firm_id = ? AND status <> 'DONE'", {firm})},
      {"Plazos pendientes",
       count(ctx, "SELECT COUNT(*) FROM deadlines WHERE firm_id = ? AND status = 'PENDING'",
             {firm})},
      {"Próximos eventos",
       count(ctx, "SELECT COUNT(*) FROM events WHERE firm_id = ? AND starts_at >= ?",
             {firm, today})},
      {"Avisos sin leer",
       count(ctx,
             "SELECT COUNT(*) FROM notifications WHERE firm_id = ? AND read_at IS NULL "
             "AND (user_id IS NULL OR user_id = ?)",
             {firm, user})},
  };
  std::string html = "<section class=\"cards\">";
  for (const auto& c : cards) {
    html += "<div class=\"card\"><strong>" + std::to_string(c.value) + "</strong>" +
            htmlEscape(c.title) + "</div>";
  }
  html += "</section><h2>Próximos plazos</h2>";
  html += table(ctx.db->query("SELECT title, due_on FROM deadlines WHERE firm_id = ? AND "
                              "status = 'PENDING' ORDER BY due_on LIMIT 5",
                              {firm}),
                {{"Plazo", false}, {"Vence", false}}, "No hay plazos pendientes.");
  html += std::string("<details id=\"notificaciones\"") + (showNotifications ? " open" : "") +
          "><summary>Avisos recientes</summary>";
  html += table(ctx.db->query("SELECT title, created_at, read_at FROM notifications "
                              "WHERE firm_id = ? AND (user_id IS NULL OR user_id = ?) "
                              "ORDER BY created_at DESC LIMIT 10",
                              {firm, user}),
                {{"Aviso", false}, {"Fecha", false}}, "No hay avisos.", 2);
  return html + "</details>";
}

// The scan button of a section and where its answer shows.
std::string scanPanel(const std::string& mode, const std::string& label) {
  return "<section class=\"scan\" data-scan-mode=\"" + mode +
         "\"><button type=\"button\" id=\"escanear\">" + htmlEscape(label) +
         "</button><div class=\"scan-result\" id=\"resultado-escaneo\" aria-live=\"polite\">"
         "</div></section><script src=\"/assets/scan.js\"></script>";
}

std::string sectionBody(Context& ctx, const std::string& section, const std::string& firm,
                        const std::string& user, const httplib::Request& req) {
  if (section == "dashboard") return dashboard(ctx, firm, user, req.has_param("notifications"));
  if (section == "expedientes") {
    return table(ctx.db->query("SELECT number, title, status, court FROM matters "
                               "WHERE firm_id = ? ORDER BY number",
                               {firm}),
                 {{"Número", false}, {"Asunto", false}, {"Estado", true}, {"Órgano", false}},
                 "No hay expedientes.");
  }
  if (section == "clientes") {
    return scanPanel("identity", "Escanear DNI o NIE") +
           table(ctx.db->query("SELECT name, email, phone, status FROM clients "
                               "WHERE firm_id = ? AND archived_at IS NULL ORDER BY name",
                               {firm}),
                 {{"Nombre", false}, {"Correo", false}, {"Teléfono", false}, {"Estado", true}},
                 "No hay clientes.");
  }
  if (section == "tareas") {
    return table(ctx.db->query("SELECT title, status, priority, due_on FROM tasks "
                               "WHERE firm_id = ? ORDER BY status = 'DONE', due_on NULLS LAST, id",
                               {firm}),
                 {{"Tarea", false}, {"Estado", true}, {"Prioridad", true}, {"Vence", false}},
                 "No hay tareas.");
  }
  if (section == "plazos") {
    return table(ctx.db->query("SELECT title, due_on, status FROM deadlines "
                               "WHERE firm_id = ? ORDER BY due_on",
                               {firm}),
                 {{"Plazo", false}, {"Vence", false}, {"Estado", true}}, "No hay plazos.");
  }
  if (section == "agenda") {
    return table(ctx.db->query("SELECT title, starts_at, location FROM events "
                               "WHERE firm_id = ? ORDER BY starts_at",
                               {firm}),
                 {{"Evento", false}, {"Comienza", false}, {"Lugar", false}},
                 "No hay eventos en la agenda.");
  }
  if (section == "documentos") {
    return scanPanel("document", "Escanear documento") +
           table(ctx.db->query("SELECT title, category, status FROM documents "
                               "WHERE firm_id = ? AND archived_at IS NULL "
                               "ORDER BY created_at DESC",
                               {firm}),
                 {{"Documento", false}, {"Categoría", false}, {"Estado", true}},
                 "No hay documentos.");
  }
  if (section == "notificaciones") {
    return table(ctx.db->query("SELECT title, body, created_at, read_at FROM notifications "
                               "WHERE firm_id = ? AND (user_id IS NULL OR user_id = ?) "
                               "ORDER BY created_at DESC",
                               {firm, user}),
                 {{"Aviso", false}, {"Detalle", false}, {"Fecha", false}}, "No hay avisos.", 3);
  }
  if (section == "novedades") {
    return table(ctx.db->query("SELECT title, court, decision_on FROM jurisprudence "
                               "WHERE firm_id = ? AND archived_at IS NULL "
                               "ORDER BY decision_on DESC",
                               {firm}),
                 {{"Resolución", false}, {"Órgano", false}, {"Fecha", false}}, "No hay novedades.");
  }
  if (section == "conversaciones") {
    return "<p class=\"empty\">No hay conversaciones pendientes.</p>";
  }
  return "<p class=\"empty\">El asistente estará disponible próximamente en este espacio.</p>";
}

std::string workspacePage(Context& ctx, const WebSession& session, const MemberFirm& firm,
                          const Section& section, const httplib::Request& req) {
  std::string body = "<header><span class=\"brand\">QUORVEL</span><span class=\"firm\">" +
                     htmlEscape(firm.firmName) + "</span><span class=\"spacer\"></span>";
  auto firms = memberFirms(ctx, session.claims.userId);
  if (firms.size() > 1) {
    body += "<span>Despachos:";
    for (const auto& f : firms) {
      body +=
          " <a href=\"/workspace/" + f.firmId + "/dashboard\">" + htmlEscape(f.firmName) + "</a>";
    }
    body += "</span>";
  }
  body += "<span>" + htmlEscape(session.claims.email) +
          "</span><form method=\"post\" action=\"/logout\"><button type=\"submit\">"
          "Cerrar sesión</button></form></header><nav aria-label=\"Secciones\">";
  for (const auto& s : kSections) {
    body += "<a href=\"/workspace/" + firm.firmId + "/" + s.path + "\"" +
            (&s == &section ? " aria-current=\"page\"" : "") + ">" + htmlEscape(s.title) + "</a>";
  }
  // The page that exercises the application around the workspace: the window has no address
  // bar, so it is reached from here.
  body += "<a href=\"/workspace/" + firm.firmId + "/pruebas\">Pruebas de la aplicación</a>";
  body += "</nav><main data-firm=\"" + firm.firmId + "\" data-section=\"" + section.path +
          "\"><h1>" + htmlEscape(section.title) + "</h1>" +
          sectionBody(ctx, section.path, firm.firmId, session.claims.userId, req) + "</main>";
  return page(kWorkspaceTitle, body);
}

void workspace(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto session = webSession(ctx, req, res);
  if (!session) {
    redirect(res, "/login");
    return;
  }
  auto firmId = canonicalUuid(req.matches[1].str());
  auto firm = firmId ? memberFirm(ctx, session->claims.userId, *firmId) : std::nullopt;
  if (!firm) {
    sendHtml(res, 403, messagePage("Sin acceso", "No tienes acceso a este despacho."));
    return;
  }
  std::string name = req.matches.size() > 2 ? req.matches[2].str() : "";
  if (name.empty()) {
    redirect(res, "/workspace/" + firm->firmId + "/dashboard");
    return;
  }
  for (const auto& s : kSections) {
    if (name == s.path) {
      sendHtml(res, 200, workspacePage(ctx, *session, *firm, s, req));
      return;
    }
  }
  sendHtml(res, 404, messagePage("Página no encontrada", "Esta sección no existe."));
}

std::string verifyPage(const std::string& firm, const std::string& error) {
  std::string body =
      "<main class=\"login\"><p class=\"brand\">QUORVEL</p><h1>Verifica tu identidad</h1>"
      "<p>Introduce el código de seis dígitos de tu aplicación de autenticación.</p>"
      "<form method=\"post\" action=\"/cuenta/verificar\">";
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + htmlEscape(error) + "</p>";
  body += "<input type=\"hidden\" name=\"firm\" value=\"" + htmlEscape(firm) +
          "\"><label>Código<input name=\"code\" inputmode=\"numeric\" "
          "autocomplete=\"one-time-code\" pattern=\"[0-9]{6}\" maxlength=\"6\" required>"
          "</label><p><button type=\"submit\">Verificar</button></p></form></main>";
  return page("Quorvel — Verificar identidad", body);
}

std::string firstWorkspace(Context& ctx, const std::string& userId);

// Where a verification leads: the firm asked for when the user belongs to it.
std::string afterVerification(Context& ctx, const std::string& userId, const std::string& firm) {
  auto id = canonicalUuid(firm);
  if (id && memberFirm(ctx, userId, *id)) return "/workspace/" + *id + "/dashboard";
  return firstWorkspace(ctx, userId);
}

void verification(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto session = webSession(ctx, req, res);
  if (!session) {
    redirect(res, "/login");
    return;
  }
  const auto& user = session->claims.userId;
  auto firm = req.get_param_value("firm");
  auto factor = verifiedTotpFactor(ctx, user);
  if (!factor || session->claims.aal == "aal2") {
    redirect(res, afterVerification(ctx, user, firm));
    return;
  }
  if (req.method == "GET") {
    sendHtml(res, 200, verifyPage(firm, ""));
    return;
  }
  if (!consumeTotpCode(ctx, *factor, req.get_param_value("code"))) {
    sendHtml(res, 422,
             verifyPage(firm, "Código no válido. Comprueba el código actual de tu autenticador."));
    return;
  }
  setSessionCookie(res, elevateSession(ctx, session->claims.sessionId, "totp"));
  redirect(res, afterVerification(ctx, user, firm));
}

std::string firstWorkspace(Context& ctx, const std::string& userId) {
  auto firms = memberFirms(ctx, userId);
  if (firms.empty()) return "";
  return "/workspace/" + firms.front().firmId + "/dashboard";
}

// The account-deletion page the application opens. The stand-in keeps its demo accounts: the
// page only tells what the hosted service would do and leads back.
void accountDeletion(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto session = webSession(ctx, req, res);
  if (!session) {
    redirect(res, "/login");
    return;
  }
  const auto back = firstWorkspace(ctx, session->claims.userId);
  std::string body =
      "<main class=\"login\"><p class=\"brand\">QUORVEL</p><h1>Eliminar mi cuenta</h1>"
      "<p>La cuenta " +
      htmlEscape(session->claims.email) +
      " y su acceso a los despachos se eliminarían de forma permanente.</p>"
      "<p class=\"empty\">Este servidor local conserva las cuentas de demostración: aquí no se "
      "elimina ninguna.</p>";
  if (!back.empty()) body += "<p><a href=\"" + back + "\">Volver al despacho</a></p>";
  body += "</main>";
  sendHtml(res, 200, page(kWorkspaceTitle, body));
}

}  // namespace

void registerPages(httplib::Server& http, Context& ctx) {
  http.Get("/", guarded(ctx, [](const httplib::Request&, httplib::Response& res) {
             redirect(res, "/login");
           }));
  http.Get("/assets/workspace.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kStyles, "text/css; charset=utf-8");
  });
  http.Get("/assets/theme.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kThemeScript, "text/javascript; charset=utf-8");
  });
  http.Get("/assets/scan.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kScanScript, "text/javascript; charset=utf-8");
  });
  http.Get("/login", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             if (auto session = webSession(ctx, req, res)) {
               auto target = firstWorkspace(ctx, session->claims.userId);
               if (!target.empty()) {
                 redirect(res, target);
                 return;
               }
             }
             sendHtml(res, 200, loginPage("", ""));
           }));
  http.Post("/login", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
              auto email = req.get_param_value("email");
              auto userId = userIdForPassword(ctx, email, req.get_param_value("password"));
              if (!userId) {
                sendHtml(res, 401, loginPage("Correo o contraseña incorrectos.", email));
                return;
              }
              auto target = firstWorkspace(ctx, *userId);
              if (target.empty()) {
                sendHtml(res, 403,
                         loginPage("Tu cuenta no pertenece a ningún despacho activo.", email));
                return;
              }
              setSessionCookie(res, startPasswordSession(ctx, *userId));
              redirect(res, target);
            }));
  http.Post("/logout", guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
              if (auto session = webSession(ctx, req, res)) {
                endSession(ctx, session->claims.sessionId);
              }
              clearSessionCookie(res);
              redirect(res, "/login");
            }));
  http.Get("/cuenta/verificar",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             verification(ctx, req, res);
           }));
  http.Post("/cuenta/verificar",
            guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
              verification(ctx, req, res);
            }));
  http.Get("/cuenta/eliminar",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             accountDeletion(ctx, req, res);
           }));
  http.Get(R"(/workspace/([^/]+)/?)",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             workspace(ctx, req, res);
           }));
  http.Get(R"(/workspace/([^/]+)/([a-z]+))",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             workspace(ctx, req, res);
           }));
}

}  // namespace quorvel::standin
