#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/backend/session_storage.h"
#include "store/secure_session_storage.h"

namespace quorvel::workspace {

// The keyring-backed session storage seen through the interface the model keeps its cookie
// snapshot in. Calls block: the model makes them off the main thread.
class KeyringSessionStorage final : public store::SessionStorage {
 public:
  explicit KeyringSessionStorage(store::SecureSessionStorage storage)
      : storage_(std::move(storage)) {}

  void store(const std::string& key, const store::SessionBytes& value) override {
    storage_.store(key, value);
  }
  std::optional<store::SessionBytes> retrieve(const std::string& key) override {
    return storage_.retrieve(key);
  }
  void remove(const std::string& key) override { storage_.remove(key); }

 private:
  store::SecureSessionStorage storage_;
};

}  // namespace quorvel::workspace
