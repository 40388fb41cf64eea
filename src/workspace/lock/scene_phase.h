#pragma once

// Whether the window is in front of the user. Active: the window has the focus. Inactive: it
// is on screen without the focus. Background: it is minimised or hidden, the desktop session
// is locked, or the machine is going to sleep.

#include <functional>

#include "core/observable.h"

namespace quorvel::workspace {

class FullWorkspaceModel;

enum class ScenePhase { active, inactive, background };

// What the desktop reports about the window and the session.
struct SceneFacts {
  bool visible = true;
  bool minimized = false;
  bool focused = true;
  bool sessionLocked = false;
  bool sleeping = false;

  friend bool operator==(const SceneFacts&, const SceneFacts&) = default;
};

ScenePhase scenePhaseOf(const SceneFacts& facts);

// Where the window's scene phase comes from.
class ScenePhaseSource {
 public:
  virtual ~ScenePhaseSource() = default;
  virtual ScenePhase phase() const = 0;
  // `changed` runs after each change of the phase, not for the current one.
  virtual core::Subscription observe(std::function<void(ScenePhase)> changed) = 0;
};

// A source fed fact by fact: by the desktop in the application, by the test in tests.
class SceneFactsTracker final : public ScenePhaseSource {
 public:
  explicit SceneFactsTracker(SceneFacts initial = {});

  ScenePhase phase() const override { return phase_.get(); }
  core::Subscription observe(std::function<void(ScenePhase)> changed) override;

  const SceneFacts& facts() const { return facts_; }
  void setFacts(const SceneFacts& facts);
  void setVisible(bool visible);
  void setMinimized(bool minimized);
  void setFocused(bool focused);
  void setSessionLocked(bool locked);
  void setSleeping(bool sleeping);

 private:
  SceneFacts facts_;
  core::Tracked<ScenePhase> phase_;
};

// Hands every later change of `source`'s phase to the window model's reactions, until the
// subscription ends.
core::Subscription followScenePhase(ScenePhaseSource& source, FullWorkspaceModel& model);

}  // namespace quorvel::workspace
