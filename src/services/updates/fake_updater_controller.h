/*
 * A test double for UpdaterController. Each call only writes to a shared Record, so a test keeps
 * its handle after the driver owns the controller, reads the counters and flags, and answers
 * through record->delegate as the updater would. canCheckForUpdates returns the record's canCheck.
 */
#pragma once

// A scripted updater for tests: records what the driver asked and lets the test answer
// through the delegate.

#include <functional>
#include <memory>

#include "services/updates/updater_controller.h"

namespace quorvel::services {

class FakeUpdaterController final : public UpdaterController {
 public:
  // automatic and profile start true, so a test can see the driver turn them off.
  struct Record {
    int made = 0;
    int started = 0;
    bool automatic = true;
    bool profile = true;
    bool canCheck = true;
    int informationChecks = 0;
    int userChecks = 0;
    int runningInstallsShown = 0;
    UpdaterDelegate* delegate = nullptr;
  };

  explicit FakeUpdaterController(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  // A factory whose controllers all write into `record`.
  static UpdaterControllerFactory factory(std::shared_ptr<Record> record) {
    // Each controller copies the shared record; `made` counts factory calls, so two configure
    // calls that find a controller still read 1.
    return [record](UpdaterDelegate& delegate) -> std::unique_ptr<UpdaterController> {
      ++record->made;
      // A later factory call replaces the stored delegate.
      record->delegate = &delegate;
      return std::make_unique<FakeUpdaterController>(record);
    };
  }

  void startUpdater() override { ++record_->started; }
  void setAutomaticallyChecksForUpdates(bool on) override { record_->automatic = on; }
  void setSendsSystemProfile(bool on) override { record_->profile = on; }
  bool canCheckForUpdates() const override { return record_->canCheck; }
  void checkForUpdateInformation() override { ++record_->informationChecks; }
  void checkForUpdates() override { ++record_->userChecks; }
  void showRunningInstall() override { ++record_->runningInstallsShown; }

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace quorvel::services
