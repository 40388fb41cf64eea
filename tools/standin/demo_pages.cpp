// Pages of the demo workspace that exercise what the desktop application does around the page:
// links that leave the workspace, downloads, new windows, page dialogs, file inputs and frames
// of the same and of another origin. The other origin is this server reached as 127.0.0.1
// instead of localhost (the certificate names both).

#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"
#include "standin/web_session.h"

#include <string>

namespace quorvel::standin {
namespace {

std::string otherOrigin(const Context& ctx) {
  std::string origin = ctx.origin;
  const std::string host = "localhost";
  if (auto at = origin.find(host); at != std::string::npos)
    origin.replace(at, host.size(), "127.0.0.1");
  return origin;
}

std::string demoPage(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         htmlEscape(title) +
         "</title><link rel=\"stylesheet\" href=\"/assets/workspace.css\">"
         "<script src=\"/assets/theme.js\"></script></head><body>" +
         body + "</body></html>\n";
}

// The workspace's own pages forbid inline scripts and framing; these pages keep that except for
// the frames they are about.
void sendDemoHtml(httplib::Response& res, int status, const std::string& html,
                  const std::string& policy) {
  sendHtml(res, status, html);
  res.headers.erase("Content-Security-Policy");
  res.set_header("Content-Security-Policy", policy);
}

constexpr const char* kChecksScript = R"js((function () {
  var answer = document.getElementById('respuesta');
  var otherSite = document.querySelector('main').dataset.otroSitio;
  function on(id, action) { document.getElementById(id).addEventListener('click', action); }
  on('abrir-noticia', function () { window.open('/noticias/leer?id=1'); });
  on('abrir-otro-sitio', function () { window.open(otherSite); });
  on('aviso', function () { alert('Documento guardado.'); answer.value = 'aviso cerrado'; });
  on('confirmacion', function () {
    answer.value = confirm('¿Archivar el expediente?') ? 'sí' : 'no';
  });
  on('pregunta', function () {
    var reference = prompt('Referencia del expediente', 'EXP-2025-001');
    answer.value = reference === null ? 'cancelada' : reference;
  });
  function listFiles(event) {
    var names = [];
    for (var i = 0; i < event.target.files.length; i++) names.push(event.target.files[i].name);
    document.getElementById('archivos-elegidos').value = names.join(', ');
  }
  document.getElementById('un-archivo').addEventListener('change', listFiles);
  document.getElementById('varios-archivos').addEventListener('change', listFiles);
})();
)js";

