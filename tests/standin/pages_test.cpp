/*
 * Drives the workspace's server-rendered pages as a browser would, over the fixture's TLS client.
 * Each test signs in through the /login form, carries the session cookie that sign-in sets, and
 * reads the HTML that comes back. Pages wraps the form post, turns a successful sign-in into a
 * cookie for later requests, and builds /workspace/<firm>/<page> paths. The tests cover the cookie
 * and redirect a sign-in gives, that every linked page loads with the workspace title and escapes
 * firm data, that access follows active memberships, and that an expired access token is renewed
 * once from the refresh token before the session ends.
 */
#include "standin_fixture.h"

#include <regex>

namespace quorvel::standin::testing {
namespace {

// Every workspace page, and the account deletion page, must contain this exact title element.
constexpr const char* kTitle = "<title>Quorvel — Espacio de trabajo</title>";

class Pages : public StandinTest {
 protected:
  // Posts the credentials as form fields and defaults to the demo user's e-mail and password.
  httplib::Result signIn(const std::string& email = std::string(demo::demoEmail),
                         const std::string& password = std::string(demo::password)) {
    httplib::Params form = {{"email", email}, {"password", password}};
    return client()->Post("/login", form);
  }

  // If the request fails, the failure is recorded without stopping the test and an empty string is
  // returned. Later checks then fail on a request made without a session.
  std::string signedInCookie() {
    auto res = signIn();
    EXPECT_TRUE(res);
    if (!res) return "";
    EXPECT_EQ(res->status, 303);
    return cookiePair(res);
  }

  // Sends the cookie as given; tests pass an empty string to ask without a session.
  httplib::Result get(const std::string& path, const std::string& cookie) {
    return client()->Get(path, {{"Cookie", cookie}});
  }

  // Example: firmPath(firm, "tareas") gives "/workspace/" + firm + "/tareas". The page part may
  // carry a query string, such as "dashboard?notifications=1".
  static std::string firmPath(std::string_view firm, const std::string& page) {
    return "/workspace/" + std::string(firm) + "/" + page;
  }
};

TEST_F(Pages, SignInSetsTheSessionCookieAndOpensTheFirstFirm) {
  auto form = client()->Get("/login");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  EXPECT_NE(form->body.find("action=\"/login\""), std::string::npos);

  // A valid sign-in redirects to the dashboard of demo::firmMartin, the first firm the user is an
  // active member of.
  auto res = signIn();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), firmPath(demo::firmMartin, "dashboard"));
  auto header = res->get_header_value("Set-Cookie");
  // The desktop application keeps exactly the cookies named like the backend's sign-in.
  EXPECT_TRUE(std::regex_search(header, std::regex("^sb-[a-zA-Z0-9_-]+-auth-token=base64-")))
      << header;
  // Each attribute is matched with its separators, so a different Path, or an attribute name only
  // contained in another, does not pass.
  for (const char* attribute : {"; Path=/;", "; Secure", "; HttpOnly", "; SameSite=Lax"}) {
    EXPECT_NE(header.find(attribute), std::string::npos) << attribute;
  }

  // Signed in, the sign-in page leads straight to the workspace.
  auto again = get("/login", cookiePair(res));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 303);
  EXPECT_EQ(again->get_header_value("Location"), firmPath(demo::firmMartin, "dashboard"));
}

TEST_F(Pages, WrongCredentialsShowAnErrorAndSetNoCookie) {
  struct Case {
    const char* email;
    const char* password;
  };
  // A wrong password, an unknown e-mail and empty fields all get the same 401 and message with no
  // cookie, so the answer does not tell which part was wrong.
  for (const auto& c : {Case{"demo@quorvel.test", "wrong-password"},
                        Case{"nobody@quorvel.test", "demo-password"}, Case{"", ""}}) {
    auto res = signIn(c.email, c.password);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << c.email;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << c.email;
    EXPECT_NE(res->body.find("Correo o contraseña incorrectos."), std::string::npos);
  }
  // The e-mail is matched in any letter case, and echoed back escaped.
  auto upper = signIn("DEMO@Quorvel.Test");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->status, 303);
  // A rejected e-mail is redisplayed HTML-escaped: the escaped form must be present and the raw
  // tag absent.
  auto echoed = signIn("<b>@x.test", "nope");
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->body.find("&lt;b&gt;@x.test"), std::string::npos);
  EXPECT_EQ(echoed->body.find("<b>@x.test"), std::string::npos);
}

