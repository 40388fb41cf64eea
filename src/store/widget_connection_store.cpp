/*
 * Writes, deletes and revokes the widget connection from the application side, using the query and
 * token checks from widget_connection. save validates before any keyring call, then tries an
 * update and adds a new item only when none exists. revoke prepares a DELETE request synchronously
 * and hands it to a coroutine that turns every outcome into a bool.
 */
#include "store/widget_connection_store.h"

#include <exception>
#include <string>
#include <utility>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/url.h"

namespace quorvel::store {
namespace {

// A ready coroutine, so the refusal path of revoke returns the same Task<bool> type as a real
// request.
core::Task<bool> refused() {
  co_return false;
}

// Takes the request and client by value so both live in the coroutine frame after revoke has
// returned.
core::Task<bool> sendRevocation(core::HttpRequest request, core::HttpClient http) {
  try {
    auto response = co_await http.send(std::move(request));
    co_return response.status == 200;
  } catch (...) {
    co_return false;
  }
}

}  // namespace

WidgetConnectionStorageError::WidgetConnectionStorageError(Code code)
    : std::runtime_error("widget connection storage unavailable"), code_(code) {}

KeychainWidgetConnectionStore::KeychainWidgetConnectionStore(
    std::shared_ptr<platform::Keychain> keychain, const core::BuildSettings& settings,
    const core::Clock& clock)
    : keychain_(std::move(keychain)), settings_(settings), clock_(clock) {}

std::optional<WidgetConnection> KeychainWidgetConnectionStore::load() {
  return readWidgetConnection(*keychain_, settings_, clock_);
}

void KeychainWidgetConnectionStore::save(const WidgetConnection& connection) {
  const auto now = clock_.now();
  auto query = widgetConnectionQuery(settings_);
  // The keyring is not touched when any of the three checks fails.
  if (!isWidgetToken(connection.token) || !(connection.expiresAt > now) || !query) {
    throw WidgetConnectionStorageError();
  }
  const auto data = encodeWidgetConnection(connection);
  // Updating first keeps an existing item's attributes. The accessibility class is therefore only
  // set on the add path, when no item exists yet.
  auto status = keychain_->update(*query, {.valueData = data});
  if (status == platform::errSecItemNotFound) {
    auto added = *query;
    added.valueData = data;
    added.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    status = keychain_->add(added);
  }
  if (status != platform::errSecSuccess) throw WidgetConnectionStorageError();
}

void KeychainWidgetConnectionStore::remove() {
  // The status is discarded, and without a usable query nothing is attempted.
  if (auto query = widgetConnectionQuery(settings_)) (void)keychain_->remove(*query);
}

core::Task<bool> revoke(const WidgetConnection& connection,
                        std::optional<WidgetDeviceEndpoint> endpoint, core::HttpClient http) {
  // Whatever fails the token's form (a line break above all) stays off the wire.
  if (!isWidgetToken(connection.token) || !endpoint) return refused();
  core::HttpRequest request;
  request.method = core::HttpMethod::delete_;
  request.url = endpoint->url();
  // The token has already passed isWidgetToken, so it cannot carry characters that would break the
  // header.
  request.headers = {{"Authorization", "Bearer " + connection.token}};
  request.timeout = widgetRevokeTimeout;
  request.allowRedirects = false;
  return sendRevocation(std::move(request), std::move(http));
}

}  // namespace quorvel::store
