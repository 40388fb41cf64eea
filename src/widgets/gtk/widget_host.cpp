#include "widgets/gtk/widget_host.h"

#include <exception>
#include <string_view>

#include "core/http_client.h"
#include "core/program_module.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "store/widget_connection.h"
#include "widgets/device_widget_service.h"

namespace quorvel::widgets {
namespace {

constexpr auto wallClockInterval = std::chrono::seconds(60);

constexpr const char* introspection =
    "<node>"
    "  <interface name='app.quorvel.Widgets'>"
    "    <method name='ReloadAllTimelines'/>"
    "  </interface>"
    "</node>";

std::string familyLabel(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return "Pequeño";
    case WidgetFamily::systemMedium:
      return "Mediano";
    case WidgetFamily::systemLarge:
      return "Grande";
  }
  return "";
}

void setSpokenName(Gtk::Widget& widget, const std::string& label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label.c_str(), -1);
}

// How a screen reader names a widget of the bundle in one size.
std::string spokenName(const WidgetConfiguration& widget, WidgetFamily family) {
  return widget.displayName + ", " + familyLabel(family);
}

void relate(Gtk::Widget& widget, GtkAccessibleRelation relation, Gtk::Widget& other) {
  gtk_accessible_update_relation(GTK_ACCESSIBLE(widget.gobj()), relation, other.gobj(), nullptr,
                                 -1);
}

bool focusWithin(Gtk::Widget& widget) {
  // Read through GTK: the window may still name a widget already gone, which cannot be wrapped.
  auto* root = gtk_widget_get_root(widget.gobj());
  auto* focus = root ? gtk_root_get_focus(root) : nullptr;
  return focus && (focus == widget.gobj() || gtk_widget_is_ancestor(focus, widget.gobj()));
}

void handleMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                      gpointer user) {
  if (g_strcmp0(method, "ReloadAllTimelines") == 0) {
    static_cast<WidgetHostApp*>(user)->reloadAllTimelines();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "Unknown method");
}

const GDBusInterfaceVTable vtable = {handleMethodCall, nullptr, nullptr, {}};

}  // namespace

