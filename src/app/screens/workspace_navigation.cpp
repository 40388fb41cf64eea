/*
 * Maps the sidebar's section and the store's selected firm to a detail route, and builds the
 * sidebar, title and firm-menu texts. routeFor depends only on its two arguments. The model reads
 * them from fields it follows, so a change of firm, memberships or section redraws the view.
 */
#include "app/screens/workspace_navigation.h"

#include <utility>

namespace quorvel::app {

DetailRoute routeFor(std::optional<WorkspaceSection> section, bool firmSelected) {
  DetailRoute route;
  route.section = section;
  // No firm wins over any section: even today or settings show noFirm, with the section still
  // recorded.
  if (!firmSelected) {
    route.screen = DetailScreen::noFirm;
    return route;
  }
  // With a firm but no section, only the section is set and the other fields keep their defaults.
  if (!section) return route;
  switch (*section) {
    case WorkspaceSection::today:
      route.screen = DetailScreen::today;
      return route;
    case WorkspaceSection::settings:
      route.screen = DetailScreen::account;
      return route;
    case WorkspaceSection::ai:
      route.screen = DetailScreen::legalAI;
      return route;
    default:
      break;
  }
  // Other sections lead to a record list only when store::table knows a table for them; otherwise
  // the route stays as for no section.
  if (auto table = store::table(*section)) {
    route.screen = DetailScreen::recordList;
    route.table = std::string(*table);
    route.title = std::string(store::title(*section));
  }
  return route;
}

WorkspaceNavigationModel::WorkspaceNavigationModel(std::shared_ptr<store::WorkspaceStore> store,
                                                   std::function<void()> manageAccount)
    : store_(std::move(store)), manageAccount_(std::move(manageAccount)) {
  follow(store_->selectedFirm);
  follow(store_->memberships);
  follow(section);
}

std::vector<SidebarRow> WorkspaceNavigationModel::sidebarRows() {
  std::vector<SidebarRow> rows;
  for (auto section : store::allWorkspaceSections) {
    rows.push_back(
        {section, std::string(store::title(section)), std::string(store::icon(section))});
  }
  return rows;
}

std::string WorkspaceNavigationModel::sidebarTitle() const {
  auto firm = store_->currentFirm();
  return firm ? firm->name : "Quorvel";
}

std::string WorkspaceNavigationModel::detailTitle() const {
  const auto& current = section.get();
  // No selection reads as "Inicio".
  return current ? std::string(store::title(*current)) : "Inicio";
}

DetailRoute WorkspaceNavigationModel::route() const {
  return routeFor(section.get(), store_->selectedFirm.get().has_value());
}

std::string WorkspaceNavigationModel::detailIdentity() const {
  const auto& firm = store_->selectedFirm.get();
  const auto& current = section.get();
  // Changes whenever the firm or the section changes. Each part reads "none" when unset, e.g. the
  // firm's upper() text followed by "-none" before any section is chosen.
  return (firm ? firm->upper() : std::string("none")) + "-" +
         (current ? std::string(store::title(*current)) : std::string("none"));
}

std::vector<FirmChoice> WorkspaceNavigationModel::firmMenu() const {
  std::vector<FirmChoice> choices;
  for (const auto& membership : store_->memberships.get()) {
    // One choice per membership, in the store's order, so two memberships of the same firm give
    // two entries.
    choices.push_back({membership.id, membership.firmId, membership.firms.name});
  }
  return choices;
}

void WorkspaceNavigationModel::chooseFirm(const core::Uuid& firmId) {
  // Only writes the store's selection; this model redraws through its subscription to
  // selectedFirm.
  store_->selectedFirm = firmId;
}

}  // namespace quorvel::app
