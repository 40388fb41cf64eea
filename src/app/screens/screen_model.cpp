/*
 * Implements the model's teardown and button tasks, and builds the site links from build settings.
 */
#include "app/screens/screen_model.h"

#include "core/executor.h"

namespace quorvel::app {

namespace {

core::Task<void> runThenApply(core::Task<void> call, std::weak_ptr<int> alive,
                              std::function<void()> after) {
  co_await std::move(call);
  // Checked after the call ends: once the model and its alive_ are gone, `after` is skipped, but
  // the call has still completed.
  if (alive.lock() && after) after();
}

std::string withoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ScreenModel::~ScreenModel() {
  for (auto& subscription : subscriptions_) subscription.cancel();
}

void ScreenModel::startButtonTask(core::Task<void> call, std::function<void()> after) {
  core::spawn(runThenApply(std::move(call), alive_, std::move(after)));
}

SiteLinks SiteLinks::fromBuildSettings(const core::BuildSettings& settings) {
  return {withoutTrailingSlash(settings.valueOr(core::setting::workspaceOrigin, "")),
          withoutTrailingSlash(settings.valueOr(core::setting::makerSite, "")),
          settings.valueOr(core::setting::contactEmail, "")};
}

}  // namespace quorvel::app
