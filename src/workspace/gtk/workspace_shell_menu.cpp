#include "workspace/gtk/workspace_shell_view.h"

#include <gio/gio.h>
#include <giomm/application.h>
#include <giomm/themedicon.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/settings.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "store/widget_connection.h"
#include "workspace/gtk/brand_style.h"
#include "workspace/gtk/workspace_shell_view_parts.h"
#include "workspace/shell/shell_symbols.h"

// The title bar: navigation, reload and the options menu with its items and shortcuts.

namespace quorvel::workspace {

using namespace shell_view;

void WorkspaceShellView::buildToolbar() {
  toolbar_ = Gtk::make_managed<Gtk::HeaderBar>();
  toolButton(back_, "workspace-back", text::back, "chevron.backward", text::backHelp,
             shell_action::back);
  toolButton(forward_, "workspace-forward", text::forward, "chevron.forward", text::forwardHelp,
             shell_action::forward);
  toolButton(refresh_, "workspace-refresh", text::refresh, "arrow.clockwise", text::refreshHelp,
             shell_action::reload);
  navigation_.add_css_class("linked");
  navigation_.append(back_);
  navigation_.append(forward_);
  toolbar_->pack_start(navigation_);

  options_.set_name("workspace-options");
  options_.set_icon_name(str(iconForSymbol("ellipsis.circle")));
  options_.set_tooltip_text(str(text::options));
  setAccessibleLabel(options_, text::options);
  // GTK gives the tooltip as the hint too: the name would be read twice over.
  gtk_accessible_reset_property(GTK_ACCESSIBLE(options_.gobj()),
                                GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);

  menu_ = Gio::Menu::create();
  popover_ = std::make_unique<Gtk::PopoverMenu>(menu_);
  popover_->add_css_class("quorvel-menu");
  struct Entry {
    std::string_view id;
    std::string_view label;
    std::string_view action;
    std::string_view symbol;
    const char* accelerator;
    bool destructive;
  };
  const auto section = [this](std::optional<std::string_view> heading,
                              std::initializer_list<Entry> entries, bool submenu = false) {
    auto items = Gio::Menu::create();
    for (const auto& entry : entries) items->append_item(customItem(entry.id));
    if (submenu) {
      auto holder = Gio::Menu::create();
      holder->append_submenu(str(*heading), items);
      menu_->append_section(holder);
    } else if (heading) {
      menu_->append_section(str(*heading), items);
    } else {
      menu_->append_section(items);
    }
    // Placed once the model holds their places.
    return std::vector<Entry>(entries);
  };
  std::vector<Entry> all;
  for (auto&& part :
       {section(text::tools, {{"scan-document", text::scanDocument, shell_action::scanDocument,
                               "doc.viewfinder", nullptr, false},
                              {"scan-identity", text::scanIdentity, shell_action::scanIdentity,
                               "person.text.rectangle", nullptr, false},
                              {"print", shell_text::print, shell_action::print, "printer",
                               "<Control>p", false}}),
        section(
            text::thisDevice,
            {{"appearance", text::appearance, shell_action::appearance, "paintpalette", nullptr,
              false},
             {"updates", text::updates, shell_action::updates, "arrow.down.circle", nullptr, false},
             {"notifications", text::notifications, shell_action::notifications, "bell", nullptr,
              false},
             {"connect-widgets", text::connectWidgets, shell_action::connectWidgets,
              "square.grid.2x2", nullptr, false},
             {"disconnect-widgets", text::disconnectWidgets, shell_action::disconnectWidgets,
              "square.grid.2x2.slash", nullptr, false}}),
        section(std::nullopt, {{"lock", text::lock, shell_action::lock, "lock", nullptr, false}}),
        section(std::nullopt, {{"delete-account", text::deleteAccount, shell_action::deleteAccount,
                                "person.crop.circle.badge.minus", nullptr, true}}),
        section(text::more,
                {{"native-screens", text::nativeScreens, shell_action::nativeScreens,
                  "rectangle.3.group", nullptr, false},
                 {"forget", text::forget, shell_action::forget,
                  "rectangle.portrait.and.arrow.right", nullptr, true}},
                true),
        // The window's own commands with their shortcuts.
        section(text::window,
                {{"back", text::back, shell_action::back, "chevron.backward",
                  "<Control>bracketleft", false},
                 {"forward", text::forward, shell_action::forward, "chevron.forward",
                  "<Control>bracketright", false},
                 {"reload", text::refresh, shell_action::reload, "arrow.clockwise", "<Control>r",
                  false},
                 {"close-window", text::closeWindow, shell_action::closeWindow, "xmark",
                  "<Control>w", false},
                 {"quit", text::quit, shell_action::quit, "power", "<Control>q", false}})}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  for (const auto& entry : all) {
    auto& button = addMenuButton(entry.id, entry.label, entry.action, entry.symbol,
                                 entry.accelerator, entry.destructive);
    if (entry.id == "connect-widgets") connectItem_ = &button;
    if (entry.id == "disconnect-widgets") disconnectItem_ = &button;
  }
  // The widget item follows the stored connection each time the menu opens.
  popover_->signal_show().connect([this] { rebuildMenu(); }, false);
  // Read by its button's name rather than its type. GTK's button inside the menu button, which
  // takes the keyboard, is labelled by the menu button already: a label of its own would be read
  // after that one, the name twice over.
  setAccessibleLabel(*popover_, text::options);
  // The submenu's page is read only while it shows, as the main page is.
  platform::readShownPagesOnly(*popover_);
  options_.set_popover(*popover_);
  toolbar_->pack_end(options_);
  toolbar_->pack_end(refresh_);

  // A title bar without a visible title.
  toolbar_->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  toolbar_->set_name("workspace-toolbar");
  window_.set_titlebar(*toolbar_);
  passTabsOnOnce();
}

namespace {

// The Tab press the window last saw, and where the keyboard was then.
struct LastTab {
  GdkEvent* event = nullptr;
  GtkWidget* focus = nullptr;  // compared only
  ~LastTab() {
    if (event) gdk_event_unref(event);
  }
};

constexpr const char* kLastTab = "quorvel-last-tab";

gboolean tabPressed(GtkEventControllerKey* controller, guint key, guint, GdkModifierType,
                    gpointer) {
  if (key != GDK_KEY_Tab && key != GDK_KEY_KP_Tab && key != GDK_KEY_ISO_Left_Tab) return FALSE;
  auto* events = GTK_EVENT_CONTROLLER(controller);
  auto* window = GTK_WINDOW(gtk_event_controller_get_widget(events));
  auto* last = static_cast<LastTab*>(g_object_get_data(G_OBJECT(controller), kLastTab));
  GdkEvent* event = gtk_event_controller_get_current_event(events);
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  // The keyboard is in use: focus rings show, also on a control the page gave the focus to.
  gtk_window_set_focus_visible(window, TRUE);
  if (event && event == last->event) return focus != last->focus;
  if (last->event) gdk_event_unref(last->event);
  last->event = event ? gdk_event_ref(event) : nullptr;
  last->focus = focus;
  return FALSE;
}

}  // namespace

void WorkspaceShellView::passTabsOnOnce() {
  // For a Tab after the page's last element (Shift+Tab before its first) WebKit gives the
  // keyboard to the window's next control itself, then hands GTK the same key press back as
  // unhandled: GTK moved the focus once more, past "Atrás" forwards and past "Opciones de la app"
  // backwards. A press seen again after the focus moved for it has been used.
  auto* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_object_set_data_full(
      G_OBJECT(keys), kLastTab, std::make_unique<LastTab>().release(),
      [](gpointer data) { std::unique_ptr<LastTab>(static_cast<LastTab*>(data)); });
  g_signal_connect(keys, "key-pressed", G_CALLBACK(tabPressed), nullptr);
  tabKeys_ = keys;
  gtk_widget_add_controller(GTK_WIDGET(window_.gobj()), keys);
}

Gtk::Button& WorkspaceShellView::addMenuButton(std::string_view id, std::string_view label,
                                               std::string_view action, std::string_view symbol,
                                               const char* accelerator, bool destructive) {
  auto button = std::make_unique<Gtk::Button>();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* icon = platform::decorativeImage(str(iconForSymbol(symbol)).c_str());
  auto* name = Gtk::make_managed<Gtk::Label>(str(label));
  name->set_xalign(0);
  name->set_hexpand(true);
  content->append(*icon);
  content->append(*name);
  if (accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator, &key, &modifiers);
    // In the desktop's own words ("Ctrl+P").
    gchar* shown = gtk_accelerator_get_label(key, modifiers);
    auto* keys = Gtk::make_managed<Gtk::Label>(shown);
    g_free(shown);
    keys->add_css_class("dim-label");
    keys->set_margin_start(24);
    content->append(*keys);
  }
  button->set_child(*content);
  button->set_has_frame(false);
  button->add_css_class("quorvel-menu-item");
  if (destructive) button->add_css_class("quorvel-destructive");
  button->set_action_name("shell." + str(action));
  setAccessibleLabel(*button, label);
  button->signal_clicked().connect([this] { popover_->popdown(); });
  popover_->add_child(*button, str(id));
  menuButtons_.push_back(std::move(button));
  return *menuButtons_.back();
}

Gtk::Button* WorkspaceShellView::menuItem(std::string_view label) {
  for (auto& button : menuButtons_) {
    auto* content = dynamic_cast<Gtk::Box*>(button->get_child());
    auto* first = content ? content->get_first_child() : nullptr;
    auto* name = first ? dynamic_cast<Gtk::Label*>(first->get_next_sibling()) : nullptr;
    if (name && name->get_text() == Glib::ustring(str(label))) return button.get();
  }
  return nullptr;
}

void WorkspaceShellView::rebuildMenu() {
  bool connected = false;
  if (model_.widgetConnection) {
    try {
      connected = widgetsConnected(model_.widgetConnection->load(),
                                   std::chrono::time_point_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now()));
    } catch (const std::exception&) {
      connected = false;
    }
  }
  if (connectItem_) connectItem_->set_visible(!connected);
  if (disconnectItem_) disconnectItem_->set_visible(connected);
}

}  // namespace quorvel::workspace
