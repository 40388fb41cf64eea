#pragma once

// The scene phase of a GTK window: its focus, whether it is shown and not minimised, and the
// desktop session's state read over D-Bus (the screen saver's lock, the session's Lock and
// Unlock, and the machine going to sleep).

#include <gio/gio.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "workspace/lock/scene_phase.h"

namespace quorvel::workspace {

class GtkScenePhaseSource final : public ScenePhaseSource {
 public:
  // Watches `window` for as long as this object lives; `window` must outlive it.
  explicit GtkScenePhaseSource(Gtk::Window& window);
  ~GtkScenePhaseSource() override;
  GtkScenePhaseSource(const GtkScenePhaseSource&) = delete;
  GtkScenePhaseSource& operator=(const GtkScenePhaseSource&) = delete;

  ScenePhase phase() const override { return tracker_.phase(); }
  core::Subscription observe(std::function<void(ScenePhase)> changed) override;

  const SceneFacts& facts() const { return tracker_.facts(); }

 private:
  struct Buses;

  struct Watched {
    GtkWindow* window;
    gulong active;
    gulong visible;
  };
  static constexpr guint focusSettleMilliseconds = 150;

  bool anyWindowActive() const;
  void readWindow();
  void watchToplevels();
  void forgetToplevels();
  static void toplevelsChanged(GListModel*, guint, guint, guint, gpointer self);
  static void toplevelActive(GObject*, GParamSpec*, gpointer self);
  static void toplevelGone(gpointer self, GObject* window);
  void watchSurface();
  void forgetSurface();
  void readSurface();
  void sessionLockChanged();

  static void surfaceStateChanged(GObject* surface, GParamSpec*, gpointer self);

  Gtk::Window& window_;
  SceneFactsTracker tracker_;
  GdkSurface* surface_ = nullptr;
  gulong surfaceHandler_ = 0;
  bool screenSaverActive_ = false;
  bool sessionLocked_ = false;
  GListModel* toplevels_ = nullptr;
  gulong toplevelsHandler_ = 0;
  std::vector<Watched> watched_;
  guint focusCheck_ = 0;
  std::unique_ptr<Buses> buses_;
  std::vector<sigc::connection> connections_;
};

}  // namespace quorvel::workspace
