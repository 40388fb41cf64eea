#pragma once

// Whether the computer has a fingerprint reader: the system's fingerprint service (fprintd, on
// the system bus as net.reactivated.Fprint, started on demand) lists its readers. Without the
// service, or when it fails or lists none, there is none. Asked without blocking: the system
// bus is reached and the service answers while the main loop runs on.

#include <gio/gio.h>

#include "core/async/once_callback.h"
#include "core/task.h"

namespace quorvel::platform {

inline constexpr const char* fingerprintServiceName = "net.reactivated.Fprint";
inline constexpr const char* fingerprintManagerPath = "/net/reactivated/Fprint/Manager";
inline constexpr const char* fingerprintManagerInterface = "net.reactivated.Fprint.Manager";

// Asks the service on `bus` (the system bus when null); `answered` runs once, on the calling
// thread's main context.
void askForFingerprintReader(GDBusConnection* bus, core::OnceCallback<bool> answered);

// The system's answer, on the main executor.
core::Task<bool> systemHasFingerprintReader();

}  // namespace quorvel::platform
