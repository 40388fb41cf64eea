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
#include "workspace/shell/shell_symbols.h"

namespace quorvel::workspace {

namespace {

// The toolbar's and the menu's texts.
namespace text {
constexpr std::string_view back = "Atrás";
constexpr std::string_view backHelp = "Volver a la página anterior";
constexpr std::string_view forward = "Adelante";
constexpr std::string_view forwardHelp = "Ir a la página siguiente";
constexpr std::string_view refresh = "Actualizar despacho";
constexpr std::string_view refreshHelp = "Actualizar el despacho";
constexpr std::string_view options = "Opciones de la app";
constexpr std::string_view tools = "Herramientas";
constexpr std::string_view scanDocument = "Escanear documento";
constexpr std::string_view scanIdentity = "Escanear DNI o NIE";
constexpr std::string_view thisDevice = "Este dispositivo";
constexpr std::string_view appearance = "Apariencia";
constexpr std::string_view updates = "Actualizaciones";
constexpr std::string_view notifications = "Notificaciones";
constexpr std::string_view connectWidgets = "Conectar widgets";
constexpr std::string_view disconnectWidgets = "Desconectar widgets";
constexpr std::string_view lock = "Bloquear despacho";
constexpr std::string_view deleteAccount = "Eliminar mi cuenta";
constexpr std::string_view more = "Más opciones";
constexpr std::string_view nativeScreens = "Vista de consulta";
constexpr std::string_view forget = "Cerrar sesión aquí";
constexpr std::string_view window = "Ventana";
constexpr std::string_view closeWindow = "Cerrar ventana";
constexpr std::string_view quit = "Salir de Quorvel";
constexpr std::string_view updatesTitle = "Actualizaciones";
constexpr std::string_view appearanceTitle = "Apariencia de la app";
constexpr std::string_view scannerTitle = "Escanear documento";
}  // namespace text

constexpr int sheetMinWidth = 320;
constexpr int sheetMinHeight = 480;
// "Vista de consulta" opens nearly as large as the window, so that each screen's main action
// and its error line show without scrolling: this far inside the window on each side.
constexpr int nativeSheetInsetX = 40;
constexpr int nativeSheetInsetY = 24;

std::string str(std::string_view value) {
  return std::string(value);
}

// The descendant of `root` named `name`.
Gtk::Widget* findNamed(Gtk::Widget& root, std::string_view name) {
  if (root.get_name() == Glib::ustring(str(name))) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

void setAccessibleLabel(Gtk::Widget& widget, std::string_view label) {
  const std::string value(label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 value.c_str(), -1);
}

void setAccessibleDescription(Gtk::Widget& widget, std::string_view description) {
  const std::string value(description);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 value.c_str(), -1);
}

void setHidden(Gtk::Widget& widget, bool hidden) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                              hidden ? TRUE : FALSE, -1);
}

void obscure(Gtk::Widget& widget, bool obscured) {
  widget.set_opacity(obscured ? 0 : 1);
  widget.set_sensitive(!obscured);
  widget.set_can_target(!obscured);
  setHidden(widget, obscured);
}

void toolButton(Gtk::Button& button, std::string_view identifier, std::string_view title,
                std::string_view symbol, std::string_view help, std::string_view action) {
  button.set_name(str(identifier));
  button.set_icon_name(str(iconForSymbol(symbol)));
  button.set_tooltip_text(str(help));
  button.set_action_name("shell." + str(action));
  setAccessibleLabel(button, title);
  setAccessibleDescription(button, help);
}

// An item drawn by the shell itself: GTK's menu drops the symbol of a plain item, and a menu
// model cannot style one item as destructive.
Glib::RefPtr<Gio::MenuItem> customItem(std::string_view id) {
  auto item = Gio::MenuItem::create("", "");
  item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(str(id)));
  return item;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ShellAlert