// Posts the application's page messages (valid and invalid bodies) and lists the page events
// that come back. Dates are made when the button is pressed, so that reminders lie ahead.
constexpr const char* kBridgeScript = R"js((function () {
  var log = document.getElementById('eventos');
  function note(text) {
    var item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString() + ' ' + text;
    log.insertBefore(item, log.firstChild);
  }
  ['quorvel:scan-result', 'quorvel:notification-permission', 'quorvel:remote-notifications']
    .forEach(function (name) {
      window.addEventListener(name, function (event) {
        note(name + ' ' + JSON.stringify(event.detail));
      });
    });
  function later(seconds) { return new Date(Date.now() + seconds * 1000).toISOString(); }
  function uuid() { return crypto.randomUUID(); }
  var messages = {
    'tema-oscuro': function () { return { action: 'appearance', theme: 'dark', preference: 'dark' }; },
    'tema-sistema': function () { return { action: 'appearance', theme: 'light', preference: 'system' }; },
    'tema-invalido': function () { return { action: 'appearance', theme: 'dark', preference: 'light' }; },
    'herramientas': function () { return { action: 'openDeviceTools' }; },
    'herramientas-invalido': function () { return { action: 'openDeviceTools', extra: 1 }; },
    'escanear': function () { return { action: 'scanDocument', requestId: uuid(), mode: 'document' }; },
    'escanear-dni': function () { return { action: 'scanDocument', requestId: uuid(), mode: 'identity' }; },
    'escanear-invalido': function () { return { action: 'scanDocument', requestId: 'no-es-uuid', mode: 'document' }; },
    'permiso-pedir': function () { return { action: 'requestNotificationPermission' }; },
    'permiso-consultar': function () { return { action: 'queryNotificationPermission' }; },
    'push-desconectar': function () { return { action: 'disconnectRemoteNotifications' }; },
    'aviso-ahora': function () { return { action: 'showNotification', id: uuid(), kind: 'task' }; },
    'aviso-programado': function () { return { action: 'scheduleNotification', id: uuid(), kind: 'deadline', at: later(60) }; },
    'aviso-invalido': function () { return { action: 'scheduleNotification', id: uuid(), kind: 'notice' }; },
    'plazos': function () { return { action: 'syncDeadlineNotifications', items: [{ id: uuid(), at: later(120) }] }; },
    'plazos-invalido': function () { return { action: 'syncDeadlineNotifications', items: [{ id: 'x', at: later(120) }] }; },
    'limpiar': function () { return { action: 'clearNotifications' }; },
    'desconocida': function () { return { action: 'borrarTodo' }; },
    'sin-accion': function () { return 'texto'; }
  };
  Object.keys(messages).forEach(function (id) {
    document.getElementById('mensaje-' + id).addEventListener('click', function () {
      var body = messages[id]();
      note('enviado ' + JSON.stringify(body));
      try {
        window.webkit.messageHandlers.quorvel.postMessage(body);
      } catch (e) {
        note('sin aplicación: ' + e);
      }
    });
  });
})();
)js";

// Shows where the frame runs and tells the application once it has loaded.
constexpr const char* kFrameScript = R"js((function () {
  var name = new URLSearchParams(location.search).get('nombre');
  document.getElementById('origen').value = location.origin;
  addEventListener('load', function () {
    try {
      window.webkit.messageHandlers.quorvel.postMessage({ action: 'frameLoaded', frame: name });
    } catch (e) {}
  });
  document.getElementById('herramientas-desde-marco').addEventListener('click', function () {
    try {
      window.webkit.messageHandlers.quorvel.postMessage({ action: 'openDeviceTools' });
    } catch (e) {}
  });
})();
)js";

