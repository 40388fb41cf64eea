/*
 * Turns a widget's view tree into a GTK tile: the constructor sizes an overlay to the family's
 * size, paints the palette canvas behind, builds the content recursively through build() and wraps
 * it in a ScaledBin that shrinks it toward 0.6 when it overflows. Every styled node gets a unique
 * widget name from nameFor, whose CSS rule is appended to css_; the finished sheet is loaded once
 * into a display-wide provider after building, and the destructor removes it. build() passes each
 * node to describe(), which sets accessible labels, hints and hidden states, using spokenText to
 * flatten subtrees that read as one element. Link buttons are collected in links_ for linkTargets
 * and activateLink.
 */
#include "widgets/gtk/widget_renderer.h"

#include <glibmm/extraclassinit.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/css_number.h"

#include "widgets/symbol_icons.h"

namespace quorvel::widgets {

namespace {

// Inset in pixels between the tile edge and the scaled content, applied as the ScaledBin's margin.
constexpr double contentMargin = 14;
// Applied as a CSS border-radius on the root; the root's hidden overflow clips the canvas and
// content to it.
constexpr double cornerRadius = 22;
// The least a widget's whole content is shrunk to when it is too large for its tile.
constexpr double contentMinimumScale = 0.6;

// Shows its one child shrunk, but not below `minimumScale`, when the child does not fit the room
// it is given: narrower than its natural width or, with `fitHeight`, lower than the height it
// needs at that width. GTK's labels cannot shrink their text to fit as the views ask
// (minimum scale factors); this shrinks the text with everything inside it. A screen reader
// meets it as a group: what it shows is read from its child.
void groupRole(void* klass, void*) {
  // Class-init hook handed to ExtraClassInit: it runs when the bin's GType is registered, so every
  // ScaledBin gets the group role.
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_GROUP);
}

class ScaledBin : public Glib::ExtraClassInit, public Gtk::Widget {
 public:
  // The ObjectBase name gives the bin a GType of its own, which is what lets groupRole run as its
  // class init.
  ScaledBin(Gtk::Widget& child, double minimumScale, bool fitHeight)
      : Glib::ObjectBase("QuorvelWidgetScaledBin"),
        Glib::ExtraClassInit(groupRole),
        child_(&child),
        minimumScale_(minimumScale),
        fitHeight_(fitHeight) {
    // The bin becomes the child's only GTK parent, and this must be undone with unparent before
    // the bin goes, which release() does.
    child_->set_parent(*this);
    // The child may be allocated taller than the bin (see innerHeight) or kept at its minimum
    // width, so anything past the bin's box is clipped.
    set_overflow(Gtk::Overflow::HIDDEN);
    // A managed bin is finalised before its C++ destructor runs: the child goes when GTK
    // disposes of the bin.
    signal_destroy().connect([this] { release(); });
  }
  // release() may already have run from the destroy signal; child_ is null by then, so this second
  // call does nothing.
  ~ScaledBin() override { release(); }

 protected:
  // Height-for-width, because wrapped text needs more height at smaller widths; the vertical
  // measure receives the width as forSize.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
  }

