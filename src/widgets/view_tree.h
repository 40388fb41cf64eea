#pragma once

// Widget views as data: a small tree of stacks, grids, texts, symbols, shapes and links with
// their fonts, colours, frames, redaction and accessibility. The views build trees, tests read
// them, and one GTK renderer draws them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::widgets {

// The palette's roles; `clear` draws nothing.
enum class ColorRole { accent, ink, muted, surface, raised, subtle, line, clear };

enum class NodeKind {
  vstack,
  hstack,
  zstack,
  grid,    // `columns` flexible columns, filled row by row
  text,    // `text` shown as it stands
  symbol,  // `text` is the symbol's name
  image,   // `text` is an image asset's name
  spacer,  // flexible, at least `minLength`
  rule,    // a filled rectangle (a separator)
  link,    // opens `url`; its one child is the label
  canvas,  // the widgets' container background
};

enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom, firstTextBaseline };

enum class FontWeight { light, regular, medium, semibold, bold, heavy };
enum class FontDesign { standard, rounded };
enum class TextStyle { none, headline, caption };

struct Font {
  double size = 0;  // points; 0 with a text style: the style's size
  FontWeight weight = FontWeight::regular;
  FontDesign design = FontDesign::standard;
  TextStyle style = TextStyle::none;
  bool monospacedDigits = false;
  friend bool operator==(const Font&, const Font&) = default;
};

struct Paint {
  ColorRole role = ColorRole::clear;
  double opacity = 1.0;
  friend bool operator==(const Paint&, const Paint&) = default;
};

// A rounded rectangle (radius 0: square corners) behind or over a node.
struct ShapeStyle {
  double cornerRadius = 0;
  std::optional<Paint> fill{};
  std::optional<Paint> stroke{};
  double lineWidth = 0;
  friend bool operator==(const ShapeStyle&, const ShapeStyle&) = default;
};

struct Frame {
  std::optional<double> width{}, height{}, minWidth{}, minHeight{};
  bool maxWidth = false;   // takes all the width it is offered
  bool maxHeight = false;  // takes all the height it is offered
  HAlign hAlign = HAlign::center;
  VAlign vAlign = VAlign::center;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// How a node fares when the widget is drawn redacted (placeholder or privacy rendering).
enum class Redaction { inherit, privacySensitive, never };

struct Accessibility {
  std::optional<std::string> label{};
  std::optional<std::string> hint{};
  bool hidden = false;
  bool combineChildren = false;  // one element for the node and its children
  friend bool operator==(const Accessibility&, const Accessibility&) = default;
};

struct ViewNode {
  NodeKind kind = NodeKind::vstack;
  std::string text;  // text, symbol name or image name
  std::string url;   // of a link
  std::string id;    // identity of a grid cell

  double spacing = 0;  // stacks; grid column spacing
  double rowSpacing = 0;
  int columns = 0;
  HAlign hAlign = HAlign::center;
  VAlign vAlign = VAlign::center;
  double minLength = 0;  // spacers

  Font font;
  std::optional<Paint> foreground;
  std::optional<int> lineLimit;
  double minimumScaleFactor = 1.0;
  double tracking = 0;
  bool fixedHeight = false;  // sized to its ideal height, never cut vertically
  bool widgetAccentable = false;
  bool templateImage = false;

  Frame frame;
  double padding = 0;  // on all edges, inside the frame's background
  std::optional<ShapeStyle> background;
  std::optional<ShapeStyle> overlay;
  Redaction redaction = Redaction::inherit;
  Accessibility accessibility;
  std::vector<ViewNode> children;

  // Modifiers, for building trees in one expression.
  ViewNode&& withFont(double size, FontWeight weight = FontWeight::regular,
                      FontDesign design = FontDesign::standard) &&;
  ViewNode&& withTextStyle(TextStyle style, FontWeight weight,
                           FontDesign design = FontDesign::standard) &&;
  ViewNode&& monospacedDigits() &&;
  ViewNode&& colored(ColorRole role, double opacity = 1.0) &&;
  ViewNode&& lines(int limit) &&;
  ViewNode&& scale(double factor) &&;
  ViewNode&& tracked(double amount) &&;
  ViewNode&& framed(Frame frame) &&;
  ViewNode&& padded(double amount) &&;
  ViewNode&& behind(ShapeStyle shape) &&;
  ViewNode&& over(ShapeStyle shape) &&;
  ViewNode&& redacted(Redaction redaction) &&;
  ViewNode&& accessible(Accessibility accessibility) &&;
  ViewNode&& identified(std::string id) &&;
  ViewNode&& accentable() &&;
  ViewNode&& fixedVertically() &&;
};

ViewNode vstack(HAlign alignment, double spacing, std::vector<ViewNode> children);
ViewNode hstack(VAlign alignment, double spacing, std::vector<ViewNode> children);
ViewNode zstack(std::vector<ViewNode> children);
ViewNode grid(int columns, double columnSpacing, double rowSpacing, std::vector<ViewNode> cells);
ViewNode text(std::string_view content);
ViewNode symbol(std::string_view name);
ViewNode image(std::string_view name);
ViewNode spacer(double minLength = 0);
ViewNode rule(ColorRole role, double height);
ViewNode link(std::string url, ViewNode label);
ViewNode canvas();

// A whole widget: its content, container background and the link a tap outside any inner link
// opens.
struct WidgetView {
  ViewNode content;
  ViewNode background;  // a canvas
  std::string widgetURL;
};

// Reading trees (tests and the renderer).
void visit(const ViewNode& node, const std::function<void(const ViewNode&)>& visitor);
std::vector<const ViewNode*> findAll(const ViewNode& root,
                                     const std::function<bool(const ViewNode&)>& match);
// Texts (symbols) of the tree in drawing order.
std::vector<std::string> textsOf(const ViewNode& root);
std::vector<std::string> symbolsOf(const ViewNode& root);
// Link targets in drawing order.
std::vector<std::string> linksOf(const ViewNode& root);
// The first node with exactly this text, or null.
const ViewNode* findText(const ViewNode& root, std::string_view content);
// Whether `target` (a node inside `root`) ends up hidden when the widget is drawn redacted.
bool isRedactedInPrivacy(const ViewNode& root, const ViewNode* target);

}  // namespace quorvel::widgets