ShellAlert::ShellAlert(Gtk::Window& parent, const std::string& title, const std::string& body,
                       std::vector<Choice> choices, std::optional<std::string> placeholder,
                       std::function<void(int)> answered)
    : Glib::ObjectBase("QuorvelShellAlert"),
      box_(Gtk::Orientation::VERTICAL, 12),
      buttons_(Gtk::Orientation::HORIZONTAL, 8),
      answered_(std::move(answered)) {
  set_transient_for(parent);
  set_modal(true);
  set_destroy_with_parent(true);
  set_resizable(false);
  set_title(title);
  set_default_size(380, -1);
  add_css_class("quorvel-alert");
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title.c_str(), -1);
  // Read with the title when the alert opens, whichever answer has the focus.
  platform::setAccessibleDescription(*this, body);
  // A title bar with the close button only: the title is in the content.
  auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
  bar->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  bar->add_css_class("flat");
  set_titlebar(*bar);

  box_.set_margin_start(24);
  box_.set_margin_end(24);
  box_.set_margin_bottom(20);
  title_.set_text(title);
  title_.add_css_class("title-3");
  title_.set_wrap(true);
  title_.set_max_width_chars(40);
  title_.set_justify(Gtk::Justification::CENTER);
  box_.append(title_);
  body_.set_text(body);
  body_.set_wrap(true);
  body_.set_max_width_chars(48);
  body_.set_selectable(true);
  body_.set_justify(Gtk::Justification::CENTER);
  body_.set_visible(!body.empty());
  box_.append(body_);
  if (placeholder) {
    entry_ = std::make_unique<Gtk::Entry>();
    entry_->set_placeholder_text(*placeholder);
    // GTK does not read the placeholder as the field's name.
    setAccessibleLabel(*entry_, *placeholder);
    entry_->set_activates_default(true);
    box_.append(*entry_);
  }
  buttons_.set_homogeneous(true);
  buttons_.set_margin_top(8);
  int index = 0;
  for (auto& choice : choices) {
    auto button = std::make_unique<Gtk::Button>(choice.label);
    button->set_hexpand(true);
    if (choice.destructive) button->add_css_class("destructive-action");
    if (choice.suggested) button->add_css_class("suggested-action");
    button->signal_clicked().connect([this, index] { answer(index); });
    buttons_.append(*button);
    if (choice.suggested) set_default_widget(*button);
    choices_.push_back(std::move(button));
    ++index;
  }
  box_.append(buttons_);
  set_child(box_);
  // Escape answers as the cancel choice does; an alert with one button, as that button.
  int escapeIndex = choices.size() == 1 ? 0 : -1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].cancel) escapeIndex = static_cast<int>(i);
  }
  if (escapeIndex >= 0) {
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this, escapeIndex](Gtk::Widget&, const Glib::VariantBase&) {
          g_signal_emit_by_name(choices_[static_cast<std::size_t>(escapeIndex)]->gobj(), "clicked");
          return true;
        })));
    add_controller(escape);
  }
  // The focus starts on the answer, not on the selectable text (which it would select whole).
  if (entry_) {
    set_focus(*entry_);
  } else if (auto* suggested = get_default_widget()) {
    set_focus(*suggested);
  } else if (!choices_.empty()) {
    set_focus(*choices_.front());
  }
  signal_close_request().connect(
      [this] {
        answer(-1);
        return true;
      },
      false);
}

ShellAlert::~ShellAlert() {
  done_ = true;
}

void ShellAlert::setBody(const std::string& body) {
  body_.set_text(body);
  platform::setAccessibleDescription(*this, body);
  body_.set_visible(!body.empty());
}

Gtk::Button* ShellAlert::button(std::string_view label) {
  for (auto& button : choices_) {
    if (button->get_label() == Glib::ustring(str(label))) return button.get();
  }
  return nullptr;
}

bool ShellAlert::press(std::string_view label) {
  auto* target = button(label);
  if (!target || !target->get_sensitive()) return false;
  g_signal_emit_by_name(target->gobj(), "clicked");
  return true;
}

void ShellAlert::answer(int index) {
  if (done_) return;
  done_ = true;
  set_visible(false);
  if (answered_) answered_(index);
}

// ---------------------------------------------------------------------------------------------
// ShellSheet

ShellSheet::ShellSheet(Gtk::Window& parent, const std::string& title, Gtk::Widget& content,
                       std::function<void()> closed, int minWidth, int minHeight,
                       std::function<void()> escape)
    : Glib::ObjectBase("QuorvelShellSheet"),
      content_(content),
      closed_(std::move(closed)),
      escape_(std::move(escape)) {
  set_transient_for(parent);
  set_modal(true);
  set_destroy_with_parent(true);
  set_title(title);
  set_size_request(minWidth, minHeight);
  add_css_class("quorvel-sheet");
  heading_.set_text(title);
  heading_.add_css_class("title");
  header_.set_title_widget(heading_);
  header_.set_show_title_buttons(static_cast<bool>(closed_));
  set_titlebar(header_);
  set_child(content_);
  signal_close_request().connect(
      [this] {
        if (closed_) closed_();
        return true;
      },
      false);
  // Escape is the desktop's cancel key: it closes the sheet, or cancels what it shows. It comes
  // after the content, which may use it first (a search field, a page of its own).
  if (escape_ || closed_) {
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
          if (escape_) {
            escape_();
          } else if (closed_) {
            closed_();
          }
          return true;
        })));
    add_controller(escape);
  }
}

ShellSheet::~ShellSheet() {
  // The content may belong to someone else (the popup's web view). A sheet still open when the
  // window closed went with it already.
  if (gobj()) unset_child();
}