  // Horizontally the bin reports the child's natural width but may go down to
  // natural×minimumScale, e.g. natural 300, minimum 250, scale 0.6 gives minimum min(250, 180) =
  // 180.
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    if (!child_) return;
    const auto [childMinimum, childNatural] = childWidths();
    if (orientation == Gtk::Orientation::HORIZONTAL) {
      natural = childNatural;
      minimum = std::min(childMinimum, static_cast<int>(std::ceil(childNatural * minimumScale_)));
      return;
    }
    // For a given width the child is laid out at width/scale and its heights scaled back: width
    // 150, natural 200, scale floor 0.6 gives scale 0.75, inner width max(child minimum, 200),
    // heights ×0.75.
    const double scale = forSize < 0 ? 1.0 : widthScale(forSize);
    const int inner = forSize < 0 ? -1 : innerWidth(forSize, scale);
    int childMinimumHeight = 0, childNaturalHeight = 0, childBaseline = -1, ignored = -1;
    child_->measure(Gtk::Orientation::VERTICAL, inner, childMinimumHeight, childNaturalHeight,
                    childBaseline, ignored);
    natural = static_cast<int>(std::ceil(childNaturalHeight * scale));
    minimum = static_cast<int>(std::ceil(childMinimumHeight * scale));
    // Content that may shrink to its tile asks for no more than its smallest size.
    if (fitHeight_) minimum = static_cast<int>(std::ceil(minimum * minimumScale_));
    // The baseline is scaled like the heights so aligned rows still line up.
    if (childBaseline >= 0) {
      minimumBaseline = naturalBaseline = static_cast<int>(std::lround(childBaseline * scale));
    }
  }

  // Starts from the width scale, then with fitHeight lowers it until the child's height fits:
  // width 300, height 100, child needs 150 at 300 gives scale max(0.6, 0.667), inner 450; if the
  // child now needs 120 there, 120×0.667 = 80 fits and the loop stops.
  void size_allocate_vfunc(int width, int height, int baseline) override {
    if (!child_) return;
    double scale = widthScale(width);
    int inner = innerWidth(width, scale);
    if (fitHeight_) {
      // Shrinking widens the room inside, so that less may wrap: a few rounds settle it.
      for (int round = 0; round < 4; ++round) {
        const double needed = childHeight(inner) * scale;
        if (needed <= height || scale <= minimumScale_) break;
        // The scale drops in proportion to the overflow and never below minimumScale_.
        scale = std::max(minimumScale_, scale * height / needed);
        inner = innerWidth(width, scale);
      }
    }
    // The child gets at least the height it needs at the inner width, or the bin's height in child
    // units so that, once scaled, it fills the bin.
    const int innerHeight =
        std::max(childHeight(inner), static_cast<int>(std::floor(height / scale)));
    // The transform goes to GTK with the allocation.
    gtk_widget_allocate(child_->gobj(), inner, innerHeight,
                        baseline < 0 ? -1 : static_cast<int>(std::lround(baseline / scale)),
                        scale < 1.0 ? gsk_transform_scale(nullptr, static_cast<float>(scale),
                                                          static_cast<float>(scale))
                                    : nullptr);
  }

 private:
  // Detaches the child and clears child_; every later measure or allocate then returns at once.
  void release() {
    if (child_) child_->unparent();
    child_ = nullptr;
  }

  // Measured fresh on each call; nothing is cached between measure and allocate.
  std::pair<int, int> childWidths() const {
    int childMinimum = 0, childNatural = 0, ignored = -1;
    child_->measure(Gtk::Orientation::HORIZONTAL, -1, childMinimum, childNatural, ignored, ignored);
    return {childMinimum, childNatural};
  }
  // Returns 1 when the child fits or reports no natural width (which also avoids dividing by
  // zero); otherwise width/natural, floored at minimumScale_.
  double widthScale(int width) const {
    const auto [childMinimum, childNatural] = childWidths();
    if (childNatural <= width || childNatural <= 0) return 1.0;
    return std::max(minimumScale_, static_cast<double>(width) / childNatural);
  }
  // The room in child units, never below the child's minimum width, so at the floor scale the
  // child may be wider than the bin and is clipped.
  int innerWidth(int width, double scale) const {
    return std::max(childWidths().first, static_cast<int>(std::floor(width / scale)));
  }
  // The minimum height is used as the height the child needs at that width.
  int childHeight(int width) const {
    int minimum = 0, natural = 0, ignored = -1;
    child_->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
    return minimum;
  }

  // Null once released; measure_vfunc and size_allocate_vfunc check it first.
  Gtk::Widget* child_;
  double minimumScale_;
  bool fitHeight_;
};

// Components in 0..1 become 0..255 integers, rounded; the alpha is multiplied by `opacity`, so
// alpha 1 with opacity 0.5 yields 0.5.
std::string cssColor(const Rgba& c, double opacity = 1.0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,", static_cast<int>(std::lround(c.red * 255)),
                static_cast<int>(std::lround(c.green * 255)),
                static_cast<int>(std::lround(c.blue * 255)));
  return buffer + core::cssNumber(c.alpha * opacity) + ")";
}

// A CSS length in pixels, e.g. for padding, radius and border widths.
std::string px(double value) {
  return core::cssNumber(value, 1) + "px";
}

// Values outside the enumeration fall back to centring, as in the VAlign and weight mappings
// below.
Gtk::Align gtkAlign(HAlign a) {
  switch (a) {
    case HAlign::leading:
      return Gtk::Align::START;
    case HAlign::trailing:
      return Gtk::Align::END;
    case HAlign::center:
      return Gtk::Align::CENTER;
  }
  return Gtk::Align::CENTER;
}

Gtk::Align gtkAlign(VAlign a) {
  switch (a) {
    case VAlign::top:
      return Gtk::Align::START;
    case VAlign::bottom:
      return Gtk::Align::END;
    // Pairs with the stack's baseline position set in build() for firstTextBaseline stacks.
    case VAlign::firstTextBaseline:
      return Gtk::Align::BASELINE;
    case VAlign::center:
      return Gtk::Align::CENTER;
  }
  return Gtk::Align::CENTER;
}

