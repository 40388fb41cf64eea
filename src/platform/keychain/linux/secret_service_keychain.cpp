#include "platform/keychain/linux/secret_service_keychain.h"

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

// Cancels its cancellable when the time is up, so that a service that never answers cannot hold
// a caller for the 25 s D-Bus default.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()),
        timer_([cancellable = cancellable_.get(), limit](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, stop, limit, [] { return false; });
          if (!stop.stop_requested()) g_cancellable_cancel(cancellable);
        }) {}

  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  ObjectPtr<GCancellable> cancellable_;
  std::jthread timer_;  // last: stopped and joined before the cancellable goes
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

// The attributes of a new item: every one of them, absent ones as the empty text.
HashTablePtr itemAttributes(const KeychainQuery& query) {
  KeychainQuery complete = query;
  complete.service = query.service.value_or("");
  complete.account = query.account.value_or("");
  complete.accessGroup = query.accessGroup.value_or("");
  return searchAttributes(complete);
}

ValuePtr secretValue(const KeychainData& data) {
  return ValuePtr(
      secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
}

struct Search {
  KeychainStatus status = errSecSuccess;
  std::vector<ObjectPtr<SecretItem>> items;
};

}  // namespace

struct SecretServiceKeychain::State {
  std::mutex mutex;
  // Kept between calls: opening a session costs 20-30 ms, finding the default collection two
  // round trips.
  ObjectPtr<SecretService> service;
  ObjectPtr<SecretCollection> defaultCollection;

  // Runs one operation under the lock with a fresh deadline and an open service.
  template <typename Operation>
  KeychainStatus run(Operation&& operation) {
    std::lock_guard lock(mutex);
    Deadline deadline(callTimeout);
    ErrorSlot error;
    if (!service) {
      service.reset(secret_service_open_sync(quorvel_quiet_service_get_type(), nullptr,
                                             SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(),
                                             error.out()));
      if (!service) return statusFor(error.take().get());
    }
    KeychainStatus status = operation(service.get(), deadline.cancellable());
    // The service may have gone away or restarted (with our session gone): connect afresh next
    // time.
    if (status == errSecNotAvailable) {
      defaultCollection.reset();
      service.reset();
    }
    return status;
  }
};

namespace {

Search search(SecretService* service, const KeychainQuery& query, GCancellable* cancellable) {
  ErrorSlot error;
  auto attributes = searchAttributes(query);
  GList* found = secret_service_search_sync(service, keychainSchema(), attributes.get(),
                                            SECRET_SEARCH_ALL, cancellable, error.out());
  Search result;
  for (GList* node = found; node; node = node->next) {
    result.items.emplace_back(static_cast<SecretItem*>(node->data));
  }
  g_list_free(found);
  if (auto failure = error.take()) {
    result.status = statusFor(failure.get());
    result.items.clear();
    return result;
  }
  if (result.items.empty()) {
    result.status = errSecItemNotFound;
    return result;
  }
  for (const auto& item : result.items) {
    // Reading a locked item would need an unlock prompt.
    if (secret_item_get_locked(item.get())) {
      result.status = errSecInteractionNotAllowed;
      result.items.clear();
      return result;
    }
  }
  return result;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() : state_(std::make_unique<State>()) {
  // Registers the Secret Service D-Bus errors, so that remote errors arrive as SECRET_ERROR.
  (void)SECRET_ERROR;
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

KeychainCopyResult SecretServiceKeychain::copyMatching(const KeychainQuery& query) {
  KeychainCopyResult answer;
  answer.status = checkQuery(query);
  if (answer.status != errSecSuccess) return answer;
  answer.status = state_->run([&](SecretService* service, GCancellable* cancellable) {
    auto found = search(service, query, cancellable);
    if (found.status != errSecSuccess || query.returnData != true) return found.status;
    const bool all = query.matchLimit == KeychainMatchLimit::all;
    std::vector<KeychainData> data;
    for (const auto& item : found.items) {
      ErrorSlot error;
      if (!secret_item_load_secret_sync(item.get(), cancellable, error.out())) {
        return statusFor(error.take().get());
      }
      ValuePtr value(secret_item_get_secret(item.get()));
      if (!value) return errSecInteractionNotAllowed;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      data.emplace_back(bytes, length);
      if (!all) break;
    }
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

    ErrorSlot error;
    if (!state_->defaultCollection) {
      ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
          service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error.out()));
      if (auto failure = error.take()) return statusFor(failure.get());
      // No default keyring yet: making one asks the user for a password.
      if (!collection) return errSecInteractionNotAllowed;
      if (secret_collection_get_locked(collection.get())) return errSecInteractionNotAllowed;
      state_->defaultCollection = std::move(collection);
    }

    auto attributes = itemAttributes(query);
    auto value = secretValue(query.valueData.value_or(KeychainData{}));
    std::string label = "Quorvel: " + *key.service + " / " + *key.account;
    // A kept collection's properties are not refreshed: a lock since then shows as an error here.
    ObjectPtr<SecretItem> item(secret_item_create_sync(
        state_->defaultCollection.get(), keychainSchema(), attributes.get(), label.c_str(),
        value.get(), SECRET_ITEM_CREATE_NONE, cancellable, error.out()));
    if (auto failure = error.take()) {
      // The alias may point elsewhere by now: look it up again next time.
      state_->defaultCollection.reset();
      return statusFor(failure.get());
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
    for (const auto& item : found.items) {
      ErrorSlot error;
      if (!secret_item_set_secret_sync(item.get(), value.get(), cancellable, error.out())) {
        return statusFor(error.take().get());
      }
    }
    return errSecSuccess;
  });
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
  if (auto status = checkQuery(query); status != errSecSuccess) return status;
  return state_->run([&](SecretService* service, GCancellable* cancellable) {
    auto found = search(service, query, cancellable);
    if (found.status != errSecSuccess) return found.status;
    for (const auto& item : found.items) {
      ErrorSlot error;
      if (!secret_item_delete_sync(item.get(), cancellable, error.out())) {
        auto status = statusFor(error.take().get());
        // Gone in the meantime is what we wanted.
        if (status != errSecItemNotFound) return status;
      }
    }
    return errSecSuccess;
  });
}

}  // namespace quorvel::platform
