#pragma once

// Holds one child as wide as the space allows, up to a maximum, centred in what it is given.
// GtkBox measures through its layout manager, so a box cannot cap its own width; this widget
// measures itself. A screen reader meets it as a group: what it shows is read from its child.

#include <glibmm/extraclassinit.h>
#include <gtkmm/widget.h>

namespace quorvel::workspace {

class WidthClamp : public Glib::ExtraClassInit, public Gtk::Widget {
 public:
  explicit WidthClamp(int maximumWidth);
  ~WidthClamp() override;

  void setChild(Gtk::Widget& child);
  int maximumWidth() const { return maximumWidth_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  int maximumWidth_;
  Gtk::Widget* child_ = nullptr;
};

}  // namespace quorvel::workspace