Pango::Weight pangoWeight(FontWeight w) {
  switch (w) {
    case FontWeight::light:
      return Pango::Weight::LIGHT;
    case FontWeight::regular:
      return Pango::Weight::NORMAL;
    case FontWeight::medium:
      return Pango::Weight::MEDIUM;
    case FontWeight::semibold:
      return Pango::Weight::SEMIBOLD;
    case FontWeight::bold:
      return Pango::Weight::BOLD;
    case FontWeight::heavy:
      return Pango::Weight::HEAVY;
  }
  return Pango::Weight::NORMAL;
}

// The system text styles the views name, at the sizes the widgets use them.
double fontSize(const Font& font) {
  // An explicit size wins over the text style; a node with neither gets 11.
  if (font.size > 0) return font.size;
  switch (font.style) {
    case TextStyle::headline:
      return 13;
    case TextStyle::caption:
      return 10;
    case TextStyle::none:
      break;
  }
  return 11;
}

// A node that sets no font inherits its parent's through Inherited::within.
bool hasFont(const Font& font) {
  return font.size > 0 || font.style != TextStyle::none;
}

void setLabel(Gtk::Widget& widget, const std::string& label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label.c_str(), -1);
}

void setHint(Gtk::Widget& widget, const std::string& hint) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 hint.c_str(), -1);
}

// Used for decorative drawing areas and for parts whose text is already read by an enclosing
// element.
void hideFromAccessibility(Gtk::Widget& widget) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// describe() never collapses a subtree holding a link into one element, which would hide the link
// button from a screen reader.
bool containsLink(const ViewNode& node) {
  if (node.kind == NodeKind::link) return true;
  for (const auto& child : node.children) {
    if (containsLink(child)) return true;
  }
  return false;
}

// Three layers: the flat surface, a diagonal wash from the raised colour at 70% alpha to the
// surface, and an accent glow fading from 0.1 alpha over radius 130; used for the tile and for
// canvas nodes.
void drawCanvas(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                const WidgetPalette& palette) {
  const auto& s = palette.surface;
  const auto& r = palette.raised;
  const auto& a = palette.accent;
  cr->set_source_rgba(s.red, s.green, s.blue, s.alpha);
  cr->paint();
  auto wash = Cairo::LinearGradient::create(0, 0, width, height);
  wash->add_color_stop_rgba(0, r.red, r.green, r.blue, r.alpha * 0.7);
  wash->add_color_stop_rgba(1, s.red, s.green, s.blue, s.alpha);
  cr->set_source(wash);
  cr->paint();
  // The glow's centre sits on the top edge, 30 in from the trailing edge, in every size.
  const double cx = width - 30.0;
  auto glow = Cairo::RadialGradient::create(cx, 0, 0, cx, 0, 130);
  glow->add_color_stop_rgba(0, a.red, a.green, a.blue, 0.1);
  glow->add_color_stop_rgba(1, a.red, a.green, a.blue, 0.0);
  cr->set_source(glow);
  // Filling only the circle limits the glow to the gradient's radius, past which it is transparent
  // anyway.
  cr->arc(cx, 0, 130, 0, 2 * M_PI);
  cr->fill();
}

// The brand mark: a shield with a Q, drawn in the accent colour.
void drawBrandMark(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                   const Rgba& color) {
  // All coordinates are fractions of the area, so the mark scales with its frame.
  const double w = width, h = height;
  cr->set_source_rgba(color.red, color.green, color.blue, color.alpha);
  cr->move_to(w * 0.5, h * 0.04);
  cr->line_to(w * 0.95, h * 0.2);
  cr->curve_to(w * 0.95, h * 0.62, w * 0.78, h * 0.84, w * 0.5, h * 0.97);
  cr->curve_to(w * 0.22, h * 0.84, w * 0.05, h * 0.62, w * 0.05, h * 0.2);
  cr->close_path();
  cr->fill();
  cr->set_source_rgba(1, 1, 1, 0.95);
  // The ring is 11% of the width thick but at least 1.4, e.g. a 16-wide area gives 1.76.
  cr->set_line_width(std::max(1.4, w * 0.11));
  cr->arc(w * 0.5, h * 0.45, w * 0.22, 0, 2 * M_PI);
  cr->stroke();
  cr->move_to(w * 0.58, h * 0.53);
  cr->line_to(w * 0.72, h * 0.68);
  cr->stroke();
}

