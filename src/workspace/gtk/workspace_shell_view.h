#pragma once

// The window's shell on GTK: the header bar with navigation, reload and the options menu; the
// web layer under the protection and opening panels and the loading bar; the update banner; the
// alerts and sheets as modal windows of the main window; and the file exporter. It draws the
// model's and the shell's state and routes every control to the shell.

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/accessible.h"
#include "workspace/gtk/opening_panel_view.h"
#include "workspace/gtk/protected_workspace_view.h"
#include "workspace/gtk/shell_alert_window.h"
#include "workspace/gtk/shell_sheet_window.h"
#include "workspace/gtk/shell_sheets.h"
#include "workspace/shell/workspace_shell.h"

namespace quorvel::workspace {

// Action names of the options menu and the toolbar, in the window's "shell" group.
namespace shell_action {
inline constexpr std::string_view back = "back";
inline constexpr std::string_view forward = "forward";
inline constexpr std::string_view reload = "reload";
inline constexpr std::string_view scanDocument = "scan-document";
inline constexpr std::string_view scanIdentity = "scan-identity";
inline constexpr std::string_view print = "print";
inline constexpr std::string_view appearance = "appearance";
inline constexpr std::string_view updates = "updates";
inline constexpr std::string_view notifications = "notifications";
inline constexpr std::string_view connectWidgets = "connect-widgets";
inline constexpr std::string_view disconnectWidgets = "disconnect-widgets";
inline constexpr std::string_view lock = "lock";
inline constexpr std::string_view deleteAccount = "delete-account";
inline constexpr std::string_view nativeScreens = "native-screens";
inline constexpr std::string_view forget = "forget";
inline constexpr std::string_view closeWindow = "close-window";
inline constexpr std::string_view quit = "quit";
}  // namespace shell_action

enum class SheetKind { updates, scanner, appearance, native, popup };

class WorkspaceShellView {
 public:
  // The widget that shows a web view of the engine; null when it has none.
  using WebWidget = std::function<Gtk::Widget*(const WebView&)>;

  // Puts the toolbar and the content into `window`. The shell and `window` outlive the view.
  WorkspaceShellView(Gtk::Window& window, WorkspaceShell& shell, ShellSheets sheets,
                     WebWidget webWidget);
  ~WorkspaceShellView();
  WorkspaceShellView(const WorkspaceShellView&) = delete;
  WorkspaceShellView& operator=(const WorkspaceShellView&) = delete;

  ProtectedWorkspaceView& protectedView() { return *protected_; }
  OpeningPanelView* openingPanel() { return opening_.get(); }
  Gtk::ProgressBar& loadingBar() { return loadingBar_; }
  Gtk::HeaderBar& toolbar() { return *toolbar_; }
  Gtk::Button& backButton() { return back_; }
  Gtk::Button& forwardButton() { return forward_; }
  Gtk::Button& refreshButton() { return refresh_; }
  Gtk::MenuButton& optionsButton() { return options_; }
  Gtk::Widget* updateBanner() { return banner_.get(); }
  const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }
  const Glib::RefPtr<Gio::Menu>& menu() const { return menu_; }
  // The options menu's item titled `label` (drawn by the shell with its symbol and shortcut);
  // null when there is none.
  Gtk::Button* menuItem(std::string_view label);
  // Shows the widget item that fits the stored connection (done each time the menu opens).
  void rebuildMenu();

  ShellAlert* messageAlert() { return message_.get(); }
  ShellAlert* dialogAlert() { return dialog_.get(); }
  ShellAlert* forgetAlert() { return forget_.get(); }
  ShellSheet* sheet(SheetKind kind);
  bool exporting() const { return exporter_ != nullptr; }

 private:
  struct Exporter;

