#pragma once

// The desktop widgets' host, as the application sees it: it can be asked to read the widgets'
// data again, and to come up with its gallery.

namespace quorvel::platform {

class WidgetCenter {
 public:
  virtual ~WidgetCenter() = default;
  // Every widget reloads its timeline. Fire and forget: nothing comes back, and nothing happens
  // when no widget host runs.
  virtual void reloadAllTimelines() = 0;
  // Starts the widget host showing its gallery, so that the user can add widgets; a host that
  // already runs is left as it is. Fire and forget.
  virtual void openGallery() = 0;
};

class NoWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override {}
  void openGallery() override {}
};

class CountingWidgetCenter final : public WidgetCenter {
 public:
  void reloadAllTimelines() override { ++reloads; }
  void openGallery() override { ++galleries; }
  int reloads = 0;
  int galleries = 0;
};

}  // namespace quorvel::platform
