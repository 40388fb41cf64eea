#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/screen_model.h"
#include "core/observable.h"
#include "core/uuid.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

using store::WorkspaceSection;

// The screen the detail column shows.
enum class DetailScreen {
  noFirm,      // "Sin despacho disponible"
  today,       // the today view, with a binding to the section
  account,     // the account view, with manageAccount
  legalAI,     // the legal AI screen: no matter, no document, action "legal_chat"
  recordList,  // the record list of `table`, titled with the section's title, no matter
  empty,       // nothing (no section selected)
};

struct DetailRoute {
  DetailScreen screen = DetailScreen::empty;
  std::optional<WorkspaceSection> section;
  std::optional<std::string> table;  // for recordList
  std::string title;                 // the section's title, for recordList

  friend bool operator==(const DetailRoute&, const DetailRoute&) = default;
};

// Where each section leads for a selected firm.
DetailRoute routeFor(std::optional<WorkspaceSection> section, bool firmSelected);

// A row of the sidebar.
struct SidebarRow {
  WorkspaceSection section;
  std::string title;
  std::string symbol;
};

// A button of the "Cambiar despacho" menu.
struct FirmChoice {
  core::Uuid membershipId;
  core::Uuid firmId;
  std::string name;
};

// The native workspace: the sidebar of sections under the brand header, and the detail column
// that shows the selected section's screen for the selected firm. It keeps only the selected
// section; everything else is read from the store.
class WorkspaceNavigationModel : public ScreenModel {
 public:
  WorkspaceNavigationModel(std::shared_ptr<store::WorkspaceStore> store,
                           std::function<void()> manageAccount);

  const std::shared_ptr<store::WorkspaceStore>& store() const { return store_; }
  const std::function<void()>& manageAccount() const { return manageAccount_; }

  // The sidebar's selection, today at first; none when the user deselects the row. Screens
  // switch sections only by writing it.
  core::Tracked<std::optional<WorkspaceSection>> section{WorkspaceSection::today};

  static std::vector<SidebarRow> sidebarRows();
  static constexpr std::string_view brandTitle = "QUORVEL";

  // The current firm's name, or "Quorvel".
  std::string sidebarTitle() const;
  // The section's title, or "Inicio" when none is selected.
  std::string detailTitle() const;
  DetailRoute route() const;
  // "<firm UUID upper case or none>-<section title or none>": whenever it changes, the detail
  // is built anew.
  std::string detailIdentity() const;

  static constexpr std::string_view firmMenuTitle = "Cambiar despacho";
  static constexpr std::string_view firmMenuSymbol = "building.2";
  std::vector<FirmChoice> firmMenu() const;
  // Writes the firm through the store's setter (no change, no notification).
  void chooseFirm(const core::Uuid& firmId);

  static constexpr std::string_view noFirmTitle = "Sin despacho disponible";
  static constexpr std::string_view noFirmSymbol = "building.2";
  static constexpr std::string_view noFirmDescription =
      "Comprueba tu invitación o el estado del despacho en la web.";

 private:
  std::shared_ptr<store::WorkspaceStore> store_;
  std::function<void()> manageAccount_;
};

}  // namespace quorvel::app