std::string checksPage(Context& ctx, const MemberFirm& firm) {
  const std::string other = otherOrigin(ctx);
  const std::string outside = other + "/pruebas/fuera";
  std::string body =
      "<header><span class=\"brand\">QUORVEL</span><span class=\"firm\">" +
      htmlEscape(firm.firmName) + "</span><span class=\"spacer\"></span><a href=\"/workspace/" +
      firm.firmId +
      "/dashboard\">Volver al despacho</a></header>"
      "<main data-firm=\"" +
      firm.firmId + "\" data-section=\"pruebas\" data-otro-sitio=\"" + outside +
      "\"><h1>Pruebas de la aplicación</h1>"
      "<section><h2>Marcos</h2>"
      "<iframe id=\"marco-propio\" title=\"Marco del despacho\" "
      "src=\"/pruebas/marco?nombre=propio\" width=\"420\" height=\"90\"></iframe> "
      "<iframe id=\"marco-ajeno\" title=\"Marco de otro sitio\" src=\"" +
      other +
      "/pruebas/marco?nombre=ajeno\" width=\"420\" height=\"90\"></iframe></section>"
      "<section><h2>Enlaces</h2><ul>"
      "<li><a id=\"enlace-interno\" href=\"/workspace/" +
      firm.firmId +
      "/tareas\">Tareas del despacho</a></li>"
      "<li><a id=\"enlace-externo\" href=\"" +
      outside +
      "\">Sede judicial electrónica (otro sitio)</a></li>"
      "<li><a id=\"enlace-externo-ventana\" target=\"_blank\" href=\"" +
      outside +
      "\">Sede judicial electrónica en otra ventana</a></li>"
      "<li><a id=\"enlace-sin-cifrar\" href=\"http://127.0.0.1/\">Enlace sin cifrar</a></li>"
      "<li><a id=\"enlace-correo\" href=\"mailto:secretaria@despacho.test\">Escribir a "
      "secretaría</a></li>"
      "<li><a id=\"enlace-telefono\" href=\"tel:+34910000000\">Llamar al despacho</a></li>"
      "<li><a id=\"enlace-descarga\" href=\"/pruebas/nota.txt\" download=\"nota.txt\">Descargar "
      "la nota del expediente</a></li>"
      "<li><a id=\"enlace-archivo\" href=\"/pruebas/expediente.zip\">Expediente "
      "comprimido</a></li></ul></section>"
      "<section><h2>Ventanas</h2>"
      "<button id=\"abrir-noticia\" type=\"button\">Leer noticia</button> "
      "<button id=\"abrir-otro-sitio\" type=\"button\">Abrir la sede judicial</button>"
      "</section>"
      "<section><h2>Diálogos</h2>"
      "<button id=\"aviso\" type=\"button\">Aviso</button> "
      "<button id=\"confirmacion\" type=\"button\">Confirmación</button> "
      "<button id=\"pregunta\" type=\"button\">Pregunta</button> "
      "<p>Respuesta: <output id=\"respuesta\"></output></p></section>"
      "<section><h2>Archivos</h2>"
      "<p><label>Un documento <input type=\"file\" id=\"un-archivo\"></label></p>"
      "<p><label>Varios documentos <input type=\"file\" id=\"varios-archivos\" "
      "multiple></label></p>"
      "<p>Elegidos: <output id=\"archivos-elegidos\"></output></p></section>"
      "<section><h2>Mensajes a la aplicación</h2>"
      "<button id=\"mensaje-tema-oscuro\" type=\"button\">Tema oscuro</button> "
      "<button id=\"mensaje-tema-sistema\" type=\"button\">Tema del sistema</button> "
      "<button id=\"mensaje-tema-invalido\" type=\"button\">Tema (cuerpo no válido)</button> "
      "<button id=\"mensaje-herramientas\" type=\"button\">Herramientas del dispositivo</button> "
      "<button id=\"mensaje-herramientas-invalido\" type=\"button\">Herramientas (cuerpo no "
      "válido)</button> "
      "<button id=\"mensaje-escanear\" type=\"button\">Escanear documento</button> "
      "<button id=\"mensaje-escanear-dni\" type=\"button\">Escanear DNI</button> "
      "<button id=\"mensaje-escanear-invalido\" type=\"button\">Escanear (id no válido)</button> "
      "<button id=\"mensaje-permiso-pedir\" type=\"button\">Pedir permiso de avisos</button> "
      "<button id=\"mensaje-permiso-consultar\" type=\"button\">Consultar permiso de "
      "avisos</button> "
      "<button id=\"mensaje-push-desconectar\" type=\"button\">Desconectar avisos remotos</button> "
      "<button id=\"mensaje-aviso-ahora\" type=\"button\">Aviso ahora</button> "
      "<button id=\"mensaje-aviso-programado\" type=\"button\">Aviso en un minuto</button> "
      "<button id=\"mensaje-aviso-invalido\" type=\"button\">Aviso programado sin fecha</button> "
      "<button id=\"mensaje-plazos\" type=\"button\">Recordatorios de plazos</button> "
      "<button id=\"mensaje-plazos-invalido\" type=\"button\">Plazos (id no válido)</button> "
      "<button id=\"mensaje-limpiar\" type=\"button\">Borrar avisos</button> "
      "<button id=\"mensaje-desconocida\" type=\"button\">Acción desconocida</button> "
      "<button id=\"mensaje-sin-accion\" type=\"button\">Mensaje sin acción</button> "
      "<h3>Eventos recibidos</h3><ol id=\"eventos\"></ol></section>"
      "</main>"
      "<script src=\"/pruebas/pruebas.js\"></script>"
      "<script src=\"/pruebas/mensajes.js\"></script>";
  return demoPage("Quorvel — Pruebas", body);
}

