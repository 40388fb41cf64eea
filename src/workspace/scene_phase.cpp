#include "workspace/scene_phase.h"

#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

ScenePhase scenePhaseOf(const SceneFacts& facts) {
  if (!facts.visible || facts.minimized || facts.sessionLocked || facts.sleeping) {
    return ScenePhase::background;
  }
  return facts.focused ? ScenePhase::active : ScenePhase::inactive;
}

SceneFactsTracker::SceneFactsTracker(SceneFacts initial)
    : facts_(initial), phase_(scenePhaseOf(initial)) {}

core::Subscription SceneFactsTracker::observe(std::function<void(ScenePhase)> changed) {
  return phase_.subscribe(
      [changed = std::move(changed)](const ScenePhase& phase) { changed(phase); });
}

void SceneFactsTracker::setFacts(const SceneFacts& facts) {
  facts_ = facts;
  phase_ = scenePhaseOf(facts_);
}

void SceneFactsTracker::setVisible(bool visible) {
  auto facts = facts_;
  facts.visible = visible;
  setFacts(facts);
}

void SceneFactsTracker::setMinimized(bool minimized) {
  auto facts = facts_;
  facts.minimized = minimized;
  setFacts(facts);
}

void SceneFactsTracker::setFocused(bool focused) {
  auto facts = facts_;
  facts.focused = focused;
  setFacts(facts);
}

void SceneFactsTracker::setSessionLocked(bool locked) {
  auto facts = facts_;
  facts.sessionLocked = locked;
  setFacts(facts);
}

void SceneFactsTracker::setSleeping(bool sleeping) {
  auto facts = facts_;
  facts.sleeping = sleeping;
  setFacts(facts);
}

core::Subscription followScenePhase(ScenePhaseSource& source, FullWorkspaceModel& model) {
  return source.observe([&model](ScenePhase phase) {
    switch (phase) {
      case ScenePhase::active:
        model.sceneBecameActive();
        break;
      case ScenePhase::inactive:
        model.sceneBecameInactive();
        break;
      case ScenePhase::background:
        model.sceneEnteredBackground();
        break;
    }
  });
}

}  // namespace quorvel::workspace