  void buildToolbar();
  void passTabsOnOnce();
  void buildActions();
  void buildContent();
  void addAction(std::string_view name, std::function<void()> activate);
  // Runs `activate` once the options menu has closed and given the keyboard back to its button.
  void afterMenuCloses(std::function<void()> activate);
  void enable(std::string_view name, bool enabled);
  Gtk::Button& addMenuButton(std::string_view id, std::string_view label, std::string_view action,
                             std::string_view symbol, const char* accelerator, bool destructive);
  void refreshLayers();
  void refreshMessage();
  void refreshDialog();
  void refreshForget();
  void refreshScanner();
  void refreshPopup();
  void refreshSheet(SheetKind kind, bool shown);
  void refreshExporter();
  // Hides a save dialog the model closed and destroys it once it has read its folder.
  void retireChooser(GtkFileChooserNative* chooser);
  static gboolean destroyRetiredChoosers(gpointer self);
  void openSheet(SheetKind kind, const std::string& title, std::unique_ptr<Gtk::Widget> content,
                 std::function<void()> closed, int minWidth, int minHeight,
                 std::function<void()> escape = nullptr);
  void closeSheet(SheetKind kind);
  // Opens the sheet nearly as large as the window, or at the size the user last gave it.
  void sizeFromWindow(SheetKind kind);
  void endExport(int response);
  // Destroyed on a later turn: a window may go from within its own signal. With
  // KeyboardBack::no the main window comes forward without a control chosen for the keyboard.
  enum class KeyboardBack { yes, no };
  template <typename T>
  void retire(std::unique_ptr<T>& window, KeyboardBack keyboard = KeyboardBack::yes);
  // Keeps where the keyboard is now, to give it back when `over` goes.
  void rememberOpener(Gtk::Window& over);
  // After a window over this one went (with the keyboard or not): the keyboard lands on a shown
  // control of this window again.
  void giveKeyboardBack(platform::FocusReturn& back, bool hadKeyboard);
  void applyStyle();
  void keepFocusInTheWindow();

  Gtk::Window& window_;
  WorkspaceShell& shell_;
  FullWorkspaceModel& model_;
  ShellSheets sheets_;
  WebWidget webWidget_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::optional<bool> styledDark_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  Glib::RefPtr<Gio::Menu> menu_;
  // Menu actions and whether this build offers their feature; each is enabled while the menu is.
  std::vector<std::pair<std::string_view, bool>> menuActions_;
  Gtk::Button* connectItem_ = nullptr;
  Gtk::Button* disconnectItem_ = nullptr;
  // Owned by the window, which keeps its title bar until it goes.
  Gtk::HeaderBar* toolbar_ = nullptr;
  Gtk::Box navigation_;
  Gtk::Button back_;
  Gtk::Button forward_;
  Gtk::Button refresh_;
  Gtk::MenuButton options_;
  std::unique_ptr<Gtk::PopoverMenu> popover_;
  std::vector<std::unique_ptr<Gtk::Button>> menuButtons_;
  platform::GroupOverlay root_;
  std::unique_ptr<ProtectedWorkspaceView> protected_;
  std::unique_ptr<OpeningPanelView> opening_;
  Gtk::ProgressBar loadingBar_;
  std::unique_ptr<Gtk::Widget> banner_;
  std::unique_ptr<ShellAlert> message_;
  std::unique_ptr<ShellAlert> dialog_;
  std::optional<core::Uuid> dialogId_;
  // Where the caret and the selection were in the page's prompt when it went behind the lock or
  // the shield; put back when the same prompt shows again.
  struct PromptCaret {
    core::Uuid id;
    platform::TextCaret caret;
  };
  std::optional<PromptCaret> promptCaret_;
  std::unique_ptr<ShellAlert> forget_;
  struct OpenSheet {
    std::unique_ptr<Gtk::Widget> content;
    std::unique_ptr<ShellSheet> window;
  };
  std::map<SheetKind, OpenSheet> sheets_open_;
  // The last size of the sheets sized from the window ("Vista de consulta", the scanner) in
  // this session.
  std::map<SheetKind, std::pair<int, int>> keptSheetSizes_;
  std::string scanId_;
  std::shared_ptr<WebView> popupShown_;
  Gtk::Widget* popupWidget_ = nullptr;
  std::unique_ptr<Exporter> exporter_;
  // Save dialogs closed while they still read the folder they open in; each goes once it has
  // read it, or at its deadline.
  struct ClosingChooser {
    void operator()(GtkFileChooserNative* chooser) const {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    }
  };
  struct RetiredChooser {
    std::unique_ptr<GtkFileChooserNative, ClosingChooser> chooser;
    gint64 deadline = 0;
  };
  std::vector<RetiredChooser> retiredChoosers_;
  guint chooserCheck_ = 0;
  std::vector<std::unique_ptr<Gtk::Window>> retired_;
  std::map<const Gtk::Window*, platform::FocusReturn> focusReturns_;
  std::vector<std::unique_ptr<Gtk::Widget>> retiredContent_;
  guint retireSource_ = 0;
  guint focusCheck_ = 0;
  guint afterMenuSource_ = 0;
  guint navigationFocus_ = 0;
  std::function<void()> afterMenu_;
  GtkEventController* tabKeys_ = nullptr;  // owned by the window
  std::vector<core::Subscription> observations_;
};

}  // namespace quorvel::workspace