// Whether a node takes all the width (height) it is offered: asked for by its frame, or a stack
// that holds a spacer along that axis or a child that takes the room, as stacks do.
bool wantsWidth(const ViewNode& node) {
  // Grids and rules always fill, a set width stops the search, and a spacer counts only in an
  // hstack; hstack [text, spacer, text] wants width, a vstack with a spacer does not.
  if (node.frame.maxWidth || node.kind == NodeKind::grid || node.kind == NodeKind::rule) {
    return true;
  }
  if (node.frame.width) return false;
  for (const auto& child : node.children) {
    if (child.kind == NodeKind::spacer && node.kind == NodeKind::hstack) return true;
    if (child.kind != NodeKind::spacer && wantsWidth(child)) return true;
  }
  return false;
}

// As wantsWidth, but vertically and with no kinds that always fill.
bool wantsHeight(const ViewNode& node) {
  if (node.frame.maxHeight) return true;
  if (node.frame.height) return false;
  for (const auto& child : node.children) {
    if (child.kind == NodeKind::spacer && node.kind == NodeKind::vstack) return true;
    if (child.kind != NodeKind::spacer && wantsHeight(child)) return true;
  }
  return false;
}

}  // namespace

// What a node hands down to its subtree: the foreground paint, the font, whether this rendering
// redacts private content (set from the constructor's `redacted`) and whether this subtree is
// private.
struct RenderedWidget::Inherited {
  Paint foreground{ColorRole::ink, 1.0};
  Font font;
  bool redactPrivate = false;
  bool privateHere = false;

  // The node's own paint and font override; privacySensitive marks its subtree private and `never`
  // clears that, any other value keeps the parent's.
  Inherited within(const ViewNode& node) const {
    Inherited here = *this;
    if (node.foreground) here.foreground = *node.foreground;
    if (hasFont(node.font)) here.font = node.font;
    if (node.redaction == Redaction::privacySensitive) here.privateHere = true;
    if (node.redaction == Redaction::never) here.privateHere = false;
    return here;
  }
  // Only both together redact, so a non-redacted rendering shows private text.
  bool redacts() const { return redactPrivate && privateHere; }
  bool insideLink = false;  // the link reads its label as one element
};

// What a screen reader reads for a node that is one element with its children: the labels and
// shown texts inside, in drawing order; what the rendering redacts stays as drawn.
std::string RenderedWidget::spokenText(const ViewNode& node, const Inherited& outer) {
  // Hidden nodes yield nothing and are skipped; redacted text reads as bullets and other redacted
  // nodes stay silent; containers join non-empty parts with ", ", e.g. vstack [text "Casos", text
  // "12"] reads "Casos, 12".
  const auto here = outer.within(node);
  if (node.accessibility.hidden) return {};
  if (here.redacts()) return node.kind == NodeKind::text ? "•••" : "";
  if (node.accessibility.label) return *node.accessibility.label;
  if (node.kind == NodeKind::text) return node.text;
  std::string spoken;
  for (const auto& child : node.children) {
    const auto part = spokenText(child, here);
    if (part.empty()) continue;
    spoken += (spoken.empty() ? "" : ", ") + part;
  }
  return spoken;
}

