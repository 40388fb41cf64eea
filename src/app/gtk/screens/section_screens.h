#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/screens/workspace_navigation.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

class NavigationStack;

// What a section's screen is built with. `navigation` is the detail column's stack (push a
// record's detail onto it); `workspace.section` is the two-way binding to the sidebar's
// selection. Both outlive the screen.
struct SectionContext {
  std::shared_ptr<store::WorkspaceStore> store;
  NavigationStack& navigation;
  WorkspaceNavigationModel& workspace;
};

// The screens the workspace navigation shows that other parts of the application build. A
// factory left empty shows a placeholder for that screen.
struct SectionScreens {
  // The record list of `table` titled `title`, no matter.
  std::function<std::unique_ptr<Gtk::Widget>(const SectionContext&, std::string table,
                                             std::string title)>
      recordList;
  // The legal AI screen: no matter, no document, initial action "legal_chat".
  std::function<std::unique_ptr<Gtk::Widget>(const SectionContext&)> legalAI;
  // One row presenting a record, with the symbol of its list.
  std::function<std::unique_ptr<Gtk::Widget>(const store::LegalRecord& record,
                                             std::string_view symbol)>
      recordRow;
  // A record's detail screen, pushed onto the column's stack.
  std::function<std::unique_ptr<Gtk::Widget>(std::shared_ptr<store::WorkspaceStore> store,
                                             store::LegalRecord record, std::string table)>
      recordDetail;
};

// The screens as the application ships them (default_section_screens.cpp fills them in).
SectionScreens defaultSectionScreens();

}  // namespace quorvel::app
