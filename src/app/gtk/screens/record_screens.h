#pragma once

#include <gtkmm/button.h>
#include <gtkmm/widget.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/gtk/screens/section_screens.h"
#include "core/uuid.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

class NavigationStack;

// The record list of `table` ("record-list"); its rows open their detail on `navigation`.
std::unique_ptr<Gtk::Widget> makeRecordList(std::shared_ptr<store::WorkspaceStore> store,
                                            std::string table, std::string title,
                                            std::optional<core::Uuid> matterID);
// One record's detail ("record-detail").
std::unique_ptr<Gtk::Widget> makeRecordDetail(std::shared_ptr<store::WorkspaceStore> store,
                                              store::LegalRecord row, std::string table);
// One row presenting a record ("record-row").
std::unique_ptr<Gtk::Widget> makeRecordRow(const store::LegalRecord& row, std::string_view symbol);
// The legal AI screen ("legal-ai").
std::unique_ptr<Gtk::Widget> makeLegalAiView(std::shared_ptr<store::WorkspaceStore> store,
                                             std::optional<core::Uuid> matterID,
                                             std::optional<core::Uuid> documentID,
                                             std::string initialAction);

// Fills the record screens' and the legal AI screen's factories.
void addRecordScreens(SectionScreens& screens);

// Shared by the record screens' views.
namespace record_views {
// The icon name of a symbol, with the few symbols these screens add to the common table.
std::string iconName(std::string_view symbol);
Gtk::Widget* symbolImage(std::string_view symbol, int pixelSize = 16);
// The navigation stack a widget sits in, if any.
NavigationStack* navigationOf(Gtk::Widget& widget);
// A button with a symbol and a text.
Gtk::Button* labelledButton(std::string_view text, std::string_view symbol);
}  // namespace record_views

}  // namespace quorvel::app