Gtk::Button& ShellSheet::addButton(const std::string& label, std::function<void()> pressed) {
  auto button = std::make_unique<Gtk::Button>(label);
  button->signal_clicked().connect(std::move(pressed));
  header_.pack_end(*button);
  buttons_.push_back(std::move(button));
  return *buttons_.back();
}

Gtk::Button* ShellSheet::button(std::string_view label) {
  for (auto& button : buttons_) {
    if (button->get_label() == Glib::ustring(str(label))) return button.get();
  }
  return nullptr;
}

void ShellSheet::setHeading(const std::string& title) {
  set_title(title);
  heading_.set_text(title);
}

// ---------------------------------------------------------------------------------------------
// The file exporter

struct WorkspaceShellView::Exporter {
  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<GtkFileChooserNative, Unref> chooser;
  WorkspaceShellView* view = nullptr;
  // What the dialog offers: the name it shows and the bytes saved under it.
  std::string name;
  std::optional<std::string> data;

  static void responded(GtkNativeDialog*, int response, gpointer data) {
    static_cast<Exporter*>(data)->view->endExport(response);
  }
};

// ---------------------------------------------------------------------------------------------
// WorkspaceShellView

WorkspaceShellView::WorkspaceShellView(Gtk::Window& window, WorkspaceShell& shell,
                                       ShellSheets sheets, WebWidget webWidget)
    : window_(window),
      shell_(shell),
      model_(shell.model()),
      sheets_(std::move(sheets)),
      webWidget_(std::move(webWidget)),
      css_(Gtk::CssProvider::create()),
      actions_(Gio::SimpleActionGroup::create()),
      navigation_(Gtk::Orientation::HORIZONTAL) {
  window_.add_css_class("quorvel-workspace");
  Gtk::StyleContext::add_provider_for_display(window_.get_display(), css_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  buildActions();
  buildToolbar();
  buildContent();

  for (auto* field : {&model_.locked, &model_.shielded, &model_.opening, &model_.loading,
                      &model_.canGoBack, &model_.canGoForward, &model_.darkAppearance}) {
    observations_.push_back(field->subscribe([this](const bool&) { refreshLayers(); }));
  }
  observations_.push_back(
      model_.loadingProgress.subscribe([this](const double&) { refreshLayers(); }));
  observations_.push_back(model_.message.subscribe([this](const auto&) { refreshMessage(); }));
  observations_.push_back(model_.shielded.subscribe([this](const bool&) {
    refreshMessage();
    refreshScanner();
    refreshPopup();
  }));
  observations_.push_back(model_.locked.subscribe([this](const bool&) {
    refreshMessage();
    refreshScanner();
    refreshPopup();
  }));
  observations_.push_back(model_.scriptDialog.subscribe([this](const auto&) { refreshDialog(); }));
  observations_.push_back(shell_.confirmForget.subscribe([this](const bool&) { refreshForget(); }));
  observations_.push_back(model_.scanRequest.subscribe([this](const auto&) { refreshScanner(); }));
  observations_.push_back(model_.popup.subscribe([this](const auto&) { refreshPopup(); }));
  observations_.push_back(model_.popupTitle.subscribe([this](const auto&) { refreshPopup(); }));
  observations_.push_back(shell_.showUpdates.subscribe(
      [this](const bool& shown) { refreshSheet(SheetKind::updates, shown); }));
  observations_.push_back(shell_.showAppearance.subscribe(
      [this](const bool& shown) { refreshSheet(SheetKind::appearance, shown); }));
  observations_.push_back(shell_.showNative.subscribe(
      [this](const bool& shown) { refreshSheet(SheetKind::native, shown); }));
  observations_.push_back(model_.showExport.subscribe([this](const bool&) { refreshExporter(); }));

  refreshLayers();
  refreshMessage();
  refreshDialog();
  refreshScanner();
  refreshPopup();
}

WorkspaceShellView::~WorkspaceShellView() {
  for (auto& observation : observations_) observation.cancel();
  if (exporter_) {
    g_signal_handlers_disconnect_by_data(exporter_->chooser.get(), exporter_.get());
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(exporter_->chooser.get()));
    exporter_.reset();
  }
  if (retireSource_) g_source_remove(retireSource_);
  if (focusCheck_) g_source_remove(focusCheck_);
  message_.reset();
  dialog_.reset();
  forget_.reset();
  sheets_open_.clear();
  retired_.clear();
  retiredContent_.clear();
  // On quit the window's own object may be gone already.
  if (window_.gobj()) {
    window_.unset_child();
    // The title bar's buttons go with this view; the bar itself stays with the window.
    for (Gtk::Widget* widget :
         {static_cast<Gtk::Widget*>(&navigation_), static_cast<Gtk::Widget*>(&refresh_),
          static_cast<Gtk::Widget*>(&options_)}) {
      toolbar_->remove(*widget);
    }
    window_.insert_action_group("shell", nullptr);
    Gtk::StyleContext::remove_provider_for_display(window_.get_display(), css_);
  }
}

