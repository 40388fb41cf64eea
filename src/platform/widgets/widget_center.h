#pragma once

// The desktop widgets' host, as the application sees it: it can only be asked to read the
// widgets' data again.

namespace quorvel::platform {

class WidgetCenter {
 public:
  virtual ~WidgetCenter() = default;
  // Every widget reloads its timeline. Fire and forget: nothing comes back, and nothing happens
  // when no widget host runs.
  virtual void reloadAllTimelines() = 0;
};

class NoWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override {}
};

class CountingWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override { ++reloads; }
  int reloads = 0;
};

}  // namespace quorvel::platform
