// Every widget drawn in every size, from the gallery's sample data to an entry without data and
// figures of four characters: its footer lies inside the tile, and no text takes more lines than
// it may.

#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "widgets/gtk/widget_renderer.h"
#include "widgets/quorvel_widgets.h"
#include "widgets/widget_views.h"
#include "test_environment.h"

namespace quorvel::widgets {
namespace {

namespace gui = quorvel::testing;
using namespace std::chrono_literals;

// Draws every configured widget in each family it declares, for four entries: the gallery preview,
// all counts at their widest figures, the same counts already expired, and no data (quick actions
// get one workspace entry instead). Each drawing is appended to a shown box and waited on until it
// is mapped at its family's width. Then every row holding the footer text must lie within the
// content's margins, and each text with a line limit must lay out within it. The label helpers
// walk the GTK tree depth-first, and rowOf climbs to the enclosing horizontal box. A run must log
// no new GTK criticals.
void collectLabels(GtkWidget* widget, std::vector<GtkLabel*>& labels) {
  if (GTK_IS_LABEL(widget)) labels.push_back(GTK_LABEL(widget));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    collectLabels(child, labels);
  }
}

std::vector<GtkLabel*> labelsShowing(GtkWidget* root, const std::string& text) {
  std::vector<GtkLabel*> all;
  collectLabels(root, all);
  std::vector<GtkLabel*> showing;
  for (auto* label : all) {
    // Matches the whole label text exactly, so a longer label that merely contains the footer is
    // not taken; an empty result keeps the wait below going.
    if (text == gtk_label_get_text(label)) showing.push_back(label);
  }
  return showing;
}

// The row a label sits in: its nearest horizontal box.
GtkWidget* rowOf(GtkLabel* label) {
  // Starts from the parent, so the label itself is never returned; with no horizontal box above it
  // the result is nullptr and the assertion below fails.
  for (GtkWidget* up = gtk_widget_get_parent(GTK_WIDGET(label)); up != nullptr;
       up = gtk_widget_get_parent(up)) {
    if (GTK_IS_BOX(up) &&
        gtk_orientable_get_orientation(GTK_ORIENTABLE(up)) == GTK_ORIENTATION_HORIZONTAL) {
      return up;
    }
  }
  return nullptr;
}

struct Case {
  std::string name;
  WidgetEntry entry;
};

std::vector<Case> entriesFor(const WidgetConfiguration& widget, Timestamp now) {
  // Quick actions take a workspace entry only, so the summary cases below never apply to them.
  if (widget.kind == "QuorvelQuickActions") return {{"quick actions", WorkspaceEntry{now}}};
  const auto firm = core::Uuid::parse("C4D5E6F7-2A3B-4C5D-8E9F-A0B1C2D3E4F5");
  auto preview = SummaryEntry::empty(now);
  preview.preview = true;
  // Figures as wide as they get: "999+" and three digits.
  const SummaryEntry full{now,
                          {{"AGENDA", 1500},
                           {"DEADLINES", 999},
                           {"TASKS", 1000000000},
                           {"MESSAGES", 888},
                           {"RECENT", 777},
                           {"DOCUMENTS", 1234},
                           {"NEWS", 999}},
                          now + 10min,
                          firm,
                          false};
  // A copy of the full entry whose expiry lies a minute before now, so the same figures are drawn
  // past their expiry.
  auto expired = full;
  expired.expiry = now - 1min;
  return {{"gallery", preview},
          {"all counts", full},
          {"expired", expired},
          {"no data", SummaryEntry::empty(now)}};
}

TEST(WidgetLayout, EveryWidgetKeepsItsFooterInsideItsTileInEverySize) {
  QUORVEL_SKIP_WITHOUT_DISPLAY(gui::hasDisplay());
  gui::startGtk();
  const int criticals = gui::loggedCriticals();
  const Timestamp now =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());