void WorkspaceShellView::addAction(std::string_view name, std::function<void()> activate) {
  auto action = Gio::SimpleAction::create(str(name));
  action->signal_activate().connect(
      [activate = std::move(activate)](const Glib::VariantBase&) { activate(); });
  actions_->add_action(action);
}

void WorkspaceShellView::enable(std::string_view name, bool enabled) {
  auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(str(name)));
  if (action) action->set_enabled(enabled);
}

void WorkspaceShellView::buildActions() {
  const auto& commands = shell_.commands();
  addAction(shell_action::back, [this] {
    if (shell_.commands().navigateBack) shell_.commands().navigateBack();
  });
  addAction(shell_action::forward, [this] {
    if (shell_.commands().navigateForward) shell_.commands().navigateForward();
  });
  addAction(shell_action::reload, [this] {
    if (shell_.commands().reloadWorkspace) shell_.commands().reloadWorkspace();
  });
  addAction(shell_action::scanDocument, [this] {
    if (shell_.commands().openTool) shell_.commands().openTool(NativeWorkspaceLink::scan);
  });
  addAction(shell_action::scanIdentity, [this] {
    if (shell_.commands().openTool) shell_.commands().openTool(NativeWorkspaceLink::identity);
  });
  addAction(shell_action::print, [this] {
    if (shell_.commands().printWorkspace) shell_.commands().printWorkspace();
  });
  addAction(shell_action::appearance, [this] { shell_.showAppearance = true; });
  addAction(shell_action::updates, [this] { shell_.showUpdates = true; });
  addAction(shell_action::notifications, [this] { shell_.requestNotificationPermission(); });
  addAction(shell_action::connectWidgets, [this] {
    if (shell_.commands().connectWidgets) shell_.commands().connectWidgets();
  });
  addAction(shell_action::disconnectWidgets, [this] {
    if (shell_.commands().disconnectWidgetsLocally)
      shell_.commands().disconnectWidgetsLocally(true);
  });
  addAction(shell_action::lock, [this] { shell_.lock(); });
  addAction(shell_action::deleteAccount, [this] {
    if (shell_.commands().openAccountDeletion) shell_.commands().openAccountDeletion();
  });
  addAction(shell_action::nativeScreens, [this] { shell_.showNative = true; });
  addAction(shell_action::forget, [this] { shell_.confirmForget = true; });
  // The desktop's Close Window and Quit: both go the way of the title bar's close button.
  addAction(shell_action::closeWindow, [this] { window_.close(); });
  addAction(shell_action::quit, [this] {
    window_.close();
    // Closed, the application ends even when something else still holds it.
    if (window_.gobj() && window_.get_visible()) return;
    if (auto application = Gio::Application::get_default()) application->quit();
  });
  window_.insert_action_group("shell", actions_);

  // The menu's items, each enabled while the menu is (a shortcut follows its item), except
  // those whose feature this build lacks.
  menuActions_ = {
      {shell_action::scanDocument, static_cast<bool>(commands.openTool)},
      {shell_action::scanIdentity, static_cast<bool>(commands.openTool)},
      {shell_action::print, static_cast<bool>(commands.printWorkspace)},
      {shell_action::appearance, static_cast<bool>(sheets_.appearance)},
      {shell_action::updates, static_cast<bool>(sheets_.updateSettings)},
      {shell_action::notifications, shell_.hasNotifications()},
      {shell_action::connectWidgets, static_cast<bool>(commands.connectWidgets)},
      {shell_action::disconnectWidgets,
       static_cast<bool>(commands.connectWidgets && commands.disconnectWidgetsLocally)},
      {shell_action::lock, true},
      {shell_action::deleteAccount, static_cast<bool>(commands.openAccountDeletion)},
      {shell_action::nativeScreens, static_cast<bool>(sheets_.nativeScreens)},
      {shell_action::forget, shell_.canForget()},
  };

  // Ahead of the web view, which would take these keys otherwise.
  auto shortcuts = Gtk::ShortcutController::create();
  shortcuts->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
  for (const auto& [trigger, action] :
       {std::pair{"<Control>bracketleft", shell_action::back},
        std::pair{"<Control>bracketright", shell_action::forward},
        std::pair{"<Control>r", shell_action::reload}, std::pair{"<Control>p", shell_action::print},
        std::pair{"<Control>w", shell_action::closeWindow},
        std::pair{"<Control>q", shell_action::quit}}) {
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(trigger),
                              Gtk::NamedAction::create("shell." + str(action))));
  }
  window_.add_controller(shortcuts);
}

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
  setAccessibleDescription(options_, text::options);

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
  // Read by its button's name rather than its type; GTK's button inside the menu button, which
  // takes the keyboard, too.
  setAccessibleLabel(*popover_, text::options);
  // The submenu's page is read only while it shows, as the main page is.
  platform::readShownPagesOnly(*popover_);
  if (auto* inner = options_.get_first_child()) setAccessibleLabel(*inner, text::options);
  options_.set_popover(*popover_);
  toolbar_->pack_end(options_);
  toolbar_->pack_end(refresh_);

  // A title bar without a visible title.
  toolbar_->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  toolbar_->set_name("workspace-toolbar");
  window_.set_titlebar(*toolbar_);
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

