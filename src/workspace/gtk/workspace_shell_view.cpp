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

namespace quorvel::workspace {

using namespace shell_view;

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
  // The save dialogs go with their window.
  if (chooserCheck_) g_source_remove(chooserCheck_);
  retiredChoosers_.clear();
  if (retireSource_) g_source_remove(retireSource_);
  if (focusCheck_) g_source_remove(focusCheck_);
  if (afterMenuSource_) g_source_remove(afterMenuSource_);
  if (navigationFocus_) g_source_remove(navigationFocus_);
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
    if (tabKeys_) gtk_widget_remove_controller(GTK_WIDGET(window_.gobj()), tabKeys_);
    Gtk::StyleContext::remove_provider_for_display(window_.get_display(), css_);
  }
}

void WorkspaceShellView::addAction(std::string_view name, std::function<void()> activate) {
  auto action = Gio::SimpleAction::create(str(name));
  action->signal_activate().connect(
      [this, activate = std::move(activate)](const Glib::VariantBase&) {
        // Chosen in the open menu: the menu closes first. A sheet or alert opened while it
        // closes would take the keyboard before the menu gives it back to its button, leaving
        // two controls focused and the last focus event in the main window.
        if (popover_ && popover_->get_visible()) {
          afterMenuCloses(activate);
        } else {
          activate();
        }
      });
  actions_->add_action(action);
}

void WorkspaceShellView::afterMenuCloses(std::function<void()> activate) {
  // Straight to the menu's button: closing, GTK's menu would first put the keyboard on its
  // nameless scroll pane or on another item.
  if (platform::holdsFocus(*popover_)) options_.grab_focus();
  popover_->popdown();
  afterMenu_ = std::move(activate);
  if (afterMenuSource_) return;
  afterMenuSource_ = g_idle_add(
      [](gpointer data) {
        auto* view = static_cast<WorkspaceShellView*>(data);
        view->afterMenuSource_ = 0;
        if (auto activate = std::exchange(view->afterMenu_, nullptr)) activate();
        return G_SOURCE_REMOVE;
      },
      this);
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
      // Rows as tight as a desktop menu's: the whole menu fits a screen 768 pixels high.
      "popover.quorvel-menu button.quorvel-menu-item { padding: 3px 10px; font-weight: normal;"
      " min-height: 0; margin: 0; }\n"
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
  // GTK drops the keyboard of a button that turns disabled, silently: "Atrás" pressed back to
  // the first page gives it to "Adelante", the way back.
  Gtk::Button* disabledWithKeyboard = nullptr;
  for (auto* button : {&back_, &forward_}) {
    if (platform::holdsFocus(*button)) disabledWithKeyboard = button;
  }
  enable(shell_action::back, layers.back && commands.navigateBack);
  enable(shell_action::forward, layers.forward && commands.navigateForward);
  if (disabledWithKeyboard && !disabledWithKeyboard->is_sensitive() && !navigationFocus_) {
    // Once the page's history has changed as a whole (its two flags come one by one).
    navigationFocus_ = g_idle_add(
        [](gpointer data) {
          auto* view = static_cast<WorkspaceShellView*>(data);
          view->navigationFocus_ = 0;
          if (!view->window_.gobj()) return G_SOURCE_REMOVE;
          // Unless the keyboard went somewhere meanwhile.
          if (gtk_root_get_focus(GTK_ROOT(view->window_.gobj()))) return G_SOURCE_REMOVE;
          for (auto* next : {&view->forward_, &view->back_, &view->refresh_}) {
            if (next->is_sensitive() && next->grab_focus()) break;
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }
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

}  // namespace quorvel::workspace
