/*
 * Lays out one child it does not own, centred horizontally, as wide as the space allows up to
 * `maximumWidth_` but never narrower than the child's minimum, with height asked for that width.
 * Horizontal measuring reports the maximum as natural width, vertical measuring uses the clamped
 * width, and allocation repeats that clamp and centres.
 */
#include "workspace/gtk/width_clamp.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace quorvel::workspace {

namespace {

// Runs at class init through `ExtraClassInit`, so every instance has the group role.
void groupRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_GROUP);
}

}  // namespace

WidthClamp::WidthClamp(int maximumWidth)
    : Glib::ObjectBase("QuorvelWidthClamp"),
      Glib::ExtraClassInit(groupRole),
      maximumWidth_(maximumWidth) {}

WidthClamp::~WidthClamp() {
  if (child_) child_->unparent();
}

void WidthClamp::setChild(Gtk::Widget& child) {
  // Detaches the previous child so it can be given another parent; the clamp never owns it.
  if (child_) child_->unparent();
  child_ = &child;
  child_->set_parent(*this);
}

Gtk::SizeRequestMode WidthClamp::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void WidthClamp::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum,
                               int& natural, int& minimumBaseline, int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  if (!child_ || !child_->get_visible()) return;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    int childMinimum = 0;
    int childNatural = 0;
    int ignored = 0;
    child_->measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
    minimum = childMinimum;
    // As wide as allowed: the maximum, never less than the child needs.
    natural = std::max(childMinimum, maximumWidth_);
    return;
  }
  // Heights are asked for the width the child will get: forSize 1000 with maximum 600 measures at
  // 600.
  const int width = forSize < 0 ? -1 : std::min(forSize, std::max(maximumWidth_, 0));
  int ignored = 0;
  child_->measure(orientation, width, minimum, natural, ignored, ignored);
}

void WidthClamp::size_allocate_vfunc(int width, int height, int baseline) {
  if (!child_ || !child_->get_visible()) return;
  int childMinimum = 0;
  int childNatural = 0;
  int ignored = 0;
  child_->measure(Gtk::Orientation::HORIZONTAL, -1, childMinimum, childNatural, ignored, ignored);
  // Width 1000, maximum 600, child minimum 400 gives width 600 at x 200.
  const int childWidth = std::max(childMinimum, std::min(width, maximumWidth_));
  Gtk::Allocation allocation((width - childWidth) / 2, 0, childWidth, height);
  child_->size_allocate(allocation, baseline);
}

}  // namespace quorvel::workspace
