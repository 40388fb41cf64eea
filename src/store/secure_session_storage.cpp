#include "store/secure_session_storage.h"

#include <mutex>
#include <utility>

#include "core/build_settings.h"

namespace quorvel::store {
namespace {

using platform::KeychainData;
using platform::KeychainQuery;

static_assert(SecureSessionStorage::tombstoneMarker.size() == 10);

constexpr std::string_view liveSuffix = ".session";
constexpr std::string_view tombstoneSuffix = ".session.retired";

// Serialises every storage operation in the process, whichever copy of the storage runs it, so
// that a move from the widget group or a retirement never interleaves with another operation.
std::mutex& storageLock() {
  static std::mutex lock;
  return lock;
}

bool holdsBuildVariable(std::string_view value) {
  return value.find("$(") != std::string_view::npos;
}

// A widget-group item that would need the user, or that refuses us, counts as absent.
bool readsAsAbsent(platform::KeychainStatus status) {
  return status == platform::errSecItemNotFound ||
         status == platform::errSecInteractionNotAllowed || status == platform::errSecAuthFailed ||
         status == platform::errSecUserCanceled;
}

bool deleted(platform::KeychainStatus status) {
  return status == platform::errSecSuccess || status == platform::errSecItemNotFound;
}

}  // namespace

SessionStorageError::SessionStorageError()
    : std::runtime_error("No se pudo acceder a la sesión protegida del dispositivo.") {}

SessionStorageError::SessionStorageError(platform::KeychainStatus status)
    : std::runtime_error(status == platform::errSecInteractionNotAllowed ||
                                 status == platform::errSecNotAvailable
                             ? "El llavero del sistema está bloqueado o no existe. Desbloquéalo "
                               "o créalo y vuelve a intentarlo."
                             : "No se pudo acceder a la sesión protegida del dispositivo.") {}

std::optional<SessionKeychainGroups> loadKeychainGroups(const core::BuildSettings& settings) {
  auto session = settings.value(core::setting::sessionAccessGroup);
  auto widgets = settings.value(core::setting::widgetAccessGroup);
  if (!session || !widgets) return std::nullopt;
  if (holdsBuildVariable(*session) || holdsBuildVariable(*widgets)) return std::nullopt;
  auto application = settings.value(core::setting::appIdentifier);
  auto widgetGroup = settings.value(core::setting::widgetGroup);
  if (!application || !widgetGroup) return std::nullopt;
  if (!session->ends_with(*application) || !widgets->ends_with(*widgetGroup)) return std::nullopt;
  // The signing team's prefix, possibly empty, must be the same in front of both.
  std::string_view sessionPrefix(session->data(), session->size() - application->size());
  std::string_view widgetsPrefix(widgets->data(), widgets->size() - widgetGroup->size());
  if (sessionPrefix != widgetsPrefix) return std::nullopt;
  if (*session == *widgets) return std::nullopt;
  return SessionKeychainGroups(std::move(*session), std::move(*widgets));
}

SecureSessionStorage::SecureSessionStorage(std::shared_ptr<SessionKeychainOperating> backend,
                                           const core::BuildSettings& settings)
    : groups_(loadKeychainGroups(settings)),
      applicationIdentifier_(settings.valueOr(core::setting::appIdentifier, "")),
      backend_(std::move(backend)) {}

KeychainQuery SecureSessionStorage::baseQuery(Kind kind, std::string_view key) const {
  if (!groups_ || applicationIdentifier_.empty() || !backend_) throw SessionStorageError();
  return {.itemClass = platform::KeychainItemClass::genericPassword,
          .service = applicationIdentifier_ +
                     std::string(kind == Kind::live ? liveSuffix : tombstoneSuffix),
          .account = std::string(key),
          .accessGroup = groups_->session(),
          .useDataProtectionKeychain = true};
}

std::optional<KeychainData> SecureSessionStorage::read(Kind kind, std::string_view key) const {
  auto query = baseQuery(kind, key);
  query.returnData = true;
  query.matchLimit = platform::KeychainMatchLimit::one;
  auto answer = backend_->copyMatching(query);
  if (answer.status == platform::errSecItemNotFound) return std::nullopt;
  if (answer.status == platform::errSecSuccess && answer.data()) return *answer.data();
  throw SessionStorageError(answer.status);
}

void SecureSessionStorage::write(Kind kind, std::string_view key, const KeychainData& value,
                                 bool keepExisting) const {
  auto query = baseQuery(kind, key);
  query.valueData = value;
  query.accessibility = platform::KeychainAccessibility::whenUnlockedThisDeviceOnly;
  auto status = backend_->add(query);
  if (status == platform::errSecSuccess) return;
  if (status != platform::errSecDuplicateItem) throw SessionStorageError(status);
  if (keepExisting) {
    if (!read(kind, key)) throw SessionStorageError();
    return;
  }
  // Only the data changes: the existing item keeps its accessibility.
  status = backend_->update(baseQuery(kind, key), {.valueData = value});
  if (status != platform::errSecSuccess) throw SessionStorageError(status);
}

KeychainQuery SecureSessionStorage::widgetGroupQuery(std::string_view key) const {
  if (!groups_ || applicationIdentifier_.empty() || !backend_) throw SessionStorageError();
  return {.itemClass = platform::KeychainItemClass::genericPassword,
          .service = applicationIdentifier_ + std::string(liveSuffix),
          .account = std::string(key),
          .accessGroup = groups_->widgets(),
          .useDataProtectionKeychain = true,
          // Called under the lock: nothing here may wait for the user.
          .interactionNotAllowed = true};
}

void SecureSessionStorage::deleteWidgetGroupCopies(std::string_view key) const {
  // A copy left behind is harmless: the live item or the tombstone hides it from now on.
  (void)backend_->remove(widgetGroupQuery(key));
}

void SecureSessionStorage::store(std::string_view key, const KeychainData& value) const {
  std::lock_guard guard(storageLock());
  write(Kind::live, key, value, false);
  auto status = backend_->remove(baseQuery(Kind::tombstone, key));
  if (!deleted(status)) throw SessionStorageError(status);
  deleteWidgetGroupCopies(key);
}

std::optional<KeychainData> SecureSessionStorage::retrieve(std::string_view key) const {
  std::lock_guard guard(storageLock());
  if (read(Kind::tombstone, key)) return std::nullopt;
  if (auto live = read(Kind::live, key)) return live;

  auto query = widgetGroupQuery(key);
  query.returnData = true;
  query.matchLimit = platform::KeychainMatchLimit::one;
  auto answer = backend_->copyMatching(query);
  if (readsAsAbsent(answer.status)) return std::nullopt;
  if (answer.status != platform::errSecSuccess || !answer.data())
    throw SessionStorageError(answer.status);
  // Move it: keep a live item that appeared meanwhile, and answer what is now stored.
  write(Kind::live, key, *answer.data(), true);
  auto moved = read(Kind::live, key);
  if (!moved) throw SessionStorageError();
  deleteWidgetGroupCopies(key);
  return moved;
}

void SecureSessionStorage::remove(std::string_view key) const {
  std::lock_guard guard(storageLock());
  const KeychainData marker(tombstoneMarker);
  write(Kind::tombstone, key, marker, false);
  if (read(Kind::tombstone, key) != marker) throw SessionStorageError();
  auto status = backend_->remove(baseQuery(Kind::live, key));
  if (!deleted(status)) throw SessionStorageError(status);
  deleteWidgetGroupCopies(key);
}

}  // namespace quorvel::store
