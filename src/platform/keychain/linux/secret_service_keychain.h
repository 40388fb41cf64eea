#pragma once

#include <chrono>
#include <memory>

#include "platform/keychain/keychain.h"

namespace quorvel::platform {

// The keychain over the Secret Service of the session bus (gnome-keyring, KWallet, KeePassXC...).
// Items carry the attributes service, account and access_group under a schema of our own, and
// new items go to the default collection. Nothing here unlocks a collection or shows a prompt:
// what would need one answers errSecInteractionNotAllowed. A missing service, or one that does
// not answer within callTimeout, answers errSecNotAvailable. Safe to share between threads;
// calls are serialised.
class SecretServiceKeychain final : public Keychain {
 public:
  static constexpr std::chrono::milliseconds callTimeout{2000};

  SecretServiceKeychain();
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  KeychainCopyResult copyMatching(const KeychainQuery& query) override;
  KeychainStatus add(const KeychainQuery& query) override;
  KeychainStatus update(const KeychainQuery& query, const KeychainAttributes& attributes) override;
  KeychainStatus remove(const KeychainQuery& query) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::platform
