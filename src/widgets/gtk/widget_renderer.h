#pragma once

// Draws a widget's view tree with GTK: stacks become boxes, texts labels, symbols freedesktop
// icons, links flat buttons, and the whole widget a rounded tile of its family's size that opens
// the widget's link when tapped outside its inner links.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "widgets/view_tree.h"
#include "widgets/widget_family.h"
#include "widgets/widget_kit.h"

namespace quorvel::widgets {

class RenderedWidget {
 public:
  using OpenLink = std::function<void(const std::string& url)>;

  // `redacted` hides what the view marks as private (a placeholder rendering).
  RenderedWidget(const WidgetView& view, WidgetFamily family, bool redacted, OpenLink open);
  ~RenderedWidget();
  RenderedWidget(const RenderedWidget&) = delete;
  RenderedWidget& operator=(const RenderedWidget&) = delete;

  Gtk::Widget& widget() { return *root_; }

  // The inner links as drawn, in drawing order, and the tap outside them.
  std::vector<std::string> linkTargets() const;
  const std::string& widgetURL() const { return widgetURL_; }
  // Clicks the inner link with this target (the first one); false when there is none.
  bool activateLink(const std::string& url);
  // A tap outside the inner links.
  void tap();

 private:
  struct Inherited;
  Gtk::Widget* build(const ViewNode& node, const Inherited& inherited, Gtk::Orientation axis,
                     HAlign crossH, VAlign crossV);
  std::string nameFor(std::string_view rules);
  static std::string spokenText(const ViewNode& node, const Inherited& outer);
  // Names, hints and hiding for a node drawn as `outer` (with `inner` inside it), where `reads`
  // is what a screen reader meets.
  static void describe(const ViewNode& node, const Inherited& here, Gtk::Widget& reads,
                       Gtk::Widget& inner, Gtk::Widget& outer);

  WidgetPalette palette_;
  OpenLink open_;
  std::string widgetURL_;
  std::string prefix_;
  int serial_ = 0;
  std::string css_;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  std::unique_ptr<Gtk::Overlay> root_;
  std::vector<std::pair<Gtk::Button*, std::string>> links_;
};

}  // namespace quorvel::widgets