void checks(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto session = webSession(ctx, req, res);
  if (!session) {
    redirect(res, "/login");
    return;
  }
  auto firmId = canonicalUuid(req.matches[1].str());
  auto firm = firmId ? memberFirm(ctx, session->claims.userId, *firmId) : std::nullopt;
  if (!firm) {
    sendHtml(res, 403,
             demoPage("Quorvel — Sin acceso",
                      "<main><h1>Sin acceso</h1><p>No tienes acceso a "
                      "este despacho.</p></main>"));
    return;
  }
  sendDemoHtml(res, 200, checksPage(ctx, *firm),
               "default-src 'self'; frame-src 'self' " + otherOrigin(ctx) +
                   "; frame-ancestors 'none'; form-action 'self'");
}

}  // namespace

void registerDemoPages(httplib::Server& http, Context& ctx) {
  http.Get(R"(/workspace/([^/]+)/pruebas)",
           guarded(ctx, [&ctx](const httplib::Request& req, httplib::Response& res) {
             checks(ctx, req, res);
           }));
  // Embedded by the checks page from both origins; it shows where it runs.
  http.Get("/pruebas/pruebas.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kChecksScript, "text/javascript; charset=utf-8");
  });
  http.Get("/pruebas/mensajes.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kBridgeScript, "text/javascript; charset=utf-8");
  });
  // Embedded by the checks page from both origins; it shows where it runs.
  http.Get("/pruebas/marco", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::string body =
        "<main><p>Marco " + htmlEscape(req.get_param_value("nombre")) +
        " en <output id=\"origen\"></output> <button id=\"herramientas-desde-marco\" "
        "type=\"button\">Herramientas desde el marco</button></p></main>"
        "<script src=\"/pruebas/marco.js\"></script>";
    sendDemoHtml(res, 200, demoPage("Marco incrustado", body),
                 "default-src 'self'; frame-ancestors " + ctx.origin);
  });
  http.Get("/pruebas/marco.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kFrameScript, "text/javascript; charset=utf-8");
  });
  http.Get("/pruebas/fuera", [](const httplib::Request&, httplib::Response& res) {
    sendHtml(res, 200,
             demoPage("Sede judicial electrónica",
                      "<main><h1>Sede judicial electrónica</h1><p>Este sitio no forma parte "
                      "del espacio de trabajo.</p></main>"));
  });
  http.Get("/pruebas/nota.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("Nota del expediente EXP-2025-001: presentar el escrito antes del viernes.\n",
                    "text/plain; charset=utf-8");
  });
  http.Get("/pruebas/expediente.zip", [](const httplib::Request&, httplib::Response& res) {
    // An empty archive: the smallest valid zip file.
    static const std::string emptyZip("PK\x05\x06" + std::string(18, '\0'));
    res.set_header("Content-Disposition", "attachment; filename=\"expediente.zip\"");
    res.set_content(emptyZip, "application/zip");
  });
  // The workspace's news reader, opened by the page in a window of its own.
  http.Get("/noticias/leer", [](const httplib::Request&, httplib::Response& res) {
    sendHtml(res, 200,
             demoPage("Actualidad jurídica",
                      "<main><h1>Actualidad jurídica</h1><article><h2>El Supremo fija doctrina "
                      "sobre el cómputo de plazos procesales en agosto</h2><p>La Sala recuerda "
                      "que agosto es inhábil para las actuaciones judiciales, salvo las "
                      "declaradas urgentes por las leyes procesales.</p></article></main>"));
  });
}

}  // namespace quorvel::standin
