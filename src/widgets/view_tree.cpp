/*
 * Builds and reads ViewNode trees. Factories set a node's kind and its kind-specific fields, and
 * rvalue modifiers each set one property and hand the same node on. The readers walk the tree
 * depth first, parent before children, which is the order they call drawing order. Nodes own their
 * children by value, so a finished tree is one value, and the pointers the readers return point
 * into the tree passed in.
 */
#include "widgets/view_tree.h"

#include <utility>

namespace quorvel::widgets {
namespace {

// A default node with only its kind set; the factories fill in the rest.
ViewNode node(NodeKind kind) {
  ViewNode n;
  n.kind = kind;
  return n;
}

// The path from `root` down to `target`, both included; empty when it is not there.
bool pathTo(const ViewNode& root, const ViewNode* target, std::vector<const ViewNode*>& path) {
  // Depth first: it pushes each node on the way down and pops it when the subtree lacks the
  // target, so a hit leaves exactly the root-to-target chain. Matching is by address, so a copy of
  // a node inside root is never found.
  path.push_back(&root);
  if (&root == target) return true;
  for (const auto& child : root.children) {
    if (pathTo(child, target, path)) return true;
  }
  path.pop_back();
  return false;
}

}  // namespace

// Each modifier works only on a temporary and returns it as an rvalue, so
// text("x").withFont(9).lines(1) chains in one expression and the result moves into its container.
// withFont keeps the text style, and withTextStyle keeps the size.
ViewNode&& ViewNode::withFont(double size, FontWeight weight, FontDesign design) && {
  font.size = size;
  font.weight = weight;
  font.design = design;
  return std::move(*this);
}
ViewNode&& ViewNode::withTextStyle(TextStyle style, FontWeight weight, FontDesign design) && {
  font.style = style;
  font.weight = weight;
  font.design = design;
  return std::move(*this);
}
ViewNode&& ViewNode::monospacedDigits() && {
  font.monospacedDigits = true;
  return std::move(*this);
}
ViewNode&& ViewNode::colored(ColorRole role, double opacity) && {
  foreground = Paint{role, opacity};
  return std::move(*this);
}
ViewNode&& ViewNode::lines(int limit) && {
  lineLimit = limit;
  return std::move(*this);
}
ViewNode&& ViewNode::scale(double factor) && {
  minimumScaleFactor = factor;
  return std::move(*this);
}
ViewNode&& ViewNode::tracked(double amount) && {
  tracking = amount;
  return std::move(*this);
}
ViewNode&& ViewNode::framed(Frame f) && {
  frame = f;
  return std::move(*this);
}
ViewNode&& ViewNode::padded(double amount) && {
  padding = amount;
  return std::move(*this);
}
ViewNode&& ViewNode::behind(ShapeStyle shape) && {
  background = shape;
  return std::move(*this);
}
ViewNode&& ViewNode::over(ShapeStyle shape) && {
  overlay = shape;
  return std::move(*this);
}
ViewNode&& ViewNode::redacted(Redaction r) && {
  redaction = r;
  return std::move(*this);
}
ViewNode&& ViewNode::accessible(Accessibility a) && {
  accessibility = std::move(a);
  return std::move(*this);
}
ViewNode&& ViewNode::identified(std::string identity) && {
  id = std::move(identity);
  return std::move(*this);
}
ViewNode&& ViewNode::accentable() && {
  widgetAccentable = true;
  return std::move(*this);
}
ViewNode&& ViewNode::fixedVertically() && {
  fixedHeight = true;
  return std::move(*this);
}

ViewNode vstack(HAlign alignment, double spacing, std::vector<ViewNode> children) {
  auto n = node(NodeKind::vstack);
  n.hAlign = alignment;
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

ViewNode hstack(VAlign alignment, double spacing, std::vector<ViewNode> children) {
  auto n = node(NodeKind::hstack);
  n.vAlign = alignment;
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

ViewNode zstack(std::vector<ViewNode> children) {
  auto n = node(NodeKind::zstack);
  n.children = std::move(children);
  return n;
}

// The column spacing reuses the stacks' spacing field; rows use rowSpacing.
ViewNode grid(int columns, double columnSpacing, double rowSpacing, std::vector<ViewNode> cells) {
  auto n = node(NodeKind::grid);
  n.columns = columns;
  n.spacing = columnSpacing;
  n.rowSpacing = rowSpacing;
  n.children = std::move(cells);
  return n;
}

ViewNode text(std::string_view content) {
  auto n = node(NodeKind::text);
  n.text = std::string(content);
  return n;
}

// Symbols and images also keep their name in the text field, so only kind tells them apart from
// text.
ViewNode symbol(std::string_view name) {
  auto n = node(NodeKind::symbol);
  n.text = std::string(name);
  return n;
}

ViewNode image(std::string_view name) {
  auto n = node(NodeKind::image);
  n.text = std::string(name);
  return n;
}

ViewNode spacer(double minLength) {
  auto n = node(NodeKind::spacer);
  n.minLength = minLength;
  return n;
}

// A full-width bar of fixed height in the role's colour at full opacity; for example, rule(line,
// 1) is a one-point separator.
ViewNode rule(ColorRole role, double height) {
  auto n = node(NodeKind::rule);
  n.foreground = Paint{role, 1.0};
  n.frame.height = height;
  n.frame.maxWidth = true;
  return n;
}

// The label becomes the link's only child, so the readers reach it right after the link.
ViewNode link(std::string url, ViewNode label) {
  auto n = node(NodeKind::link);
  n.url = std::move(url);
  n.children.push_back(std::move(label));
  return n;
}

ViewNode canvas() {
  auto n = node(NodeKind::canvas);
  n.frame.maxWidth = true;
  n.frame.maxHeight = true;
  return n;
}

// Pre-order: a node first, then each child subtree in order.
void visit(const ViewNode& root, const std::function<void(const ViewNode&)>& visitor) {
  visitor(root);
  for (const auto& child : root.children) visit(child, visitor);
}

std::vector<const ViewNode*> findAll(const ViewNode& root,
                                     const std::function<bool(const ViewNode&)>& match) {
  std::vector<const ViewNode*> found;
  visit(root, [&](const ViewNode& n) {
    if (match(n)) found.push_back(&n);
  });
  return found;
}

std::vector<std::string> textsOf(const ViewNode& root) {
  std::vector<std::string> texts;
  visit(root, [&](const ViewNode& n) {
    if (n.kind == NodeKind::text) texts.push_back(n.text);
  });
  return texts;
}

std::vector<std::string> symbolsOf(const ViewNode& root) {
  std::vector<std::string> symbols;
  visit(root, [&](const ViewNode& n) {
    if (n.kind == NodeKind::symbol) symbols.push_back(n.text);
  });
  return symbols;
}

std::vector<std::string> linksOf(const ViewNode& root) {
  std::vector<std::string> links;
  visit(root, [&](const ViewNode& n) {
    if (n.kind == NodeKind::link) links.push_back(n.url);
  });
  return links;
}

const ViewNode* findText(const ViewNode& root, std::string_view content) {
  auto found = findAll(
      root, [&](const ViewNode& n) { return n.kind == NodeKind::text && n.text == content; });
  // The first match in pre-order, so of two equal texts the one reached first wins.
  return found.empty() ? nullptr : found.front();
}

bool isRedactedInPrivacy(const ViewNode& root, const ViewNode* target) {
  std::vector<const ViewNode*> path;
  // A target that is not inside root counts as not redacted.
  if (!pathTo(root, target, path)) return false;
  // The closest explicit choice decides, as with nested modifiers.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    // Walking up from the target, a text inside a never row inside a privacy-sensitive stack stays
    // shown; a path of only inherit means not redacted.
    if ((*it)->redaction == Redaction::privacySensitive) return true;
    if ((*it)->redaction == Redaction::never) return false;
  }
  return false;
}

}  // namespace quorvel::widgets