bool openLinkOnDesktop(const std::string& url, const std::filesystem::path& application) {
  // The display's launch context gives the application an activation token for this tap, so
  // that its window may come forward (on Wayland it is only marked without one).
  Glib::RefPtr<Gio::AppLaunchContext> context;
  if (const auto display = Gdk::Display::get_default()) {
    context = display->get_app_launch_context();
  }
  try {
    Gio::AppInfo::launch_default_for_uri(url, context);
    return true;
  } catch (const Glib::Error&) {
    // No application of the desktop takes the link.
  }
  // Only our own links go to our own program.
  const char* scheme = g_uri_peek_scheme(url.c_str());
  if (scheme == nullptr || std::string_view(scheme) != "quorvel" || application.empty()) {
    return false;
  }
  // GLib starts it through a helper of its own, which cannot tell us that it is missing.
  if (!g_file_test(application.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return false;
  try {
    // Launched as a desktop entry "Exec=<application> %u" would be: the link is one argument of
    // its own and no shell runs, and the launch context's token goes with it.
    const auto info = Gio::AppInfo::create_from_commandline(
        Glib::shell_quote(application.string()), "Quorvel",
        Gio::AppInfo::CreateFlags::SUPPORTS_URIS |
            Gio::AppInfo::CreateFlags::SUPPORTS_STARTUP_NOTIFICATION);
    return info && info->launch_uri(url, context);
  } catch (const Glib::Error&) {
    return false;
  }
}

std::filesystem::path quorvelApplicationPath() {
  return core::companionProgramPath("quorvel", QUORVEL_APP_BUILD_FILE);
}

WidgetHostEnvironment defaultWidgetHostEnvironment() {
  WidgetHostEnvironment environment;
  environment.settings = &core::compiledBuildSettings();
  environment.keychain = std::make_shared<platform::SecretServiceKeychain>();
  environment.clock = &core::systemClock();
  return environment;
}

Glib::RefPtr<WidgetHostApp> WidgetHostApp::create(WidgetHostEnvironment environment) {
  return Glib::make_refptr_for_instance<WidgetHostApp>(new WidgetHostApp(std::move(environment)));
}

WidgetHostApp::WidgetHostApp(WidgetHostEnvironment environment)
    : Gtk::Application(widgetHostBusName), environment_(std::move(environment)) {
  if (environment_.stateFile.empty()) environment_.stateFile = PlacedWidgetsStore::defaultPath();
  if (environment_.application.empty()) environment_.application = quorvelApplicationPath();
  if (!environment_.openLink) {
    environment_.openLink = [application = environment_.application](const std::string& url) {
      return openLinkOnDesktop(url, application);
    };
  }

  // The providers read the connection item and fetch the counters on worker threads: they get
  // copies of what they need, never the host itself.
  auto summary = std::make_shared<SummaryProvider::Sources>();
  const auto* settings = environment_.settings;
  const auto* clock = environment_.clock;
  auto keychain = environment_.keychain;
  summary->loadConnection = [settings, clock, keychain] {
    return store::readWidgetConnection(*keychain, *settings, *clock);
  };
  auto service = std::make_shared<DeviceWidgetService>(core::HttpClient(*settings),
                                                       widgetDeviceEndpoint(*settings), *clock);
  summary->fetchSummary = [service](const store::WidgetConnection& connection) {
    return service->fetchSummary(connection);
  };
  sources_.summary = std::move(summary);
  sources_.clock = clock;
}

WidgetHostApp::~WidgetHostApp() {
  for (auto& item : placed_) detach(*item);
  placed_.clear();
  previews_.clear();
}

void WidgetHostApp::on_startup() {
  Gtk::Application::on_startup();
  state_ = std::make_unique<PlacedWidgetsStore>(environment_.stateFile, *environment_.clock);
  wallClockCheck_ = core::RepeatingTimer(wallClockInterval, [this] {
    for (auto& item : placed_) item->runner->refresh();
  });
}

void WidgetHostApp::on_activate() {
  // At login with no widget placed there is nothing to show: the host ends at once.
  if (autostart_ && !board_ && state_ && state_->load().empty()) return;
  ensureBoard();
  focusBoardStart();
  autostart_ = false;
  if (galleryOnActivate_) {
    galleryOnActivate_ = false;
    // The gallery is what was asked for: the board comes up behind it without asking for the
    // keyboard, which would give it to the board for an instant before the gallery takes it.
    board_->set_visible(true);
    showGallery();
    return;
  }
  board_->present();
}

void WidgetHostApp::focusBoardStart() {
  // Where the keyboard lands when the board shows without a focus of its own: GTK's first
  // focusable child could be a nameless pane.
  if (!board_ || board_->get_focus() != nullptr) return;
  if (!placed_.empty()) {
    if (auto* cell = placed_.front()->slot->get_parent()) {
      cell->grab_focus();
      return;
    }
  }
  if (addButton_) addButton_->grab_focus();
}

bool WidgetHostApp::dbus_register_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                        const Glib::ustring& objectPath) {
  if (!Gtk::Application::dbus_register_vfunc(connection, objectPath)) return false;
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  if (!node) {
    g_clear_error(&error);
    return false;
  }
  registration_ =
      g_dbus_connection_register_object(connection->gobj(), widgetHostObjectPath,
                                        node->interfaces[0], &vtable, this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (registration_ == 0) {
    g_clear_error(&error);
    return false;
  }
  return true;
}

void WidgetHostApp::dbus_unregister_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                          const Glib::ustring& objectPath) {
  if (registration_ != 0) {
    g_dbus_connection_unregister_object(connection->gobj(), registration_);
    registration_ = 0;
  }
  Gtk::Application::dbus_unregister_vfunc(connection, objectPath);
}

void WidgetHostApp::reloadAllTimelines() {
  for (auto& item : placed_) item->runner->reload();
}

ViewEnvironment WidgetHostApp::environmentFor(WidgetFamily family) const {
  return {family, true, currentTime(*environment_.clock)};
}

void WidgetHostApp::ensureBoard() {
  if (board_) return;
  board_ = std::make_unique<Gtk::ApplicationWindow>();
  board_->set_title("Widgets de Quorvel");
  board_->set_default_size(820, 480);
  board_->set_name("widgets-board");
  auto* header = Gtk::make_managed<Gtk::HeaderBar>();
  auto* add = Gtk::make_managed<Gtk::Button>("Añadir widgets");
  add->set_name("widgets-add");
  addButton_ = add;
  add->signal_clicked().connect([this] { showGallery(); });
  header->pack_start(*add);
  board_->set_titlebar(*header);

  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  emptyLabel_ = Gtk::make_managed<Gtk::Label>(
      "Añade widgets desde la galería para ver tu despacho de un vistazo.");
  emptyLabel_->set_wrap(true);
  emptyLabel_->set_margin(24);
  page->append(*emptyLabel_);
  boardFlow_ = Gtk::make_managed<Gtk::FlowBox>();
  boardFlow_->set_selection_mode(Gtk::SelectionMode::NONE);
  boardFlow_->set_homogeneous(false);
  boardFlow_->set_column_spacing(16);
  boardFlow_->set_row_spacing(16);
  boardFlow_->set_margin(16);
  boardFlow_->set_valign(Gtk::Align::START);
  boardFlow_->set_max_children_per_line(8);
  setSpokenName(*boardFlow_, "Widgets de Quorvel");
  // Return or Space on a placed widget opens it, as a tap outside its inner links does.
  boardFlow_->signal_child_activated().connect([this](Gtk::FlowBoxChild* cell) {
    for (auto& item : placed_) {
      if (item->slot->get_parent() == cell && item->rendered) item->rendered->tap();
    }
  });
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // On an empty board GTK makes the pane itself a stop of the keyboard (without it Tab would
  // lose the focus): it says what it is and what to do.
  setSpokenName(*scroller, "Widgets de Quorvel");
  relate(*scroller, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, *emptyLabel_);
  scroller->set_child(*boardFlow_);
  scroller->set_vexpand(true);
  page->append(*scroller);
  board_->set_child(*page);
  add_window(*board_);
  restore();
  updateEmptyState();
}

void WidgetHostApp::updateEmptyState() {
  if (emptyLabel_) emptyLabel_->set_visible(placed_.empty());
}

bool WidgetHostApp::addWidget(const std::string& kind, WidgetFamily family) {
  const auto* widget = QuorvelWidgets::configuration(kind);
  if (widget == nullptr) return false;
  ensureBoard();
  place(*widget, family);
  remember();
  updateEmptyState();
  return true;
}

void WidgetHostApp::removeWidget(std::size_t index) {
  if (index >= placed_.size()) return;
  auto item = std::move(placed_[index]);
  placed_.erase(placed_.begin() + static_cast<std::ptrdiff_t>(index));
  item->runner.reset();
  detach(*item);
  if (auto* child = item->slot->get_parent()) boardFlow_->remove(*child);
  remember();
  updateEmptyState();
}

void WidgetHostApp::removePlaced(const Placed* item) {
  for (std::size_t i = 0; i < placed_.size(); ++i) {
    if (placed_[i].get() != item) continue;
    // The keyboard stays on the board: on the widget that takes this one's place, else on the
    // one before it, else on "Añadir widgets".
    auto* cell = placed_[i]->slot->get_parent();
    const bool hadFocus = focusWithin(cell ? *cell : *placed_[i]->slot);
    removeWidget(i);
    if (!hadFocus) return;
    if (!placed_.empty()) {
      const auto next = std::min(i, placed_.size() - 1);
      if (auto* neighbour = placed_[next]->slot->get_parent()) neighbour->grab_focus();
    } else if (addButton_) {
      addButton_->grab_focus();
    }
    return;
  }
}

void WidgetHostApp::detach(Placed& item) {
  if (item.menu && item.menu->get_parent()) item.menu->unparent();
  if (item.rendered && item.rendered->widget().get_parent() == item.slot) {
    item.slot->remove(item.rendered->widget());
  }
}

void WidgetHostApp::place(const WidgetConfiguration& widget, WidgetFamily family) {
  auto item = std::make_unique<Placed>();
  item->widget = &widget;
  item->family = family;
  item->slot = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  item->slot->set_name("widget-slot");
  item->slot->set_valign(Gtk::Align::START);
  item->slot->set_halign(Gtk::Align::START);

  // A secondary click, the Menu key or Shift+F10 offers to take the widget off the board;
  // Delete takes it off at once.
  item->menu = std::make_unique<Gtk::Popover>();
  auto* menu = item->menu.get();
  auto* remove = Gtk::make_managed<Gtk::Button>("Quitar widget");
  remove->set_has_frame(false);
  menu->set_child(*remove);
  menu->set_parent(*item->slot);
  auto* raw = item.get();
  remove->signal_clicked().connect([this, raw, menu] {
    menu->popdown();
    Glib::signal_idle().connect_once([this, raw] { removePlaced(raw); });
  });
  auto secondary = Gtk::GestureClick::create();
  secondary->set_button(GDK_BUTTON_SECONDARY);
  secondary->signal_pressed().connect([menu](int, double, double) { menu->popup(); });
  item->slot->add_controller(secondary);
  boardFlow_->append(*item->slot);
  if (auto* cell = item->slot->get_parent()) {
    // The cell is what the keyboard reaches: it reads as the widget and offers its menu.
    gtk_accessible_update_property(GTK_ACCESSIBLE(cell->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   spokenName(widget, family).c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE, -1);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this, raw, menu](guint key, guint, Gdk::ModifierType state) {
          const bool shift =
              (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
          if (key == GDK_KEY_Menu || (key == GDK_KEY_F10 && shift)) {
            menu->popup();
            return true;
          }
          if (key == GDK_KEY_Delete || key == GDK_KEY_KP_Delete) {
            // Not while the cell's own handler runs: the cell goes with the widget.
            Glib::signal_idle().connect_once([this, raw] { removePlaced(raw); });
            return true;
          }
          return false;
        },
        false);
    cell->add_controller(keys);
  }
  std::shared_ptr<const TimelineProvider> provider = QuorvelWidgets::provider(widget, sources_);
  item->runner = std::make_unique<TimelineRunner>(
      provider, TimelineContext{family, false}, *environment_.clock,
      [this, raw](const WidgetEntry& entry) { show(*raw, entry); });
  placed_.push_back(std::move(item));
  raw->runner->start();
}

void WidgetHostApp::show(Placed& item, const WidgetEntry& entry) {
  const bool placeholder = item.shown++ == 0;
  auto view = QuorvelWidgets::view(*item.widget, entry, environmentFor(item.family));
  auto rendered = std::make_unique<RenderedWidget>(
      view, item.family, placeholder, [this](const std::string& url) { openLink(url); });
  // A new entry draws the widget anew: the keyboard focus inside the old drawing goes back to
  // the widget's cell rather than being lost.
  const bool hadFocus = item.rendered && focusWithin(item.rendered->widget());
  if (item.rendered) item.slot->remove(item.rendered->widget());
  setSpokenName(rendered->widget(), spokenName(*item.widget, item.family));
  item.slot->append(rendered->widget());
  item.rendered = std::move(rendered);
  if (hadFocus) {
    if (auto* cell = item.slot->get_parent()) cell->grab_focus();
  }
}

void WidgetHostApp::openLink(const std::string& url) {
  if (environment_.openLink(url)) return;
  // Nothing took the link: the tap must not pass without a word.
  if (linkFailure_) linkFailure_->hide();
  linkFailure_ = std::make_unique<Gtk::MessageDialog>(
      "No se pudo abrir Quorvel.", false, Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true);
  linkFailure_->set_secondary_text(
      "Ninguna aplicación de este ordenador abre los enlaces de Quorvel. Abre Quorvel y vuelve a "
      "intentarlo.");
  linkFailure_->set_name("widgets-link-failure");
  linkFailure_->set_title("Quorvel");
  if (board_) linkFailure_->set_transient_for(*board_);
  linkFailure_->add_button("Aceptar", Gtk::ResponseType::OK);
  linkFailure_->set_default_response(Gtk::ResponseType::OK);
  linkFailure_->signal_response().connect([this](int) { linkFailure_->hide(); });
  linkFailure_->present();
}

void WidgetHostApp::remember() {
  if (!state_) return;
  std::vector<PlacedWidget> list;
  for (const auto& item : placed_) list.push_back({item->widget->kind, item->family});
  (void)state_->save(list);
}

void WidgetHostApp::restore() {
  if (restored_ || !state_) return;
  restored_ = true;
  for (const auto& widget : state_->load()) {
    place(*QuorvelWidgets::configuration(widget.kind), widget.family);
  }
}

void WidgetHostApp::showGallery() {
  if (!gallery_) {
    gallery_ = std::make_unique<Gtk::Window>();
    gallery_->set_title("Galería de widgets");
    gallery_->set_name("widgets-gallery");
    gallery_->set_default_size(980, 720);
    if (board_) gallery_->set_transient_for(*board_);
    gallery_->set_hide_on_close(true);
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 28);
    list->set_margin(24);
    for (const auto& widget : QuorvelWidgets::configurations()) {
      auto* section = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
      auto* name = Gtk::make_managed<Gtk::Label>();
      name->set_markup("<b>" + Glib::Markup::escape_text(widget.displayName) + "</b>");
      name->set_xalign(0);
      auto* description = Gtk::make_managed<Gtk::Label>(widget.description);
      description->set_xalign(0);
      description->set_wrap(true);
      section->append(*name);
      section->append(*description);
      relate(*section, GTK_ACCESSIBLE_RELATION_LABELLED_BY, *name);
      relate(*section, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, *description);
      auto* sizes = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 20);
      auto provider = QuorvelWidgets::provider(widget, sources_);
      for (auto family : widget.families) {
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
        column->set_valign(Gtk::Align::START);
        // The gallery shows the snapshot with sample data; a tap here opens nothing.
        auto entry = provider->snapshot({family, true});
        auto preview = std::make_unique<RenderedWidget>(
            QuorvelWidgets::view(widget, entry, environmentFor(family)), family, false, nullptr);
        // A preview opens nothing: the keyboard goes to its add button only.
        preview->widget().set_can_focus(false);
        setSpokenName(preview->widget(), spokenName(widget, family));
        column->append(preview->widget());
        auto* add = Gtk::make_managed<Gtk::Button>("Añadir · " + familyLabel(family));
        add->set_name("gallery-add-" + widget.kind + "-" + std::string(familyName(family)));
        add->set_halign(Gtk::Align::CENTER);
        add->signal_clicked().connect([this, kind = widget.kind, family] {
          if (!addWidget(kind, family) || !board_) return;
          // The board comes forward with the keyboard on the widget just placed, which its
          // window gives back when it gets the keyboard.
          if (auto* cell = placed_.back()->slot->get_parent()) cell->grab_focus();
          board_->present();
        });
        column->append(*add);
        sizes->append(*column);
        previews_.push_back(std::move(preview));
      }
      section->append(*sizes);
      list->append(*section);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_child(*list);
    gallery_->set_child(*scroller);
    add_window(*gallery_);
  }
  gallery_->present();
}

}  // namespace quorvel::widgets