TEST_F(Pages, EveryPageTheApplicationLinksToLoadsWithTheWorkspaceTitle) {
  auto cookie = signedInCookie();
  // The list includes the query strings the application's links carry, such as scan and pane
  // modes, beside the plain section pages.
  const char* pages[] = {"dashboard",
                         "documentos?scan=1",
                         "clientes?scan=identity",
                         "asistente?pane=chat",
                         "plazos",
                         "dashboard?notifications=1",
                         "agenda",
                         "tareas",
                         "conversaciones",
                         "expedientes",
                         "clientes",
                         "novedades",
                         "notificaciones",
                         "documentos"};
  for (const char* page : pages) {
    auto res = get(firmPath(demo::firmMartin, page), cookie);
    ASSERT_TRUE(res) << page;
    EXPECT_EQ(res->status, 200) << page;
    EXPECT_NE(res->body.find(kTitle), std::string::npos) << page;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
  // Firm content is escaped, and the firm's records are listed.
  auto tasks = get(firmPath(demo::firmMartin, "tareas"), cookie);
  // The ampersand in the firm's name must appear as &amp;, showing that firm data is escaped.
  // "Preparar" shows task titles are listed.
  EXPECT_NE(tasks->body.find("Martín &amp; Asociados Abogados"), std::string::npos);
  EXPECT_NE(tasks->body.find("Preparar"), std::string::npos);
}

// The window has no address bar: the test page is reached from every workspace page's
// navigation, for each firm, and the link leads to it.
TEST_F(Pages, EveryWorkspacePageLinksToTheTestPage) {
  auto cookie = signedInCookie();
  // The lazy group captures only the first Secciones nav, so the link must be inside it. Because .
  // does not match line breaks in std::regex's default grammar, the whole nav must be on one line
  // for the search to succeed.
  const std::regex nav("<nav aria-label=\"Secciones\">(.*?)</nav>");
  // Checked for two firms: one where the demo user is owner and one where the user is a viewer.
  for (auto firm : {demo::firmMartin, demo::firmOrtega}) {
    const std::string link =
        "<a href=\"" + firmPath(firm, "pruebas") + "\">Pruebas de la aplicación</a>";
    for (const char* page :
         {"dashboard", "expedientes", "clientes", "tareas", "plazos", "agenda", "documentos",
          "notificaciones", "conversaciones", "novedades", "asistente"}) {
      SCOPED_TRACE(std::string(firm) + " " + page);
      auto res = get(firmPath(firm, page), cookie);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200);
      std::smatch found;
      ASSERT_TRUE(std::regex_search(res->body, found, nav));
      EXPECT_NE(found[1].str().find(link), std::string::npos) << found[1].str();
    }
    auto checks = get(firmPath(firm, "pruebas"), cookie);
    ASSERT_TRUE(checks);
    EXPECT_EQ(checks->status, 200);
    EXPECT_NE(checks->body.find("<h1>Pruebas de la aplicación</h1>"), std::string::npos);
  }
}

// The documents and clients pages carry the page side of a scan: a button that asks the
// application, in the mode of the page, with the script that sends the request and shows the
// answer.
TEST_F(Pages, TheDocumentsAndClientsPagesAskTheApplicationForAScan) {
  auto cookie = signedInCookie();
  // Each scan page must carry its data-scan-mode, its button label and the scan.js script tag.
  // Pages without a scan, checked below, must carry no data-scan-mode at all.
  const struct {
    const char* page;
    const char* mode;
    const char* button;
  } cases[] = {
      {"documentos?scan=1", "document", "Escanear documento"},
      {"clientes?scan=identity", "identity", "Escanear DNI o NIE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto res = get(firmPath(demo::firmMartin, c.page), cookie);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find(std::string("data-scan-mode=\"") + c.mode + "\""), std::string::npos);
    EXPECT_NE(res->body.find(std::string(">") + c.button + "</button>"), std::string::npos);
    EXPECT_NE(res->body.find("<script src=\"/assets/scan.js\"></script>"), std::string::npos);
  }
  for (const char* page : {"tareas", "dashboard"}) {
    auto res = get(firmPath(demo::firmMartin, page), cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("data-scan-mode"), std::string::npos) << page;
  }
  // The script is fetched without a cookie. It must contain the action name, the mode read from
  // the section's data attribute, the result event name and the cancel message.
  auto script = client()->Get("/assets/scan.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  for (const char* part : {"action: 'scanDocument'", "mode: section.dataset.scanMode",
                           "'quorvel:scan-result'", "Escaneo cancelado."}) {
    EXPECT_NE(script->body.find(part), std::string::npos) << part;
  }
}

