#pragma once

// quorvel-widgets: the desktop's widget host. It shows the widgets the user placed on a board
// (each in its family's size), offers the nine widgets in a gallery, keeps every placed widget's
// timeline, opens a tapped link through the desktop, and answers the application's
// ReloadAllTimelines on the session bus.

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "platform/keychain/keychain.h"
#include "widgets/gtk/widget_renderer.h"
#include "widgets/placed_widgets.h"
#include "widgets/quorvel_widgets.h"
#include "widgets/timeline_runner.h"

namespace quorvel::widgets {

inline constexpr const char* widgetHostBusName = "app.quorvel.Widgets";
inline constexpr const char* widgetHostObjectPath = "/app/quorvel/Widgets";
inline constexpr const char* widgetHostInterface = "app.quorvel.Widgets";

struct WidgetHostEnvironment {
  const core::BuildSettings* settings = nullptr;
  std::shared_ptr<platform::Keychain> keychain;  // read only: the widget connection item
  const core::Clock* clock = nullptr;
  // Where the placed widgets are remembered; the default is
  // $XDG_CONFIG_HOME/quorvel/widgets.json.
  std::filesystem::path stateFile;
  // The application that takes a quorvel: link the desktop has no application for; the default
  // is quorvelApplicationPath().
  std::filesystem::path application;
  // Hands a tapped link on; false when nothing took it, and the host says so. The default is
  // openLinkOnDesktop with `application`.
  std::function<bool(const std::string& url)> openLink;
};

// Hands a link to the desktop's default application for its scheme (for quorvel: links, the
// application), with the display's launch context. A quorvel: link the desktop has no
// application for (a run from the build tree registers none) goes to `application`, the link its
// one argument. False when nothing took the link.
bool openLinkOnDesktop(const std::string& url, const std::filesystem::path& application);

// The application beside this program, found as the application finds this program.
std::filesystem::path quorvelApplicationPath();

// The production environment: the compiled settings, the Secret Service, the system clock.
WidgetHostEnvironment defaultWidgetHostEnvironment();

class WidgetHostApp : public Gtk::Application {
 public:
  static Glib::RefPtr<WidgetHostApp> create(WidgetHostEnvironment environment);
  ~WidgetHostApp() override;

  // Started by the desktop session: stay without a window when no widget is placed.
  void setAutostart(bool autostart) { autostart_ = autostart; }
  // Started by the application after it connected the widgets: show the gallery with the board.
  void setGalleryOnActivate(bool gallery) { galleryOnActivate_ = gallery; }

  // Every placed widget asks its provider again now.
  void reloadAllTimelines();

  struct Placed {
    const WidgetConfiguration* widget = nullptr;
    WidgetFamily family = WidgetFamily::systemSmall;
    std::unique_ptr<TimelineRunner> runner;
    std::unique_ptr<RenderedWidget> rendered;
    Gtk::Box* slot = nullptr;
    std::unique_ptr<Gtk::Popover> menu;  // parented to the slot while it is placed
    int shown = 0;
  };
  const std::vector<std::unique_ptr<Placed>>& placed() const { return placed_; }
  // Places a widget of the bundle (false for an unknown kind) and remembers it.
  bool addWidget(const std::string& kind, WidgetFamily family);
  void removeWidget(std::size_t index);
  // Removes a placed widget as the user asked, keeping the keyboard focus on the board.
  void removePlaced(const Placed* item);

  Gtk::Window* board() { return board_.get(); }
  Gtk::Window* gallery() { return gallery_.get(); }
  void showGallery();

 protected:
  explicit WidgetHostApp(WidgetHostEnvironment environment);
  void on_startup() override;
  void on_activate() override;
  bool dbus_register_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                           const Glib::ustring& objectPath) override;
  void dbus_unregister_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                             const Glib::ustring& objectPath) override;

 private:
  void ensureBoard();
  // Puts the keyboard on the first placed widget, else on "Añadir widgets", when the board has
  // no focus yet.
  void focusBoardStart();
  // Takes a placed widget's parts out of its slot before the slot goes.
  static void detach(Placed& placed);
  void place(const WidgetConfiguration& widget, WidgetFamily family);
  void show(Placed& placed, const WidgetEntry& entry);
  void remember();
  void restore();
  void updateEmptyState();
  void openLink(const std::string& url);
  ViewEnvironment environmentFor(WidgetFamily family) const;

  WidgetHostEnvironment environment_;
  WidgetBundleSources sources_;
  std::unique_ptr<PlacedWidgetsStore> state_;
  bool autostart_ = false;
  bool galleryOnActivate_ = false;
  bool restored_ = false;
  std::vector<std::unique_ptr<Placed>> placed_;
  std::unique_ptr<Gtk::ApplicationWindow> board_;
  Gtk::FlowBox* boardFlow_ = nullptr;
  Gtk::Label* emptyLabel_ = nullptr;
  Gtk::Button* addButton_ = nullptr;
  std::unique_ptr<Gtk::Window> gallery_;
  std::unique_ptr<Gtk::MessageDialog> linkFailure_;
  std::vector<std::unique_ptr<RenderedWidget>> previews_;
  core::RepeatingTimer wallClockCheck_;
  guint registration_ = 0;
};

}  // namespace quorvel::widgets
