#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_auth/device_owner_auth.h"

namespace quorvel::platform {

// A device-owner authenticator for tests. Each evaluation takes the next scripted result at
// once; with none scripted it waits until the test calls `resolve`, so that a test can change
// state while the person is "typing". Main thread only.
class ScriptedDeviceOwnerAuthenticator final : public DeviceOwnerAuthenticator {
 public:
  struct Request {
    std::string reason;
    std::string cancelTitle;
  };

  ScriptedDeviceOwnerAuthenticator();
  ~ScriptedDeviceOwnerAuthenticator() override;

  core::Task<DeviceOwnerResult> evaluate(std::string reason, std::string cancelTitle) override;

  void script(DeviceOwnerResult result);
  // Answers the oldest waiting evaluation; it resumes on the main executor. Returns false when
  // none is waiting.
  bool resolve(DeviceOwnerResult result);
  std::size_t waiting() const;
  const std::vector<Request>& requests() const { return requests_; }

 private:
  struct Pending;
  class WaitAwaiter;

  std::deque<DeviceOwnerResult> scripted_;
  std::shared_ptr<std::deque<std::shared_ptr<Pending>>> pending_;
  std::vector<Request> requests_;
};

}  // namespace quorvel::platform
