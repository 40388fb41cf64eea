#pragma once

// Registration of this installation with the system's push service. The service answers later,
// through the callbacks given at construction of whoever owns the registrar: a device token, or
// a failure.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::platform {

class PushRegistrar {
 public:
  using TokenReceived = std::function<void(const std::vector<std::uint8_t>& token)>;
  using RegistrationFailed = std::function<void()>;

  virtual ~PushRegistrar() = default;
  // Whether the desktop has a push service this application can register with.
  virtual bool available() const = 0;
  // Asks the service for a device token; the answer arrives later through one of the two.
  virtual void registerForRemoteNotifications(TokenReceived received,
                                              RegistrationFailed failed) = 0;
};

// Linux desktops have no push service: nothing is ever delivered.
class UnavailablePushRegistrar final : public PushRegistrar {
 public:
  bool available() const override { return false; }
  void registerForRemoteNotifications(TokenReceived, RegistrationFailed) override {}
};

// For tests: records each request and answers when the test says so.
class FakePushRegistrar final : public PushRegistrar {
 public:
  bool available() const override { return offered; }
  void registerForRemoteNotifications(TokenReceived received, RegistrationFailed failed) override;

  // Answers the latest request; false when none was made.
  bool deliverToken(const std::vector<std::uint8_t>& token);
  bool fail();

  bool offered = true;
  int requests = 0;

 private:
  TokenReceived received_;
  RegistrationFailed failed_;
};

}  // namespace quorvel::platform
