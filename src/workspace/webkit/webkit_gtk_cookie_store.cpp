#include <chrono>
#include <utility>

#include "workspace/webkit/webkit_gtk_view.h"

namespace quorvel::workspace {

namespace {

struct DateTimeUnref {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
struct CookieFree {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using OwnedCookie = std::unique_ptr<SoupCookie, CookieFree>;

WebCookie fromSoup(SoupCookie* cookie) {
  WebCookie result;
  auto text = [](const char* value) {
    return value != nullptr ? std::string(value) : std::string();
  };
  result.name = text(soup_cookie_get_name(cookie));
  result.value = text(soup_cookie_get_value(cookie));
  result.domain = text(soup_cookie_get_domain(cookie));
  result.path = text(soup_cookie_get_path(cookie));
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
    const auto micros = std::chrono::seconds(g_date_time_to_unix(expires)) +
                        std::chrono::microseconds(g_date_time_get_microsecond(expires));
    result.expires = core::Timestamp(std::chrono::duration_cast<std::chrono::microseconds>(micros));
  }
  result.secure = soup_cookie_get_secure(cookie);
  result.httpOnly = soup_cookie_get_http_only(cookie);
  return result;
}

OwnedCookie toSoup(const WebCookie& cookie) {
  OwnedCookie result(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                     cookie.domain.c_str(), cookie.path.c_str(), -1));
  if (cookie.expires) {
    const auto since = cookie.expires->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    std::unique_ptr<GDateTime, DateTimeUnref> utc(g_date_time_new_from_unix_utc(seconds.count()));
    std::unique_ptr<GDateTime, DateTimeUnref> expires(
        utc ? g_date_time_add(
                  utc.get(),
                  std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count())
            : nullptr);
    if (expires) soup_cookie_set_expires(result.get(), expires.get());
  }
  soup_cookie_set_secure(result.get(), cookie.secure);
  soup_cookie_set_http_only(result.get(), cookie.httpOnly);
  return result;
}

// A cookie operation in flight. Its task holds the session's cookie manager, which must not
// outlive the session: the session is kept until the task has let the manager go, that is
// until after the completion has returned.
template <typename T>
struct Pending {
  explicit Pending(WebKitNetworkSession* session)
      : session(WEBKIT_NETWORK_SESSION(g_object_ref(session))) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    g_idle_add(
        [](gpointer session) {
          g_object_unref(session);
          return G_SOURCE_REMOVE;
        },
        session);
  }

  WebKitNetworkSession* session;
  core::OnceCallback<T> done;
};

}  // namespace

WebKitGtkCookieStore::WebKitGtkCookieStore(WebKitNetworkSession* session)
    : session_(WEBKIT_NETWORK_SESSION(g_object_ref(session))),
      manager_(webkit_network_session_get_cookie_manager(session)) {
  g_signal_connect(manager_, "changed", G_CALLBACK(onChanged), this);
}

WebKitGtkCookieStore::~WebKitGtkCookieStore() {
  g_signal_handlers_disconnect_by_data(manager_, this);
}

void WebKitGtkCookieStore::onChanged(WebKitCookieManager*, gpointer self) {
  auto& changes = static_cast<WebKitGtkCookieStore*>(self)->changes_;
  changes = changes.get() + 1;
}

core::Subscription WebKitGtkCookieStore::observeChanges(std::function<void()> changed) {
  return changes_.subscribe([changed = std::move(changed)](const std::uint64_t&) { changed(); });
}

void WebKitGtkCookieStore::allCookies(
    core::OnceCallback<std::optional<std::vector<WebCookie>>> done) {
  auto pending = std::make_unique<Pending<std::optional<std::vector<WebCookie>>>>(session_.get());
  pending->done = std::move(done);
  webkit_cookie_manager_get_all_cookies(
      manager_, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<std::optional<std::vector<WebCookie>>>> pending(
            static_cast<Pending<std::optional<std::vector<WebCookie>>>*>(data));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                   result, &error);
        if (error != nullptr) {
          g_error_free(error);
          pending->done(std::nullopt);
          return;
        }
        std::vector<WebCookie> cookies;
        for (GList* item = list; item != nullptr; item = item->next) {
          cookies.push_back(fromSoup(static_cast<SoupCookie*>(item->data)));
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        pending->done(std::move(cookies));
      },
      pending.release());
}

void WebKitGtkCookieStore::addCookie(const WebCookie& cookie, core::OnceCallback<bool> done) {
  auto pending = std::make_unique<Pending<bool>>(session_.get());
  pending->done = std::move(done);
  auto soup = toSoup(cookie);
  webkit_cookie_manager_add_cookie(
      manager_, soup.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<bool>> pending(static_cast<Pending<bool>*>(data));
        GError* error = nullptr;
        const bool added =
            webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        g_clear_error(&error);
        pending->done(added);
      },
      pending.release());
}

void WebKitGtkCookieStore::deleteCookie(const WebCookie& cookie, core::OnceCallback<bool> done) {
  auto pending = std::make_unique<Pending<bool>>(session_.get());
  pending->done = std::move(done);
  auto soup = toSoup(cookie);
  webkit_cookie_manager_delete_cookie(
      manager_, soup.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<bool>> pending(static_cast<Pending<bool>*>(data));
        GError* error = nullptr;
        const bool deleted = webkit_cookie_manager_delete_cookie_finish(
            WEBKIT_COOKIE_MANAGER(source), result, &error);
        g_clear_error(&error);
        pending->done(deleted);
      },
      pending.release());
}

}  // namespace quorvel::workspace
