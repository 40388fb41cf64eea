#include "app/gtk/screens/workspace_view.h"

#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <utility>

#include "app/gtk/screens/screen_widgets.h"

#include "app/gtk/screens/account_view.h"
#include "app/gtk/screens/content_unavailable.h"
#include "app/gtk/screens/today_view.h"
#include "app/gtk/symbol_icons.h"
#include "workspace/gtk/brand_mark.h"

namespace quorvel::app {

SectionList::SectionList() {
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        const auto modifiers =
            state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK |
                     Gdk::ModifierType::ALT_MASK);
        if (key == GDK_KEY_Tab || key == GDK_KEY_KP_Tab || key == GDK_KEY_ISO_Left_Tab) {
          if (modifiers != Gdk::ModifierType(0) && modifiers != Gdk::ModifierType::SHIFT_MASK)
            return false;
          leave(modifiers == Gdk::ModifierType(0) && key != GDK_KEY_ISO_Left_Tab);
          return true;
        }
        return modifiers == Gdk::ModifierType(0) && move(key);
      },
      false);
  add_controller(keys);
}

// Tab from a row goes on past the list (GTK's list would go to its next row and choose it).
// Coming in, GTK's list lands on the chosen row.
void SectionList::leave(bool forward) {
  auto* root = get_root();
  if (!root) return;
  set_can_focus(false);
  g_signal_emit_by_name(root->gobj(), "move-focus",
                        forward ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD);
  set_can_focus(true);
}

// Moves the keyboard to another row without choosing it.
bool SectionList::move(guint key) {
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(GTK_WIDGET(gobj())));
  while (focus && !GTK_IS_LIST_BOX_ROW(focus)) focus = gtk_widget_get_parent(focus);
  if (!focus || gtk_widget_get_parent(focus) != GTK_WIDGET(gobj())) return false;
  const int at = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus));
  int count = 0;
  while (get_row_at_index(count)) ++count;
  int to = at;
  switch (key) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      to = std::max(0, at - 1);
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      to = std::min(count - 1, at + 1);
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
    case GDK_KEY_Page_Up:
      to = 0;
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
    case GDK_KEY_Page_Down:
      to = count - 1;
      break;
    default:
      return false;
  }
  if (auto* row = get_row_at_index(to)) row->grab_focus();
  return true;
}

WorkspaceView::WorkspaceView(std::shared_ptr<store::WorkspaceStore> store,
                             std::function<void()> manageAccount, ScreenEnvironment environment)
    : Glib::ObjectBase("QuorvelNativeWorkspace"),
      platform::AsGroup<Gtk::Paned>(Gtk::Orientation::HORIZONTAL),
      model_(
          std::make_unique<WorkspaceNavigationModel>(std::move(store), std::move(manageAccount))),
      environment_(std::move(environment)),
      sidebar_(Gtk::Orientation::VERTICAL),
      firmChoices_(Gtk::Orientation::VERTICAL, 2) {
  set_name("native-workspace");

  // Sidebar: the firm as its title, the brand header, one row a section.
  sidebar_.set_name("workspace-sidebar");
  sidebar_.add_css_class("quorvel-sidebar");
  sidebar_.set_size_request(sidebarMinWidth, -1);
  sidebarTitle_.set_name("sidebar-title");
  sidebarTitle_.add_css_class("heading");
  sidebarTitle_.set_xalign(0);
  // A name longer than the widest sidebar takes a second line before it is cut.
  sidebarTitle_.set_wrap(true);
  sidebarTitle_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  sidebarTitle_.set_lines(2);
  sidebarTitle_.set_ellipsize(Pango::EllipsizeMode::END);
  sidebarTitle_.set_margin_start(14);
  sidebarTitle_.set_margin_end(14);
  sidebarTitle_.set_margin_top(12);
  sidebar_.append(sidebarTitle_);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  header->set_margin_top(12);
  header->set_margin_bottom(12);
  header->set_margin_start(14);
  auto* mark = Gtk::make_managed<Gtk::Image>();
  workspace::showBrandMark(*mark, 28);
  platform::hideFromAccessibility(*mark);
  header->append(*mark);
  auto* brand = Gtk::make_managed<Gtk::Label>(std::string(WorkspaceNavigationModel::brandTitle));
  brand->add_css_class("quorvel-brand-header");
  header->append(*brand);
  sidebar_.append(*header);

  sections_.set_selection_mode(Gtk::SelectionMode::SINGLE);
  sections_.add_css_class("navigation-sidebar");
  sections_.set_name("workspace-sections");
  // The firm's sections: read under the firm's name.
  platform::setLabelledBy(sections_, sidebarTitle_);
  for (const auto& row : WorkspaceNavigationModel::sidebarRows()) {
    auto* item = Gtk::make_managed<Gtk::ListBoxRow>();
    item->set_name("section-" + std::string(store::title(row.section)));
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    label->set_margin(6);
    label->append(*makeSymbolImage(row.symbol));
    auto* text = Gtk::make_managed<Gtk::Label>(row.title);
    text->set_xalign(0);
    label->append(*text);
    item->set_child(*label);
    setAccessibleLabel(*item, row.title);
    sections_.append(*item);
    rows_.push_back(item);
  }
  sections_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
    if (selecting_) return;
    if (!row) {
      model_->section = std::nullopt;
      return;
    }
    model_->section = store::allWorkspaceSections.at(static_cast<std::size_t>(row->get_index()));
  });
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_vexpand(true);
  scroller->set_child(sections_);
  sidebar_.append(*scroller);

  // Detail column: its stack, with the firm menu in the title bar.
  firmMenu_.set_name("firm-menu");
  firmMenu_.set_icon_name(symbolIconName(WorkspaceNavigationModel::firmMenuSymbol));
  firmMenu_.set_tooltip_text(std::string(WorkspaceNavigationModel::firmMenuTitle));
  setAccessibleLabel(firmMenu_, std::string(WorkspaceNavigationModel::firmMenuTitle));
  // GTK gives the tooltip as the hint too: the name would be read twice over.
  gtk_accessible_reset_property(GTK_ACCESSIBLE(firmMenu_.gobj()),
                                GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  firmChoices_.set_margin(6);
  firmPopover_.set_child(firmChoices_);
  firmMenu_.set_popover(firmPopover_);
  detail_.toolbar().append(firmMenu_);
  detail_.set_hexpand(true);

  set_start_child(sidebar_);
  set_end_child(detail_);
  set_resize_start_child(false);
  set_shrink_start_child(false);
  set_position(sidebarIdealWidth);
  // Measured with the title's own font once it is on screen.
  signal_map().connect([this] { fitSidebar(); });
  // The user may drag the sidebar between its narrowest and widest.
  property_position().signal_changed().connect([this] {
    if (get_position() > sidebarMaxWidth) set_position(sidebarMaxWidth);
  });

  revision_ = model_->revision.subscribe([this](const auto&) { redraw_.schedule(); });
  refresh();
}

