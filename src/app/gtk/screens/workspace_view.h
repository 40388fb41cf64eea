#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/paned.h>
#include <gtkmm/popover.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/screens/workspace_navigation.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

// The sidebar's list of sections, one Tab stop: Tab enters it on the chosen section and leaves it
// at once, the arrows move among the sections without choosing one, and Return, Space or a click
// chooses (GTK's list chooses each row the keyboard lands on, and Tab walks every row).
class SectionList : public Gtk::ListBox {
 public:
  SectionList();

 private:
  bool move(guint key);
  void leave(bool forward);
};

// The native workspace ("native-workspace"): the sidebar of sections and the detail column.
class WorkspaceView : public platform::AsGroup<Gtk::Paned> {
 public:
  static constexpr int sidebarMinWidth = 230;
  static constexpr int sidebarIdealWidth = 260;
  static constexpr int sidebarMaxWidth = 320;

  WorkspaceView(std::shared_ptr<store::WorkspaceStore> store, std::function<void()> manageAccount,
                ScreenEnvironment environment);
  ~WorkspaceView() override;

  WorkspaceNavigationModel& model() { return *model_; }
  NavigationStack& detail() { return detail_; }

 private:
  void refresh();
  void rebuildDetail();
  void rebuildFirmMenu();
  void fitSidebar();
  std::unique_ptr<Gtk::Widget> makeDetail(const DetailRoute& route);

  std::unique_ptr<WorkspaceNavigationModel> model_;
  ScreenEnvironment environment_;
  Gtk::Box sidebar_;
  Gtk::Label sidebarTitle_;
  SectionList sections_;
  std::vector<Gtk::ListBoxRow*> rows_;
  NavigationStack detail_;
  Gtk::MenuButton firmMenu_;
  Gtk::Popover firmPopover_;
  Gtk::Box firmChoices_;
  std::string identity_;
  bool selecting_ = false;
  IdleRefresh redraw_{[this] { refresh(); }};
  core::Subscription revision_;
};

}  // namespace quorvel::app
