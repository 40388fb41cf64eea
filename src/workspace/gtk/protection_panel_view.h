#pragma once

// The protection panel drawn with GTK: a faint glow, and over it a scrolling column with the
// brand word, the card (emblem, title, and in lock mode the actions and the device hint) and the
// privacy note. A panel keeps its mode for life; the window makes a new one when the mode
// changes, so that the lock's entrance plays again. A screen reader meets it as a dialog named
// by its title and described by its subtitle, so that the lock is announced as the focus comes
// into it.

#include <glibmm/extraclassinit.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <string>

#include "platform/gtk/accessible.h"
#include "workspace/gtk/width_clamp.h"
#include "workspace/lock/protection_panel.h"

namespace quorvel::workspace {

class ProtectionPanelView : public Glib::ExtraClassInit, public Gtk::Overlay {
 public:
  explicit ProtectionPanelView(WorkspaceProtectionPanel panel);
  ~ProtectionPanelView() override;

  // The theme or the running check changed; the mode stays the panel's own.
  void update(WorkspaceProtectionPanel panel);
  const WorkspaceProtectionPanel& panel() const { return panel_; }

 private:
  class Column;

  void build();
  void apply();
  void startEntrance();
  void setEntrance(double progress);
  void drawGlow(const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) const;
  void drawEmblem(const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) const;

  WorkspaceProtectionPanel panel_;
  // Styles this panel only: panels of both modes may be on screen together for a moment.
  std::string styleClass_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::DrawingArea glow_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box frame_;
  std::unique_ptr<Column> column_;
  // After the content it holds: it lets it go first.
  WidthClamp clamp_;
  Gtk::Label brand_;
  Gtk::Box card_;
  Gtk::Overlay emblem_;
  Gtk::DrawingArea emblemDisc_;
  Gtk::Image mark_;
  Gtk::Box badge_;
  Gtk::Image badgeSymbol_;
  Gtk::Box titleBlock_;
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Box actions_;
  Gtk::Button unlock_;
  Gtk::Box unlockContent_;
  Gtk::Spinner progress_;
  Gtk::Image unlockMark_;
  Gtk::Label unlockLabel_;
  Gtk::Button reconnect_;
  Gtk::Label reconnectLabel_;
  Gtk::Label hint_;
  Gtk::Label note_;
  // While the check runs the buttons wait; the focus comes back to the one that had it.
  platform::FocusKeeper focus_{nullptr};
  guint entranceTick_ = 0;
  gint64 entranceStart_ = 0;
};

}  // namespace quorvel::workspace