TEST_F(Pages, TheAccountDeletionPageNeedsASessionAndNamesTheAccount) {
  auto cookie = signedInCookie();
  auto res = get("/cuenta/eliminar", cookie);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res->body.find(kTitle), std::string::npos);
  EXPECT_NE(res->body.find("<h1>Eliminar mi cuenta</h1>"), std::string::npos);
  // The page names the signed-in account and links back to the first firm's dashboard.
  EXPECT_NE(res->body.find("demo@quorvel.test"), std::string::npos);
  EXPECT_NE(res->body.find("href=\"" + firmPath(demo::firmMartin, "dashboard") + "\""),
            std::string::npos);
  // The demo account stays: the workspace still opens with the same session.
  auto after = get(firmPath(demo::firmMartin, "dashboard"), cookie);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  // With no session the page redirects to /login instead of rendering.
  auto anonymous = get("/cuenta/eliminar", "");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 303);
  EXPECT_EQ(anonymous->get_header_value("Location"), "/login");
}

TEST_F(Pages, WorkspaceAccessFollowsTheActiveMemberships) {
  auto cookie = signedInCookie();
  // Upper-cases the firm id byte by byte. Casting to unsigned char keeps std::toupper defined for
  // any byte value.
  std::string upper(demo::firmOrtega);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string path;
    int status;
    std::string location;
  };
  // Firm ids match in either letter case. A removed membership and an id that is not a firm both
  // get 403, an unknown page of an allowed firm gets 404, and the bare firm path redirects to its
  // dashboard.
  const Case cases[] = {
      {firmPath(demo::firmOrtega, "tareas"), 200, ""},
      {"/workspace/" + upper + "/tareas", 200, ""},    // either letter case
      {firmPath(demo::firmCosta, "tareas"), 403, ""},  // membership removed
      {"/workspace/not-a-firm/tareas", 403, ""},
      {firmPath(demo::firmMartin, "desconocida"), 404, ""},
      {"/workspace/" + std::string(demo::firmMartin), 303, firmPath(demo::firmMartin, "dashboard")},
  };
  for (const auto& c : cases) {
    auto res = get(c.path, cookie);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (!c.location.empty()) {
      EXPECT_EQ(res->get_header_value("Location"), c.location);
    }
  }
  // Without a session, or with a forged one, the workspace sends to the sign-in page.
  for (const std::string& bad : {std::string(), std::string("sb-standin-auth-token=base64-e30"),
                                 cookie.substr(0, cookie.size() - 8) + "AAAAAAAA"}) {
    // Three bad cookies are tried: none at all, one with the right name but a literal value, and
    // the real cookie with its last eight characters replaced. All three must lead to /login.
    auto res = get(firmPath(demo::firmMartin, "dashboard"), bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303) << bad;
    EXPECT_EQ(res->get_header_value("Location"), "/login");
  }
}

TEST_F(Pages, ExpiredAccessIsRenewedOnceWithTheRefreshToken) {
  auto cookie = signedInCookie();
  // advance moves the fixture's clock 3601 seconds, one second past an hour. The dashboard still
  // loads, and the response sets a new cookie built from the refresh token.
  advance(3601);
  auto renewed = get(firmPath(demo::firmMartin, "dashboard"), cookie);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->status, 200);
  ASSERT_TRUE(renewed->has_header("Set-Cookie"));
  auto fresh = cookiePair(renewed);
  EXPECT_NE(fresh, cookie);
  // The fresh cookie is still current, so the next page loads without setting another cookie.
  auto next = get(firmPath(demo::firmMartin, "tareas"), fresh);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_FALSE(next->has_header("Set-Cookie"));

  // The old cookie's refresh token was used up: presenting it again ends the session.
  auto replay = get(firmPath(demo::firmMartin, "dashboard"), cookie);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 303);
  // After the replay ended the session, the fresh cookie can no longer be renewed once its access
  // token expires, so the dashboard redirects.
  advance(3601);
  auto later = get(firmPath(demo::firmMartin, "dashboard"), fresh);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 303);
}

TEST_F(Pages, SignOutEndsTheSessionAndClearsTheCookie) {
  auto cookie = signedInCookie();
  // Sign-out redirects to /login and clears the cookie with Max-Age=0. The old cookie, sent again,
  // no longer opens the dashboard, so the session ends on the server and not only in the browser.
  auto res = client()->Post("/logout", httplib::Headers{{"Cookie", cookie}}, "",
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/login");
  EXPECT_NE(res->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  auto after = get(firmPath(demo::firmMartin, "dashboard"), cookie);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 303);
}

}  // namespace
}  // namespace quorvel::standin::testing