RenderedWidget::RenderedWidget(const WidgetView& view, WidgetFamily family, bool redacted,
                               OpenLink open)
    : open_(std::move(open)), widgetURL_(view.widgetURL) {
  // A static counter gives every instance its own name prefix, so the rules each tile adds to the
  // display-wide CSS never match another tile's widgets.
  static int instances = 0;
  prefix_ = "qw" + std::to_string(++instances) + "-";
  const auto size = familySize(family);

  root_ = std::make_unique<Gtk::Overlay>();
  // The tile is fixed at the family's size and centred in whatever holds it.
  root_->set_size_request(size.width, size.height);
  root_->set_halign(Gtk::Align::CENTER);
  root_->set_valign(Gtk::Align::CENTER);
  root_->set_overflow(Gtk::Overflow::HIDDEN);
  // The root's name carries the corner-radius rule through the stylesheet loaded at the end.
  root_->set_name(nameFor("border-radius: " + px(cornerRadius) + ";"));
  root_->add_css_class("quorvel-widget");

  auto* canvasArea = Gtk::make_managed<Gtk::DrawingArea>();
  canvasArea->set_content_width(size.width);
  canvasArea->set_content_height(size.height);
  // The draw function captures a copy of the palette, not the tile.
  canvasArea->set_draw_func(
      [palette = palette_](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        drawCanvas(cr, width, height, palette);
      });
  hideFromAccessibility(*canvasArea);
  root_->set_child(*canvasArea);

  Inherited inherited;
  inherited.redactPrivate = redacted;
  // The root content is laid out as if in a vertical stack, leading and top aligned.
  auto* built =
      build(view.content, inherited, Gtk::Orientation::VERTICAL, HAlign::leading, VAlign::top);
  built->set_hexpand(true);
  built->set_vexpand(true);
  built->set_halign(Gtk::Align::FILL);
  built->set_valign(Gtk::Align::FILL);
  // Content too large for the tile is drawn smaller as a whole rather than cut off.
  auto* content = Gtk::make_managed<ScaledBin>(*built, contentMinimumScale, true);
  content->set_margin(static_cast<int>(contentMargin));
  content->set_halign(Gtk::Align::FILL);
  content->set_valign(Gtk::Align::FILL);
  root_->add_overlay(*content);
  root_->set_clip_overlay(*content, true);

  // A release anywhere on the tile opens the widget's own URL through tap().
  auto tapGesture = Gtk::GestureClick::create();
  tapGesture->signal_released().connect([this](int, double, double) { tap(); });
  root_->add_controller(tapGesture);

  // Strips the button chrome so a link looks like its content.
  css_ +=
      ".quorvel-widget-link { background: none; border: none; box-shadow: none; padding: 0; "
      "margin: 0; min-height: 0; min-width: 0; border-radius: 0; }";
  // Loaded only now, once every nameFor call has appended its rule; application priority lets
  // these rules override the theme.
  provider_ = Gtk::CssProvider::create();
  provider_->load_from_data(css_);
  Gtk::StyleContext::add_provider_for_display(root_->get_display(), provider_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The root is removed from its Box parent (the host's slot) before the unique_ptr destroys it, and
// this tile's provider is removed so rules of gone tiles do not pile up on the display.
RenderedWidget::~RenderedWidget() {
  // The tile leaves the box that shows it before it goes.
  if (auto* box = dynamic_cast<Gtk::Box*>(root_->get_parent())) box->remove(*root_);
  if (provider_ && root_) {
    Gtk::StyleContext::remove_provider_for_display(root_->get_display(), provider_);
  }
}

std::string RenderedWidget::nameFor(std::string_view rules) {
  // With prefix "qw2-", a call gives a name such as "qw2-5" and appends "#qw2-5 { color: ...; }".
  auto name = prefix_ + std::to_string(++serial_);
  css_ += "#" + name + " { " + std::string(rules) + " }\n";
  return name;
}

// In the order the link nodes were built.
std::vector<std::string> RenderedWidget::linkTargets() const {
  std::vector<std::string> targets;
  for (const auto& [button, url] : links_) targets.push_back(url);
  return targets;
}

// Activating the first button with that URL emits its clicked signal, which calls open_; false
// when no link has it.
bool RenderedWidget::activateLink(const std::string& url) {
  for (const auto& [button, target] : links_) {
    if (target == url) {
      button->activate();
      return true;
    }
  }
  return false;
}

void RenderedWidget::tap() {
  // Gallery previews pass no callback, and a view may have no URL: either way a tap does nothing.
  if (open_ && !widgetURL_.empty()) open_(widgetURL_);
}

// Returns the outermost widget for the node; spacers, rules and canvases return early, without
// framing, sizing or describe().
Gtk::Widget* RenderedWidget::build(const ViewNode& node, const Inherited& outer,
                                   Gtk::Orientation axis, HAlign crossH, VAlign crossV) {
  const Inherited here = outer.within(node);
  // Set where the screen reader should meet a widget other than inner, e.g. a label inside a
  // ScaledBin.
  Gtk::Widget* reads = nullptr;  // the element a screen reader meets for this node

  Gtk::Widget* inner = nullptr;
  switch (node.kind) {
    case NodeKind::vstack:
    case NodeKind::hstack: {
      const bool vertical = node.kind == NodeKind::vstack;
      auto* box = Gtk::make_managed<Gtk::Box>(
          vertical ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL,
          static_cast<int>(node.spacing));
      // Baseline-aligned children need the box's baseline taken from the top.
      if (node.vAlign == VAlign::firstTextBaseline)
        box->set_baseline_position(Gtk::BaselinePosition::TOP);
      // Flexible children share a row equally.
      bool allFlexible = !vertical && !node.children.empty();
      for (const auto& child : node.children) {
        // Each child is placed along this stack's orientation, with this stack's alignments as its
        // cross alignment.
        box->append(*build(child, here, box->get_orientation(), node.hAlign, node.vAlign));
        // Homogeneous only for an hstack whose every child wants width and none is a spacer; two
        // grids side by side get equal halves.
        if (child.kind == NodeKind::spacer || !wantsWidth(child)) allFlexible = false;
      }
      box->set_homogeneous(allFlexible);
      inner = box;
      break;
    }
    // The first child is the base that sizes the overlay; later ones are laid over it, centred.
    case NodeKind::zstack: {
      auto* overlay = Gtk::make_managed<Gtk::Overlay>();
      bool first = true;
      for (const auto& child : node.children) {
        auto* built =
            build(child, here, Gtk::Orientation::VERTICAL, HAlign::center, VAlign::center);
        if (first) {
          overlay->set_child(*built);
          first = false;
        } else {
          overlay->add_overlay(*built);
        }
      }
      inner = overlay;
      break;
    }
    // Children fill row by row: with 2 columns, child 4 goes to column 0, row 2; columns below 1
    // count as 1.
    case NodeKind::grid: {
      auto* table = Gtk::make_managed<Gtk::Grid>();
      table->set_column_homogeneous(true);
      table->set_column_spacing(static_cast<int>(node.spacing));
      table->set_row_spacing(static_cast<int>(node.rowSpacing));
      const int columns = std::max(1, node.columns);
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        auto* cell = build(node.children[i], here, Gtk::Orientation::HORIZONTAL, HAlign::leading,
                           VAlign::center);
        cell->set_hexpand(true);
        cell->set_halign(Gtk::Align::FILL);
        table->attach(*cell, static_cast<int>(i) % columns, static_cast<int>(i) / columns);
      }
      table->set_valign(Gtk::Align::CENTER);
      inner = table;
      break;
    }
    case NodeKind::text: {
      auto* label = Gtk::make_managed<Gtk::Label>();
      // The text itself is replaced, so a redacted placeholder never draws private text.
      label->set_text(here.redacts() ? "•••" : node.text);
      auto attributes = Pango::AttrList();
      // Absolute size in Pango units: fontSize times PANGO_SCALE.
      auto size = Pango::Attribute::create_attr_size_absolute(
          static_cast<int>(fontSize(here.font) * PANGO_SCALE));
      attributes.insert(size);
      auto weight = Pango::Attribute::create_attr_weight(pangoWeight(here.font.weight));
      attributes.insert(weight);
      // Tracking is converted to Pango units the same way.
      if (node.tracking != 0) {
        auto spacing = Pango::Attribute::create_attr_letter_spacing(
            static_cast<int>(node.tracking * PANGO_SCALE));
        attributes.insert(spacing);
      }
      if (here.font.monospacedDigits) {
        // Tabular figures keep every digit the same width, so changing counters do not shift.
        auto features = Pango::Attribute::create_attr_font_features("tnum 1");
        attributes.insert(features);
      }
      label->set_attributes(attributes);
      label->set_name(nameFor(
          "color: " + cssColor(palette_.color(here.foreground.role), here.foreground.opacity) +
          ";"));
      // Centred only when the parent is a vertical stack centring its children; otherwise
      // start-aligned.
      label->set_xalign(crossH == HAlign::center && axis == Gtk::Orientation::VERTICAL ? 0.5f
                                                                                       : 0.0f);
      // Lines the text breaks itself, as many as it may have: each stays one line.
      const auto paragraphs =
          static_cast<int>(std::count(node.text.begin(), node.text.end(), '\n')) + 1;
      // Text with n lines and a line limit of exactly n, e.g. "A\nB" with limit 2, keeps its own
      // line breaks without wrapping.
      const bool ownLines = paragraphs > 1 && node.lineLimit && *node.lineLimit == paragraphs;
      // Pango cuts letter-spaced text too early, and such texts are short labels: one line.
      if ((node.lineLimit && *node.lineLimit == 1) || node.tracking != 0 || ownLines) {
        label->set_single_line_mode(!ownLines);
        // What still does not fit once shrunk is cut with an ellipsis.
        if (node.tracking == 0 && !ownLines) label->set_ellipsize(Pango::EllipsizeMode::END);
        // The label shrinks as a whole via a ScaledBin, width only; `reads` stays the label, and
        // the break skips the plain-label assignment below.
        if (node.minimumScaleFactor < 1.0) {
          inner = Gtk::make_managed<ScaledBin>(*label, node.minimumScaleFactor, false);
          reads = label;
          break;
        }
      } else {
        // Wraps at words, else characters; NaturalWrapMode::NONE keeps the natural width that of
        // the unwrapped text.
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        label->set_natural_wrap_mode(Gtk::NaturalWrapMode::NONE);
        if (node.lineLimit) {
          // A line limit caps the wrapped text, the rest ellipsised.
          label->set_lines(*node.lineLimit);
          label->set_ellipsize(Pango::EllipsizeMode::END);
        }
      }
      inner = label;
      reads = label;
      break;
    }
    case NodeKind::symbol: {
      auto* icon = Gtk::make_managed<Gtk::Image>();
      // The symbol's name maps to a freedesktop icon; its size is 1.15× the font size, at least 8,
      // e.g. caption 10 gives 12.
      icon->set_from_icon_name(std::string(freedesktopIconName(node.text)));
      icon->set_pixel_size(std::max(8, static_cast<int>(std::lround(fontSize(here.font) * 1.15))));
      icon->set_name(nameFor(
          "color: " + cssColor(palette_.color(here.foreground.role), here.foreground.opacity) +
          ";"));
      inner = icon;
      reads = icon;
      break;
    }
    case NodeKind::image: {
      auto* area = Gtk::make_managed<Gtk::DrawingArea>();
      // Without a frame the mark is 16×16; it is drawn in the node's foreground colour.
      area->set_content_width(static_cast<int>(node.frame.width.value_or(16)));
      area->set_content_height(static_cast<int>(node.frame.height.value_or(16)));
      area->set_draw_func([color = palette_.color(here.foreground.role)](
                              const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        drawBrandMark(cr, w, h, color);
      });
      inner = area;
      reads = area;
      break;
    }
    case NodeKind::spacer: {
      auto* gap = Gtk::make_managed<Gtk::Box>();
      // The spacer has minLength along its parent's axis and expands along it.
      const int length = static_cast<int>(node.minLength);
      if (axis == Gtk::Orientation::HORIZONTAL) {
        gap->set_size_request(length, -1);
        gap->set_hexpand(true);
      } else {
        gap->set_size_request(-1, length);
        gap->set_vexpand(true);
      }
      return gap;
    }
    case NodeKind::rule: {
      auto* line = Gtk::make_managed<Gtk::Box>();
      // A 1px line in the node's foreground colour, else the palette's line colour.
      const auto paint = node.foreground.value_or(Paint{ColorRole::line});
      line->set_name(nameFor("background-color: " + cssColor(palette_.color(paint.role)) +
                             "; min-height: 1px;"));
      line->set_hexpand(true);
      line->set_valign(Gtk::Align::CENTER);
      return line;
    }
    case NodeKind::link: {
      auto* button = Gtk::make_managed<Gtk::Button>();
      button->add_css_class("quorvel-widget-link");
      button->set_has_frame(false);
      button->set_cursor(Gdk::Cursor::create("pointer"));
      // Only the first child becomes the button's content; any others are not built.
      if (!node.children.empty()) {
        Inherited within = here;
        within.insideLink = true;
        auto* label = build(node.children.front(), within, Gtk::Orientation::VERTICAL,
                            HAlign::leading, VAlign::center);
        label->set_hexpand(true);
        label->set_halign(Gtk::Align::FILL);
        button->set_child(*label);
      }
      button->set_name("widget-link");
      // The URL is copied into the handler; open_ is checked because previews pass none.
      button->signal_clicked().connect([this, url = node.url] {
        if (open_) open_(url);
      });
      links_.emplace_back(button, node.url);
      inner = button;
      break;
    }
    // A canvas node repaints the tile background and only decorates.
    case NodeKind::canvas: {
      auto* area = Gtk::make_managed<Gtk::DrawingArea>();
      area->set_draw_func([palette = palette_](const Cairo::RefPtr<Cairo::Context>& cr, int w,
                                               int h) { drawCanvas(cr, w, h, palette); });
      area->set_hexpand(true);
      area->set_vexpand(true);
      hideFromAccessibility(*area);
      return area;
    }
  }

  Gtk::Widget* outerWidget = inner;
  // Padding, a background or an overlay wraps the node in a box carrying the CSS; the radius comes
  // from the background, else the overlay, else 0, and a border is at least 1px.
  if (node.padding > 0 || node.background || node.overlay) {
    std::string rules = "padding: " + px(node.padding) + ";";
    const auto radius = node.background ? node.background->cornerRadius
                                        : (node.overlay ? node.overlay->cornerRadius : 0);
    rules += " border-radius: " + px(radius) + ";";
    if (node.background && node.background->fill) {
      rules +=
          " background-color: " +
          cssColor(palette_.color(node.background->fill->role), node.background->fill->opacity) +
          ";";
    }
    if (node.overlay && node.overlay->stroke) {
      rules += " border: " + px(std::max(1.0, node.overlay->lineWidth)) + " solid " +
               cssColor(palette_.color(node.overlay->stroke->role), node.overlay->stroke->opacity) +
               ";";
    }
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    frame->set_name(nameFor(rules));
    // Inside its tile the content fills the tile, which keeps a fixed frame when it has one.
    const bool fixedWidth = node.frame.width.has_value() && !node.frame.maxWidth;
    // A fixed width does not expand; without one the content fills the frame.
    inner->set_hexpand(!fixedWidth);
    inner->set_vexpand(true);
    inner->set_halign(node.kind == NodeKind::symbol ? Gtk::Align::CENTER : Gtk::Align::FILL);
    inner->set_valign(Gtk::Align::CENTER);
    frame->append(*inner);
    outerWidget = frame;
  }

  // Max flags are replaced by what the node wants; the size request is the larger of width and
  // minWidth, e.g. width 40 with minWidth 60 gives 60, and -1 leaves an axis free.
  auto f = node.frame;
  f.maxWidth = wantsWidth(node);
  f.maxHeight = wantsHeight(node);
  int width = -1, height = -1;
  if (f.width) width = static_cast<int>(*f.width);
  if (f.minWidth) width = std::max(width, static_cast<int>(*f.minWidth));
  if (f.height) height = static_cast<int>(*f.height);
  if (f.minHeight) height = std::max(height, static_cast<int>(*f.minHeight));
  if (width >= 0 || height >= 0) outerWidget->set_size_request(width, height);

  // Place the node in its parent stack: along the cross axis by the stack's alignment unless the
  // node takes all the room it is offered.
  if (axis == Gtk::Orientation::VERTICAL) {
    outerWidget->set_halign(f.maxWidth ? Gtk::Align::FILL : gtkAlign(crossH));
  } else {
    outerWidget->set_valign(f.maxHeight ? Gtk::Align::FILL : gtkAlign(crossV));
  }
  // A filling node also expands along its parent's axis.
  if (f.maxWidth) outerWidget->set_hexpand(true);
  if (f.maxHeight) outerWidget->set_vexpand(true);
  if (f.maxWidth && axis == Gtk::Orientation::HORIZONTAL) outerWidget->set_halign(Gtk::Align::FILL);
  if (f.maxHeight && axis == Gtk::Orientation::VERTICAL) outerWidget->set_valign(Gtk::Align::FILL);
  // Screen-reader properties go on `reads` when set, else on inner.
  describe(node, here, reads ? *reads : *inner, *inner, *outerWidget);
  return outerWidget;
}

void RenderedWidget::describe(const ViewNode& node, const Inherited& here, Gtk::Widget& reads,
                              Gtk::Widget& inner, Gtk::Widget& outer) {
  const auto& a = node.accessibility;
  if (a.hidden) {
    hideFromAccessibility(outer);
    return;
  }
  // A redacted node keeps what it hides to itself.
  const bool redacted = here.redacts();
  // A redacted node's label is dropped, so private text is not read either.
  const std::optional<std::string> label = redacted ? std::nullopt : a.label;
  switch (node.kind) {
    case NodeKind::link: {
      // The link is the element: it reads its own label, or its label's as one element, with the
      // hint of either.
      const ViewNode* content = node.children.empty() ? nullptr : &node.children.front();
      auto hint = a.hint;
      if (!hint && content) hint = content->accessibility.hint;
      Inherited within = here;
      within.insideLink = true;
      // The link's own label, else its content read as one element, so the button speaks as a
      // single item.
      setLabel(reads, label ? *label : (content ? spokenText(*content, within) : std::string()));
      if (hint) setHint(reads, *hint);
      return;
    }
    case NodeKind::symbol:
    case NodeKind::image:
      // A picture without a label only decorates.
      if (!label) {
        hideFromAccessibility(reads);
        return;
      }
      setLabel(reads, *label);
      break;
    case NodeKind::text:
      if (label) setLabel(reads, *label);
      break;
    default:
      // Only outside links and without links inside, so no link button is hidden in a collapsed
      // group.
      if (a.combineChildren && !here.insideLink && !containsLink(node)) {
        // One element: it reads what is inside, which is then not read again.
        setLabel(outer, label ? *label : spokenText(node, here));
        // A framing box takes the label and hides inner as a whole; without one, inner takes the
        // label, so only its children are hidden.
        if (&outer != &inner) {
          hideFromAccessibility(inner);
        } else {
          for (auto* child = inner.get_first_child(); child; child = child->get_next_sibling()) {
            hideFromAccessibility(*child);
          }
        }
      } else if (label) {
        setLabel(outer, *label);
      }
      break;
  }
  // Texts and symbols carry the hint on the element read, others on the outermost widget; links
  // and unlabelled pictures have already returned.
  if (a.hint)
    setHint(node.kind == NodeKind::text || node.kind == NodeKind::symbol ? reads : outer, *a.hint);
}

}  // namespace quorvel::widgets