WorkspaceView::~WorkspaceView() {
  revision_.cancel();
  // Screens go before the model they were built with.
  detail_.setRoot(nullptr, "");
}

void WorkspaceView::refresh() {
  if (sidebarTitle_.get_text().raw() != model_->sidebarTitle()) {
    sidebarTitle_.set_text(model_->sidebarTitle());
    fitSidebar();
  }
  rebuildFirmMenu();
  // The sidebar follows the selection, also when a screen changes it.
  selecting_ = true;
  const auto& section = model_->section.get();
  if (section) {
    sections_.select_row(*rows_.at(static_cast<std::size_t>(*section)));
  } else {
    sections_.unselect_all();
  }
  selecting_ = false;
  if (model_->detailIdentity() != identity_) rebuildDetail();
  detail_.setRootTitle(model_->detailTitle());
}

void WorkspaceView::fitSidebar() {
  // As wide as the firm's name needs on one line, from the ideal width up to the widest.
  int minimum = 0;
  int natural = 0;
  int ignored = 0;
  sidebarTitle_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
  const int wanted = natural + sidebarTitle_.get_margin_start() + sidebarTitle_.get_margin_end();
  set_position(std::clamp(wanted, sidebarIdealWidth, sidebarMaxWidth));
}

void WorkspaceView::rebuildFirmMenu() {
  while (auto* child = firmChoices_.get_first_child()) firmChoices_.remove(*child);
  for (const auto& choice : model_->firmMenu()) {
    auto* button = Gtk::make_managed<Gtk::Button>(choice.name);
    button->set_name("firm-choice");
    button->add_css_class("flat");
    button->set_halign(Gtk::Align::FILL);
    button->signal_clicked().connect([this, firmId = choice.firmId] {
      firmPopover_.popdown();
      model_->chooseFirm(firmId);
    });
    firmChoices_.append(*button);
  }
}

void WorkspaceView::rebuildDetail() {
  identity_ = model_->detailIdentity();
  // The old screen goes first: a screen never outlives what it was built for.
  detail_.setRoot(nullptr, "");
  detail_.setRoot(makeDetail(model_->route()), model_->detailTitle());
}

std::unique_ptr<Gtk::Widget> WorkspaceView::makeDetail(const DetailRoute& route) {
  SectionContext context{model_->store(), detail_, *model_};
  const auto& screens = environment_.screens;
  switch (route.screen) {
    case DetailScreen::noFirm:
      return makeContentUnavailable(WorkspaceNavigationModel::noFirmTitle,
                                    WorkspaceNavigationModel::noFirmSymbol,
                                    WorkspaceNavigationModel::noFirmDescription);
    case DetailScreen::today:
      return makeTodayView(context, environment_);
    case DetailScreen::account:
      return makeAccountView(model_->store(), model_->manageAccount(), environment_);
    case DetailScreen::legalAI:
      if (screens.legalAI) return screens.legalAI(context);
      break;
    case DetailScreen::recordList:
      if (screens.recordList) return screens.recordList(context, *route.table, route.title);
      break;
    case DetailScreen::empty:
      return std::make_unique<Gtk::Box>();
  }
  return makeContentUnavailable(route.title.empty() ? model_->detailTitle() : route.title,
                                route.section ? store::icon(*route.section) : "",
                                "Esta sección todavía no está disponible en la vista de consulta.");
}

}  // namespace quorvel::app
