#pragma once

// The updater that `DesktopUpdates` steers: a controller that is created without starting and
// then started, an information-only check, a user-initiated check that installs through the
// updater's own interface, and the delegate callbacks through which every check answers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::services {

// What a check found. `version` is the release's build number as text (compared with a
// dismissed build); `displayVersion` is what the user is shown.
struct UpdateItem {
  std::string version;
  std::string displayVersion;
  friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// Why a check ended without an update. The updater's own domain with `noUpdateFoundCode` is the
// normal answer of a check that found nothing newer.
struct UpdateCheckError {
  std::string domain;
  int code = 0;
  friend bool operator==(const UpdateCheckError&, const UpdateCheckError&) = default;
};

inline constexpr std::string_view updaterErrorDomain = "app.quorvel.updater";
inline constexpr int noUpdateFoundCode = 1001;
// Other codes of the updater's domain.
inline constexpr int feedUnreachableCode = 2001;
inline constexpr int feedInvalidCode = 2002;
inline constexpr int checkInProgressCode = 2003;
// The feed's release statement does not carry the release signer's signature.
inline constexpr int releaseNotVerifiedCode = 2004;

// Answers of the updater, called on the main thread.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void handleFoundUpdate(const UpdateItem& item) = 0;
  virtual void handleAbortedCheck(const UpdateCheckError& error) = 0;
  virtual void handleFinishedCycle() = 0;
};

class UpdaterController {
 public:
  virtual ~UpdaterController() = default;
  virtual void startUpdater() = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  virtual void setSendsSystemProfile(bool on) = 0;
  virtual bool canCheckForUpdates() const = 0;
  // Looks for a newer release and answers through the delegate, showing nothing.
  virtual void checkForUpdateInformation() = 0;
  // Looks for a newer release and installs it through the updater's own interface.
  virtual void checkForUpdates() = 0;
  // The user asked to install while the updater cannot check: the install in progress comes
  // forward, or one follows the check in progress. Never nothing at all.
  virtual void showRunningInstall() = 0;
};

// Makes the controller, not yet started, with the delegate it answers to (which outlives it).
using UpdaterControllerFactory =
    std::function<std::unique_ptr<UpdaterController>(UpdaterDelegate& delegate)>;

}  // namespace quorvel::services
