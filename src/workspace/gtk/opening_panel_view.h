#pragma once

// The opening panel drawn with GTK: over its own backdrop, a scrolling, centred card with the
// brand row, the heading and the progress with its percentage. The card is as wide as the panel
// allows, up to 420 pt.

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <string>

#include "workspace/gtk/width_clamp.h"
#include "workspace/panels/opening_panel.h"

namespace quorvel::workspace {

class OpeningPanelView : public Gtk::Box {
 public:
  OpeningPanelView(bool dark, double progress);
  ~OpeningPanelView() override;

  void update(bool dark, double progress);
  double shownProgress() const { return bar_.get_fraction(); }
  std::string percentage() const { return percent_.get_text(); }
  bool dark() const { return dark_; }
  Gtk::Widget& card();

 private:
  class Card;

  void applyStyle();
  void setEntrance(double progress);

  bool dark_;
  std::string styleClass_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box frame_;
  std::unique_ptr<Card> card_;
  // After the content it holds: it lets it go first.
  WidthClamp clamp_;
  Gtk::Box brandRow_;
  Gtk::Image mark_;
  Gtk::Label brand_;
  Gtk::Box headingBlock_;
  Gtk::Label* heading_ = nullptr;
  Gtk::Label subtitle_;
  Gtk::Box progressBlock_;
  Gtk::ProgressBar bar_;
  Gtk::Box progressRow_;
  Gtk::Label preparing_;
  Gtk::Label percent_;
  guint entranceTick_ = 0;
  gint64 entranceStart_ = 0;
};

}  // namespace quorvel::workspace
