#include "platform/keychain/linux/secret_service_keychain.h"

// The item-path calls (no item proxies) are marked unstable, though unchanged since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A Secret Service proxy that refuses every prompt instead of showing it: libsecret runs
// prompts (unlocking, confirming a deletion...) through these class methods.
struct QuorvelQuietService {
  SecretService parent;
};
struct QuorvelQuietServiceClass {
  SecretServiceClass parentClass;
};

G_DEFINE_TYPE(QuorvelQuietService, quorvel_quiet_service, SECRET_TYPE_SERVICE)

namespace {

GQuark promptRefusedQuark() {
  return g_quark_from_static_string("quorvel-keychain-prompt");
}

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                           GError** error) {
  g_set_error_literal(error, promptRefusedQuark(), 1, "prompt refused");
  return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                       GAsyncReadyCallback callback, gpointer userData) {
  g_task_report_new_error(self, callback, userData, reinterpret_cast<gpointer>(&refusePromptAsync),
                          promptRefusedQuark(), 1, "prompt refused");
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace

static void quorvel_quiet_service_class_init(QuorvelQuietServiceClass* klass) {
  klass->parentClass.prompt_sync = refusePromptSync;
  klass->parentClass.prompt_async = refusePromptAsync;
  klass->parentClass.prompt_finish = refusePromptFinish;
}

static void quorvel_quiet_service_init(QuorvelQuietService*) {}

namespace quorvel::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Receives a GError from a C call and owns it afterwards.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccessGroupAttribute = "access_group";

const SecretSchema* keychainSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.quorvel.Keychain";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {kAccessGroupAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Cancels the running operation's cancellable when its time is up, so that a service that never
// answers cannot hold a caller for the 25 s D-Bus default. One thread serves every call of a
// keychain: ending a call only disarms it and never waits for that thread to be scheduled (a
// thread started and joined per call cost about a millisecond on a busy machine).
class Watchdog {
 public:
  Watchdog() : thread_([this](std::stop_token stop) { watch(stop); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Watches `cancellable` until the guard goes.
  class Armed {
   public:
    Armed(Watchdog& owner, GCancellable* cancellable, std::chrono::milliseconds limit)
        : owner_(owner) {
      std::lock_guard lock(owner_.mutex_);
      owner_.armed_.reset(G_CANCELLABLE(g_object_ref(cancellable)));
      owner_.due_ = std::chrono::steady_clock::now() + limit;
      // A watchdog waiting for an earlier deadline looks again when that one passes.
      if (owner_.idle_) owner_.wake_.notify_one();
    }
    ~Armed() {
      std::lock_guard lock(owner_.mutex_);
      owner_.armed_.reset();
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    Watchdog& owner_;
  };

 private:
  void watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (!armed_) {
        idle_ = true;
        wake_.wait(lock, stop, [&] { return armed_ != nullptr; });
        idle_ = false;
        continue;
      }
      const auto due = due_;
      // Disarmed, or armed again for another call: look afresh.
      if (wake_.wait_until(lock, stop, due, [&] { return !armed_ || due_ != due; })) continue;
      if (stop.stop_requested()) break;
      g_cancellable_cancel(armed_.get());
      armed_.reset();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  ObjectPtr<GCancellable> armed_;
  std::chrono::steady_clock::time_point due_;
  bool idle_ = false;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

bool isRemoteError(const GError* error, const char* name) {
  if (!g_dbus_error_is_remote_error(error)) return false;
  char* remote = g_dbus_error_get_remote_error(error);
  bool same = remote && std::string(remote) == name;
  g_free(remote);
  return same;
}

KeychainStatus statusFor(const GError* error) {
  if (!error) return errSecNotAvailable;  // a failure libsecret did not explain
  if (error->domain == promptRefusedQuark() ||
      g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      isRemoteError(error, "org.freedesktop.Secret.Error.IsLocked")) {
    return errSecInteractionNotAllowed;
  }
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
      isRemoteError(error, "org.freedesktop.Secret.Error.NoSuchObject")) {
    return errSecItemNotFound;
  }
  // Missing service, no answer in time, lost session, anything else.
  return errSecNotAvailable;
}

// The query's attributes for a search: absent fields match anything.
HashTablePtr searchAttributes(const KeychainQuery& query) {
  HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  auto put = [&](const char* name, const std::optional<std::string>& value) {
    if (value) g_hash_table_insert(table.get(), const_cast<char*>(name), g_strdup(value->c_str()));
  };
  put(kServiceAttribute, query.service);
  put(kAccountAttribute, query.account);
  put(kAccessGroupAttribute, query.accessGroup);
  return table;
}

ValuePtr secretValue(const KeychainData& data) {
  return ValuePtr(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
}

// Item paths found by one search: no item proxies are built (each would cost a property read
// and a signal subscription), and nothing is unlocked.
struct Search {
  KeychainStatus status = errSecSuccess;
  std::vector<std::string> paths;
};

struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct CharFree {
  void operator()(gchar* text) const { g_free(text); }
};
using CharPtr = std::unique_ptr<gchar, CharFree>;

}  // namespace

struct SecretServiceKeychain::State {
  std::mutex mutex;
  // Kept between calls: opening a session costs 20-30 ms, finding the default collection a round
  // trip or two.
  ObjectPtr<SecretService> service;
  std::string defaultCollection;
  Watchdog watchdog;

  // Runs one operation under the lock with a fresh deadline and an open service.
  template <typename Operation>
  KeychainStatus run(Operation&& operation) {
    std::lock_guard lock(mutex);
    ObjectPtr<GCancellable> cancellable(g_cancellable_new());
    Watchdog::Armed deadline(watchdog, cancellable.get(), callTimeout);
    ErrorSlot error;
    if (!service) {
      service.reset(secret_service_open_sync(quorvel_quiet_service_get_type(), nullptr,
                                             SECRET_SERVICE_OPEN_SESSION, cancellable.get(),
                                             error.out()));
      if (!service) return statusFor(error.take().get());
    }
    KeychainStatus status = operation(service.get(), cancellable.get());
    // The service may have gone away or restarted (with our session gone): connect afresh next
    // time.
    if (status == errSecNotAvailable) {
      defaultCollection.clear();
      service.reset();
    }
    return status;
  }
};

namespace {

// One SearchItems call. Any locked match answers errSecInteractionNotAllowed: reading, changing
// or deleting it would need an unlock prompt.
Search search(SecretService* service, const KeychainQuery& query, GCancellable* cancellable) {
  ErrorSlot error;
  auto attributes = searchAttributes(query);
  gchar** unlockedRaw = nullptr;
  gchar** lockedRaw = nullptr;
  bool done =
      secret_service_search_for_dbus_paths_sync(service, keychainSchema(), attributes.get(),
                                                cancellable, &unlockedRaw, &lockedRaw, error.out());
  StrvPtr unlocked(unlockedRaw);
  StrvPtr locked(lockedRaw);
  Search result;
  if (auto failure = error.take(); failure || !done) {
    result.status = statusFor(failure.get());
    return result;
  }
  if (locked && locked.get()[0]) {
    result.status = errSecInteractionNotAllowed;
    return result;
  }
  for (gchar** path = unlocked.get(); path && *path; ++path) result.paths.emplace_back(*path);
  if (result.paths.empty()) result.status = errSecItemNotFound;
  return result;
}

std::vector<const gchar*> pathList(const std::vector<std::string>& paths) {
  std::vector<const gchar*> list;
  for (const auto& path : paths) list.push_back(path.c_str());
  list.push_back(nullptr);
  return list;
}

KeychainData bytesOf(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  return KeychainData(bytes, length);
}

// The default collection's path; none when there is no default keyring or it is locked (making
// or unlocking one asks the user for a password).
KeychainStatus findDefaultCollection(SecretService* service, GCancellable* cancellable,
                                     std::string& path) {
  ErrorSlot error;
  CharPtr alias(secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT,
                                                         cancellable, error.out()));
  if (auto failure = error.take()) return statusFor(failure.get());
  if (!alias) return errSecInteractionNotAllowed;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), alias.get(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable, error.out()));
  if (auto failure = error.take()) return statusFor(failure.get());
  VariantPtr locked(g_variant_get_child_value(reply.get(), 0));
  VariantPtr flag(g_variant_get_variant(locked.get()));
  if (!g_variant_is_of_type(flag.get(), G_VARIANT_TYPE_BOOLEAN) ||
      g_variant_get_boolean(flag.get())) {
    return errSecInteractionNotAllowed;
  }
  path = alias.get();
  return errSecSuccess;
}

// The properties of a new item, in the form the service's CreateItem takes; the schema's name
// goes with the attributes so that searches under the schema find the item.
GHashTable* newItemProperties(const KeychainQuery& query, const std::string& label) {
  GHashTable* properties = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                 reinterpret_cast<GDestroyNotify>(g_variant_unref));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", keychainSchema()->name);
  g_variant_builder_add(&attributes, "{ss}", kServiceAttribute, query.service.value_or("").c_str());
  g_variant_builder_add(&attributes, "{ss}", kAccountAttribute, query.account.value_or("").c_str());
  g_variant_builder_add(&attributes, "{ss}", kAccessGroupAttribute,
                        query.accessGroup.value_or("").c_str());
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  return properties;
}

// One SetSecret call on an item found by path.
KeychainStatus setSecret(SecretService* service, const std::string& path, SecretValue* value,
                         GCancellable* cancellable) {
  VariantPtr secret(g_variant_ref_sink(secret_service_encode_dbus_secret(service, value)));
  if (!secret) return errSecNotAvailable;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  ErrorSlot error;
  VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.c_str(),
      "org.freedesktop.Secret.Item", "SetSecret", g_variant_new("(@(oayays))", secret.get()),
      G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, error.out()));
  if (auto failure = error.take()) return statusFor(failure.get());
  return errSecSuccess;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() : state_(std::make_unique<State>()) {
  // Registers the Secret Service D-Bus errors, so that remote errors arrive as SECRET_ERROR.
  (void)SECRET_ERROR;
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

// Two round trips at most, as a plain lookup: the search, then every secret in one GetSecrets.
KeychainCopyResult SecretServiceKeychain::copyMatching(const KeychainQuery& query) {
  KeychainCopyResult answer;
  answer.status = checkQuery(query);
  if (answer.status != errSecSuccess) return answer;
  answer.status = state_->run([&](SecretService* service, GCancellable* cancellable) {
    auto found = search(service, query, cancellable);
    if (found.status != errSecSuccess || query.returnData != true) return found.status;
    const bool all = query.matchLimit == KeychainMatchLimit::all;
    if (!all) found.paths.resize(1);
    auto paths = pathList(found.paths);
    ErrorSlot error;
    HashTablePtr secrets(secret_service_get_secrets_for_dbus_paths_sync(service, paths.data(),
                                                                        cancellable, error.out()));
    if (auto failure = error.take()) return statusFor(failure.get());
    if (!secrets) return errSecNotAvailable;
    std::vector<KeychainData> data;
    for (const auto& path : found.paths) {
      // An item deleted since the search has no secret any more.
      if (auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), path.c_str())))
        data.push_back(bytesOf(value));
    }
    if (data.empty()) return errSecItemNotFound;
    if (all) {
      answer.result = std::move(data);
    } else {
      answer.result = std::move(data.front());
    }
    return errSecSuccess;
  });
  if (answer.status != errSecSuccess) answer.result = std::monostate{};
  return answer;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query) {
  if (auto status = checkQuery(query); status != errSecSuccess) return status;
  return state_->run([&](SecretService* service, GCancellable* cancellable) {
    KeychainQuery key = query;
    key.service = query.service.value_or("");
    key.account = query.account.value_or("");
    key.accessGroup = query.accessGroup.value_or("");
    auto existing = search(service, key, cancellable);
    if (existing.status == errSecSuccess || existing.status == errSecInteractionNotAllowed) {
      return errSecDuplicateItem;
    }
    if (existing.status != errSecItemNotFound) return existing.status;

    if (state_->defaultCollection.empty()) {
      std::string path;
      if (auto status = findDefaultCollection(service, cancellable, path); status != errSecSuccess)
        return status;
      state_->defaultCollection = std::move(path);
    }

    HashTablePtr properties(
        newItemProperties(key, "Quorvel: " + *key.service + " / " + *key.account));
    auto value = secretValue(query.valueData.value_or(KeychainData{}));
    ErrorSlot error;
    // A kept collection's state is not read again: a lock since then shows as an error here.
    CharPtr item(secret_service_create_item_dbus_path_sync(
        service, state_->defaultCollection.c_str(), properties.get(), value.get(),
        SECRET_ITEM_CREATE_NONE, cancellable, error.out()));
    if (auto failure = error.take()) {
      // The alias may point elsewhere by now: look it up again next time.
      state_->defaultCollection.clear();
      auto status = statusFor(failure.get());
      // A collection that vanished since it was found: no default keyring any more.
      return status == errSecItemNotFound ? errSecInteractionNotAllowed : status;
    }
    return item ? errSecSuccess : errSecNotAvailable;
  });
}

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query,
                                             const KeychainAttributes& attributes) {
  if (auto status = checkQuery(query); status != errSecSuccess) return status;
  if (!attributes.valueData) return errSecParam;
  return state_->run([&](SecretService* service, GCancellable* cancellable) {
    auto found = search(service, query, cancellable);
    if (found.status != errSecSuccess) return found.status;
    auto value = secretValue(*attributes.valueData);
    for (const auto& path : found.paths) {
      if (auto status = setSecret(service, path, value.get(), cancellable);
          status != errSecSuccess) {
        return status;
      }
    }
    return errSecSuccess;
  });
}

// The round trips of a plain clear: the search, then one Delete per match.
KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
  if (auto status = checkQuery(query); status != errSecSuccess) return status;
  return state_->run([&](SecretService* service, GCancellable* cancellable) {
    auto found = search(service, query, cancellable);
    if (found.status != errSecSuccess) return found.status;
    for (const auto& path : found.paths) {
      ErrorSlot error;
      if (!secret_service_delete_item_dbus_path_sync(service, path.c_str(), cancellable,
                                                     error.out())) {
        auto status = statusFor(error.take().get());
        // Gone in the meantime is what we wanted.
        if (status != errSecItemNotFound) return status;
      }
    }
    return errSecSuccess;
  });
}

}  // namespace quorvel::platform
