#pragma once

// The workspace web view under its protection: while the window model is locked or shielded an
// opaque backdrop and the protection panel cover it, and the web view itself is made invisible,
// unreachable for the pointer and the keyboard, and hidden from assistive technologies. While
// locked, the web view is out of the window altogether and only held, so that nothing that walks
// the window's widgets finds the firm's page; it comes back as it was at the unlock. While a
// drag is over the view, the pointer's reach changes only once the drag has ended, and the web
// view leaves the window only then.

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dropcontrollermotion.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/task_scope.h"
#include "core/observable.h"
#include "platform/gtk/accessible.h"
#include "workspace/full_workspace_model.h"
#include "workspace/gtk/protection_panel_view.h"

namespace quorvel::workspace {

class ProtectedWorkspaceView : public platform::GroupOverlay {
 public:
  // `forget` asks the user to confirm forgetting this device's access. The view must be gone
  // before the model is.
  ProtectedWorkspaceView(FullWorkspaceModel& model, std::function<void()> forget);
  ~ProtectedWorkspaceView() override;

  // The widget that shows the model's current web view (replaced when the web view is).
  void setWorkspace(Gtk::Widget* workspace);
  bool isProtected() const;
  // The workspace is also hidden while the model is opening (the window's opening panel is
  // drawn over it by the shell).
  void setCoversOpening(bool covers);
  // The panel on screen; null while the workspace is open.
  ProtectionPanelView* panel() { return panel_.get(); }
  // Gives the keyboard to what the window shows: the panel's first control while it covers the
  // workspace, else the workspace.
  void focusContent();

 private:
  void refresh();
  void reach(Gtk::Widget& widget, bool reachable);
  // Puts the workspace into the view or takes it out.
  void host(bool hosted);
  bool hosts() const;
  WorkspaceProtectionPanel makePanel();

  FullWorkspaceModel& model_;
  std::function<void()> forget_;
  Gtk::Widget* workspace_ = nullptr;
  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  // The workspace is kept alive by the view too: out of the window, nothing else may hold it.
  std::unique_ptr<GtkWidget, Unref> keptWorkspace_;
  bool coverOpening_ = false;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::Box backdrop_;
  std::unique_ptr<ProtectionPanelView> panel_;
  // Whether a drag is over the view: the web view's reach for the pointer waits for its end.
  Glib::RefPtr<Gtk::DropControllerMotion> drags_;
  bool dragOver_ = false;
  std::vector<core::Subscription> observations_;
  // Unlock attempts started from the panel; they end with the view.
  core::TaskScope tasks_;
};

}  // namespace quorvel::workspace