void WorkspaceShellView::buildContent() {
  protected_ =
      std::make_unique<ProtectedWorkspaceView>(model_, [this] { shell_.confirmForget = true; });
  protected_->setCoversOpening(true);
  protected_->set_hexpand(true);
  protected_->set_vexpand(true);
  root_.set_child(*protected_);

  loadingBar_.set_name("workspace-loading");
  loadingBar_.add_css_class("quorvel-loading");
  loadingBar_.set_valign(Gtk::Align::START);
  loadingBar_.set_hexpand(true);
  loadingBar_.set_can_target(false);
  setAccessibleLabel(loadingBar_, shell_text::loadingBar);
  root_.add_overlay(loadingBar_);

  // The banner installs through the guarded command only.
  if (sheets_.updateNotice && shell_.commands().installUpdate) {
    banner_ = sheets_.updateNotice([this] { shell_.commands().installUpdate(); });
    if (banner_) {
      banner_->set_halign(Gtk::Align::END);
      banner_->set_valign(Gtk::Align::END);
      banner_->set_margin(16);
      root_.add_overlay(*banner_);
    }
  }
  window_.set_child(root_);
}

void WorkspaceShellView::applyStyle() {
  const auto accent = model_.darkAppearance.get() ? core::brandGold : core::brandNavy;
  const std::string style =
      "window.quorvel-workspace headerbar { background: white; color: rgb(30,34,40);"
      " box-shadow: inset 0 -1px rgba(0,0,0,0.08); }\n"
      "window.quorvel-workspace.quorvel-dark headerbar { background: rgb(41,44,49);"
      " color: rgb(236,238,241); box-shadow: inset 0 -1px rgba(0,0,0,0.4); }\n"
      "window.quorvel-workspace headerbar button:focus-visible,"
      " window.quorvel-workspace headerbar menubutton > button:focus-visible { outline-color: " +
      cssColor(accent.withOpacity(0.6)) +
      "; }\n"
      "window.quorvel-workspace .quorvel-web:focus-visible { outline: 2px solid " +
      cssColor(accent.withOpacity(0.6)) +
      "; outline-offset: -2px; }\n"
      "window.quorvel-workspace progressbar.quorvel-loading, "
      "window.quorvel-workspace progressbar.quorvel-loading > trough { min-height: 3px;"
      " padding: 0; background: transparent; border: none; box-shadow: none; }\n"
      "window.quorvel-workspace progressbar.quorvel-loading > trough > progress {"
      " min-height: 3px; border-radius: 0; background-color: " +
      cssColor(core::brandGold) + "; border-color: " + cssColor(core::brandGold) +
      "; }\n"
      "popover.quorvel-menu button.quorvel-menu-item { padding: 4px 10px; font-weight: normal;"
      " min-height: 24px; }\n"
      "popover.quorvel-menu button.quorvel-destructive { color: rgb(192,28,40); }\n"
      "popover.quorvel-menu button.quorvel-destructive:disabled { color: "
      "alpha(rgb(192,28,40),0.4); }\n"
      "window.quorvel-alert button.suggested-action { background: " +
      cssColor(accent) + "; color: white; }\n";
  css_->load_from_data(style);
}

void WorkspaceShellView::refreshLayers() {
  const auto layers = shellLayersOf(shellStateOf(model_));
  const auto& commands = shell_.commands();
  enable(shell_action::back, layers.back && commands.navigateBack);
  enable(shell_action::forward, layers.forward && commands.navigateForward);
  enable(shell_action::reload, layers.refresh && commands.reloadWorkspace);
  for (const auto& [action, offered] : menuActions_) enable(action, offered && layers.options);
  options_.set_sensitive(layers.options);
  if (!layers.options && popover_) popover_->popdown();

  // Styles change with the theme only: reloading them lays the whole window out again.
  const bool dark = model_.darkAppearance.get();
  if (!styledDark_ || *styledDark_ != dark) {
    styledDark_ = dark;
    if (dark) {
      window_.add_css_class("quorvel-dark");
    } else {
      window_.remove_css_class("quorvel-dark");
    }
    applyStyle();
  }

  loadingBar_.set_visible(layers.loadingBar);
  loadingBar_.set_fraction(shownFraction(model_.loadingProgress.get()));
  if (banner_) banner_->set_visible(layers.updateBanner);

  if (layers.panel == ShellPanel::opening) {
    if (!opening_) {
      opening_ = std::make_unique<OpeningPanelView>(model_.darkAppearance.get(),
                                                    model_.loadingProgress.get());
      // Nothing in it to use: the keyboard passes it by.
      opening_->set_can_focus(false);
      root_.add_overlay(*opening_);
    } else {
      opening_->update(model_.darkAppearance.get(), model_.loadingProgress.get());
    }
  } else if (opening_) {
    root_.remove_overlay(*opening_);
    opening_.reset();
  }
  keepFocusInTheWindow();
}

