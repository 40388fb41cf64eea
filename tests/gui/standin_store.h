#pragma once

// A workspace store on the in-process stand-in, for the window tests of the native screens.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/http_client.h"
#include "gui/gui_support.h"
#include "platform/device_auth/device_owner_auth.h"
#include "standin/crypto.h"
#include "standin/seed.h"
#include "store/backend/backend_client.h"
#include "store/backend/http_transport.h"
#include "store/backend/session_storage.h"
#include "store/workspace_store.h"

namespace quorvel::testing {

// Talks HTTPS to `server`, trusting the local certificate authority; the session is kept in
// memory and the time is the system's.
inline std::shared_ptr<store::WorkspaceStore> makeStandinStore(
    const StandinServer& server, std::shared_ptr<platform::DeviceOwnerAuthenticator> deviceOwner) {
  store::BackendConfig config;
  config.projectURL = server.origin();
  config.publicKey = "standin-public-key";
  auto transport =
      std::make_shared<store::CurlHttpTransport>(core::HttpClient(localCerts() / "ca.pem"));
  store::WorkspaceStoreDependencies dependencies;
  dependencies.db = std::make_shared<store::BackendClient>(
      config, std::make_shared<store::MemorySessionStorage>(), transport,
      std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {}));
  dependencies.deviceOwner = std::move(deviceOwner);
  dependencies.transport = transport;
  dependencies.workspaceOrigin = server.origin();
  return store::WorkspaceStore::create(std::move(dependencies));
}

// The demo user's second-factor code at this moment.
inline std::string demoCodeNow() {
  const auto step = static_cast<std::int64_t>(std::time(nullptr)) / 30;
  return standin::totpCode(*standin::base32Decode(standin::demo::totpSecret), step);
}

}  // namespace quorvel::testing