  Gtk::Box holder(Gtk::Orientation::VERTICAL, 0);
  gui::ShownWindow window(GTK_WIDGET(holder.gobj()), 420, 440);
  for (const auto& widget : QuorvelWidgets::configurations()) {
    for (const auto family : widget.families) {
      for (const auto& c : entriesFor(widget, now)) {
        const std::string name = widget.kind + " " + std::string(familyName(family)) + " " + c.name;
        SCOPED_TRACE(name);
        const auto view = QuorvelWidgets::view(widget, c.entry, {family, true, now});
        RenderedWidget rendered(view, family, false, nullptr);
        // Appending into the holder puts the drawing in the shown window, which is what lets it be
        // mapped and allocated.
        holder.append(rendered.widget());
        GtkWidget* root = GTK_WIDGET(rendered.widget().gobj());
        const auto size = familySize(family);
        // The footer is the content's last row; its text is its only text.
        const std::string footer = textsOf(view.content.children.back()).front();
        // Until the tile is mapped at its family width and the footer label has a nonzero width,
        // bounds would be zero and the checks below meaningless; the wait gives up after 10 s.
        ASSERT_TRUE(gui::iterateUntil(
            [&] {
              const auto labels = labelsShowing(root, footer);
              return gtk_widget_get_mapped(root) && gtk_widget_get_width(root) == size.width &&
                     !labels.empty() && gtk_widget_get_width(GTK_WIDGET(labels.front())) > 0;
            },
            10s));
        // Height is checked only once the width has settled.
        ASSERT_EQ(gtk_widget_get_height(root), size.height);

        // Inside the tile, within the margin the content keeps from its edges.
        GtkWidget* content = gtk_widget_get_last_child(root);
        ASSERT_NE(content, nullptr);
        // The allowed band runs from the start margin to width minus end margin: a tile 170 wide
        // with margins of 16 accepts x from 16 to 154; the 0.5 slack absorbs subpixel rounding.
        const double left = gtk_widget_get_margin_start(content);
        const double right = size.width - gtk_widget_get_margin_end(content);
        const double bottom = size.height - gtk_widget_get_margin_bottom(content);
        for (auto* label : labelsShowing(root, footer)) {
          GtkWidget* footerRow = rowOf(label);
          ASSERT_NE(footerRow, nullptr);
          graphene_rect_t row;
          ASSERT_TRUE(gtk_widget_compute_bounds(footerRow, root, &row));
          EXPECT_GE(row.origin.x, left - 0.5);
          EXPECT_LE(row.origin.x + row.size.width, right + 0.5);
          EXPECT_LE(row.origin.y + row.size.height, bottom + 0.5)
              << "footer row from " << row.origin.y << " to " << row.origin.y + row.size.height
              << " in a tile of " << size.height;
        }

        // No text on more lines than its limit; the section heading on one.
        visit(view.content, [&](const ViewNode& node) {
          if (node.kind != NodeKind::text) return;
          // A text with no lineLimit gets 0 here and is skipped as unlimited.
          const int limit = node.text == "TAMBIÉN A MANO" ? 1 : node.lineLimit.value_or(0);
          if (limit == 0) return;
          for (auto* label : labelsShowing(root, node.text)) {
            EXPECT_LE(pango_layout_get_line_count(gtk_label_get_layout(label)), limit) << node.text;
          }
        });
        // The largest counters are kept to be looked at.
        const bool kept = family == WidgetFamily::systemLarge && c.name == "all counts";
        // HasFailure is true for any earlier failure in the test, so after the first failing
        // drawing every later one is saved too.
        if (kept || ::testing::Test::HasFailure()) {
          gui::saveWidgetScreenshot(root, "widget-layout-" + widget.kind + "-" +
                                              std::string(familyName(family)) + "-" + c.name);
        }
      }
    }
  }
  // Any GTK critical logged while drawing fails the test, even when every layout check passed.
  EXPECT_EQ(gui::loggedCriticals(), criticals);
}

}  // namespace
}  // namespace quorvel::widgets