void WorkspaceShellView::keepFocusInTheWindow() {
  // A panel that goes while it holds the keyboard focus leaves the window's focus on a widget
  // that is no longer in it, where no key reaches the window's shortcuts: start again from the
  // window, once every panel has followed the change.
  if (focusCheck_) return;
  focusCheck_ = g_idle_add(
      [](gpointer data) {
        auto* view = static_cast<WorkspaceShellView*>(data);
        view->focusCheck_ = 0;
        if (!view->window_.gobj()) return G_SOURCE_REMOVE;
        // Through GTK: the widget may be one whose wrapper has already gone.
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(view->window_.gobj()));
        if (focus && gtk_widget_get_root(focus) != GTK_ROOT(view->window_.gobj()))
          view->window_.unset_focus();
        return G_SOURCE_REMOVE;
      },
      this);
}

template <typename T>
void WorkspaceShellView::retire(std::unique_ptr<T>& window) {
  if (!window) return;
  window->set_visible(false);
  retired_.push_back(std::unique_ptr<Gtk::Window>(window.release()));
  if (retireSource_) return;
  retireSource_ = g_idle_add(
      [](gpointer data) {
        auto* view = static_cast<WorkspaceShellView*>(data);
        view->retireSource_ = 0;
        view->retired_.clear();
        view->retiredContent_.clear();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WorkspaceShellView::refreshMessage() {
  if (!shell_.messageShown()) {
    retire(message_);
    return;
  }
  const std::string body = model_.message.get();
  if (message_) {
    message_->setBody(body);
    return;
  }
  message_ = std::make_unique<ShellAlert>(
      window_, str(shell_text::productName), body,
      std::vector<ShellAlert::Choice>{{str(shell_text::accept), false, true}}, std::nullopt,
      [this](int) { shell_.dismissMessage(); });
  message_->present();
}

void WorkspaceShellView::refreshDialog() {
  const auto& dialog = model_.scriptDialog.get();
  if (!dialog) {
    dialogId_.reset();
    retire(dialog_);
    return;
  }
  if (dialog_ && dialogId_ == dialog->id) return;
  retire(dialog_);
  dialogId_ = dialog->id;
  const bool input = dialog->kind == WorkspaceScriptDialog::Kind::input;
  std::vector<ShellAlert::Choice> choices;
  if (dialog->kind != WorkspaceScriptDialog::Kind::alert) {
    choices.push_back({str(shell_text::cancel), false, false, true});
  }
  choices.push_back({str(shell_text::accept), false, true});
  const bool cancellable = choices.size() == 2;
  dialog_ = std::make_unique<ShellAlert>(
      window_, str(shell_text::pageDialogTitle), dialog->message, std::move(choices),
      input ? std::optional(str(shell_text::promptPlaceholder)) : std::nullopt,
      [this, cancellable](int index) {
        if (index < 0) {
          shell_.answerScriptDialog(DialogButton::closed);
        } else if (cancellable && index == 0) {
          shell_.answerScriptDialog(DialogButton::cancel);
        } else {
          shell_.answerScriptDialog(DialogButton::accept);
        }
      });
  if (auto* entry = dialog_->entry()) {
    entry->set_text(shell_.promptText.get());
    entry->signal_changed().connect([this, entry] { shell_.promptText = entry->get_text(); });
  }
  dialog_->present();
}

void WorkspaceShellView::refreshForget() {
  if (!shell_.confirmForget.get()) {
    retire(forget_);
    return;
  }
  if (forget_) return;
  forget_ = std::make_unique<ShellAlert>(
      window_, str(shell_text::forgetTitle), str(shell_text::forgetMessage),
      std::vector<ShellAlert::Choice>{{str(shell_text::cancel), false, false, true},
                                      {str(shell_text::forgetButton), true, false}},
      std::nullopt, [this](int index) {
        if (index == 1) {
          shell_.forget();
        } else {
          shell_.confirmForget = false;
        }
      });
  // Without the model's reset this build cannot forget the access.
  if (auto* button = forget_->button(shell_text::forgetButton)) {
    button->set_sensitive(shell_.canForget());
  }
  forget_->present();
}

ShellSheet* WorkspaceShellView::sheet(SheetKind kind) {
  auto it = sheets_open_.find(kind);
  return it == sheets_open_.end() ? nullptr : it->second.window.get();
}

void WorkspaceShellView::openSheet(SheetKind kind, const std::string& title,
                                   std::unique_ptr<Gtk::Widget> content,
                                   std::function<void()> closed, int minWidth, int minHeight,
                                   std::function<void()> escape) {
  closeSheet(kind);
  OpenSheet open;
  open.content = std::move(content);
  open.window = std::make_unique<ShellSheet>(window_, title, *open.content, std::move(closed),
                                             minWidth, minHeight, std::move(escape));
  sheets_open_[kind] = std::move(open);
}

void WorkspaceShellView::closeSheet(SheetKind kind) {
  auto it = sheets_open_.find(kind);
  if (it == sheets_open_.end()) return;
  auto open = std::move(it->second);
  sheets_open_.erase(it);
  // A sheet that goes with the keyboard gives it back to the window's content, where the
  // toolbar is a Tab away.
  const bool hadKeyboard = open.window && open.window->is_active();
  if (kind == SheetKind::native && open.window) {
    // The size the user gave the sheet holds for the rest of the session.
    int width = 0;
    int height = 0;
    open.window->get_default_size(width, height);
    if (width > 0 && height > 0) nativeSheetSize_ = std::pair(width, height);
  }
  retire(open.window);
  if (open.content) retiredContent_.push_back(std::move(open.content));
  if (hadKeyboard && window_.gobj()) {
    window_.present();
    protected_->focusContent();
  }
}

void WorkspaceShellView::refreshSheet(SheetKind kind, bool shown) {
  if (!shown) {
    closeSheet(kind);
    return;
  }
  if (sheet(kind)) return;
  std::unique_ptr<Gtk::Widget> content;
  switch (kind) {
    case SheetKind::updates:
      if (sheets_.updateSettings) {
        content = sheets_.updateSettings([this] { shell_.showUpdates = false; });
      }
      if (!content) {
        shell_.showUpdates = false;
        return;
      }
      openSheet(
          kind, str(text::updatesTitle), std::move(content), [this] { shell_.showUpdates = false; },
          -1, -1);
      break;
    case SheetKind::appearance:
      if (sheets_.appearance) {
        content = sheets_.appearance([this] { shell_.showAppearance = false; });
      }
      if (!content) {
        shell_.showAppearance = false;
        return;
      }
      openSheet(
          kind, str(text::appearanceTitle), std::move(content),
          [this] { shell_.showAppearance = false; }, -1, -1);
      break;
    case SheetKind::native: {
      if (sheets_.nativeScreens) {
        content = sheets_.nativeScreens([this] {
          shell_.showNative = false;
          if (shell_.commands().openAccountDeletion) shell_.commands().openAccountDeletion();
        });
      }
      if (!content) {
        shell_.showNative = false;
        return;
      }
      openSheet(
          kind, str(text::nativeScreens), std::move(content), [this] { shell_.showNative = false; },
          sheetMinWidth, sheetMinHeight);
      if (nativeSheetSize_) {
        sheet(kind)->set_default_size(nativeSheetSize_->first, nativeSheetSize_->second);
      } else {
        int width = window_.get_width();
        int height = window_.get_height();
        if (width <= 0 || height <= 0) window_.get_default_size(width, height);
        sheet(kind)->set_default_size(std::max(sheetMinWidth, width - 2 * nativeSheetInsetX),
                                      std::max(sheetMinHeight, height - 2 * nativeSheetInsetY));
      }
      sheet(kind)->addButton(str(shell_text::backToWorkspace),
                             [this] { shell_.showNative = false; });
      sheet(kind)->present();
      return;
    }
    case SheetKind::scanner:
    case SheetKind::popup:
      return;
  }
  if (auto* open = sheet(kind)) open->present();
}

void WorkspaceShellView::refreshScanner() {
  const auto& request = model_.scanRequest.get();
  if (!request) {
    scanId_.clear();
    closeSheet(SheetKind::scanner);
    return;
  }
  const bool obscured = model_.locked.get() || model_.shielded.get();
  if (auto* open = sheet(SheetKind::scanner); open && scanId_ == request->id) {
    obscure(open->content(), obscured);
    return;
  }
  closeSheet(SheetKind::scanner);
  scanId_ = request->id;
  const std::string id = request->id;
  if (!sheets_.scanner) {
    // No scanner in this build: the page hears that the scan was cancelled.
    shell_.completeScan(id, std::nullopt);
    return;
  }
  auto content = sheets_.scanner(*request, [this, id](std::optional<NativeScanResult> result) {
    shell_.completeScan(id, std::move(result));
  });
  if (!content) {
    shell_.completeScan(id, std::nullopt);
    return;
  }
  // Not closed by the user: the scanner's own buttons end it. Escape is its "Cancelar"
  // (named "document-scan-cancel"), pressed only while it can be.
  auto* cancel = dynamic_cast<Gtk::Button*>(findNamed(*content, "document-scan-cancel"));
  openSheet(SheetKind::scanner, str(text::scannerTitle), std::move(content), nullptr, -1, -1,
            [cancel] {
              if (cancel && cancel->is_sensitive())
                g_signal_emit_by_name(cancel->gobj(), "clicked");
            });
  obscure(sheet(SheetKind::scanner)->content(), obscured);
  sheet(SheetKind::scanner)->present();
}

void WorkspaceShellView::refreshPopup() {
  const auto& popup = model_.popup.get();
  if (!popup) {
    popupShown_.reset();
    popupWidget_ = nullptr;
    closeSheet(SheetKind::popup);
    return;
  }
  const bool obscured = model_.locked.get() || model_.shielded.get();
  if (popupShown_ == popup && sheet(SheetKind::popup)) {
    sheet(SheetKind::popup)->setHeading(model_.popupTitle.get());
    if (popupWidget_) obscure(*popupWidget_, obscured);
    return;
  }
  closeSheet(SheetKind::popup);
  popupShown_ = popup;
  popupWidget_ = webWidget_ ? webWidget_(*popup) : nullptr;
  if (!popupWidget_) return;
  popupWidget_->set_hexpand(true);
  popupWidget_->set_vexpand(true);
  OpenSheet open;
  open.window = std::make_unique<ShellSheet>(
      window_, model_.popupTitle.get(), *popupWidget_, [this] { model_.popup = nullptr; },
      sheetMinWidth, sheetMinHeight);
  open.window->set_default_size(900, 700);
  // Packed from the end: "Cerrar" sits outermost, "Imprimir o PDF" before it.
  open.window->addButton(str(shell_text::close), [this] { model_.popup = nullptr; });
  auto& print = open.window->addButton(str(shell_text::print), [this] {
    if (shell_.commands().printWorkspace) shell_.commands().printWorkspace();
  });
  print.set_sensitive(static_cast<bool>(shell_.commands().printWorkspace));
  sheets_open_[SheetKind::popup] = std::move(open);
  obscure(*popupWidget_, obscured);
  sheet(SheetKind::popup)->present();
}

void WorkspaceShellView::refreshExporter() {
  const auto closeExporter = [this] {
    if (!exporter_) return;
    g_signal_handlers_disconnect_by_data(exporter_->chooser.get(), exporter_.get());
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(exporter_->chooser.get()));
    exporter_.reset();
  };
  if (!model_.showExport.get()) {
    closeExporter();
    return;
  }
  // A download that finished while the dialog was open replaces the export: the dialog opens
  // again with its name, so that it never saves one file's bytes under another's name.
  if (exporter_) {
    if (exporter_->name == model_.exportName.get() && exporter_->data == model_.exportData.get()) {
      return;
    }
    closeExporter();
  }
  exporter_ = std::make_unique<Exporter>();
  exporter_->view = this;
  exporter_->name = model_.exportName.get();
  exporter_->data = model_.exportData.get();
  // The desktop's own title and button texts.
  exporter_->chooser.reset(gtk_file_chooser_native_new(
      nullptr, window_.gobj(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  auto* dialog = GTK_NATIVE_DIALOG(exporter_->chooser.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), exporter_->name.c_str());
  // Saved as the type its extension names, described in the desktop's own words.
  if (const auto type = exportContentType(exporter_->name)) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_mime_type(filter, type->c_str());
    gchar* description = g_content_type_get_description(type->c_str());
    gtk_file_filter_set_name(filter, description);
    g_free(description);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
    g_object_unref(filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(&Exporter::responded), exporter_.get());
  gtk_native_dialog_show(dialog);
}

void WorkspaceShellView::endExport(int response) {
  if (!exporter_) return;
  std::optional<bool> written;
  if (response == GTK_RESPONSE_ACCEPT) {
    written = false;
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(exporter_->chooser.get()));
    const auto& data = exporter_->data;
    if (file && data) {
      written = g_file_replace_contents(file, data->data(), data->size(), nullptr, FALSE,
                                        G_FILE_CREATE_REPLACE_DESTINATION, nullptr, nullptr,
                                        nullptr) == TRUE;
    }
    if (file) g_object_unref(file);
  }
  // Released once its own signal has returned.
  g_signal_handlers_disconnect_by_data(exporter_->chooser.get(), exporter_.get());
  g_idle_add(
      [](gpointer chooser) {
        g_object_unref(chooser);
        return G_SOURCE_REMOVE;
      },
      exporter_->chooser.release());
  exporter_.reset();
  shell_.exportEnded(written);
}

}  // namespace quorvel::workspace
