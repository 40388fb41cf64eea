#include "workspace/lock/scene_phase.h"

#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {

namespace {

// `facts` with one of them changed.
SceneFacts with(SceneFacts facts, bool SceneFacts::*fact, bool value) {
  facts.*fact = value;
  return facts;
}

}  // namespace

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
  setFacts(with(facts_, &SceneFacts::visible, visible));
}

void SceneFactsTracker::setMinimized(bool minimized) {
  setFacts(with(facts_, &SceneFacts::minimized, minimized));
}

void SceneFactsTracker::setFocused(bool focused) {
  setFacts(with(facts_, &SceneFacts::focused, focused));
}

void SceneFactsTracker::setSessionLocked(bool locked) {
  setFacts(with(facts_, &SceneFacts::sessionLocked, locked));
}

void SceneFactsTracker::setSleeping(bool sleeping) {
  setFacts(with(facts_, &SceneFacts::sleeping, sleeping));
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
