#include "app/screens/workspace_navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/screen_test_support.h"

namespace quorvel::app {
namespace {

using namespace testing;
using store::WorkspaceSection;

class WorkspaceNavigationTest : public ScreenTest {
 protected:
  WorkspaceNavigationModel& model() {
    if (!model_) {
      model_ = std::make_unique<WorkspaceNavigationModel>(store_, [this] { ++manageCalls_; });
    }
    return *model_;
  }

  std::unique_ptr<WorkspaceNavigationModel> model_;
  int manageCalls_ = 0;
};

TEST_F(WorkspaceNavigationTest, TheSidebarListsEverySectionInOrder) {
  const std::vector<std::tuple<std::string, std::string>> expected = {
      {"Inicio", "square.grid.2x2"},
      {"Expedientes", "folder"},
      {"Clientes", "person.2"},
      {"Contactos", "person.crop.rectangle.stack"},
      {"Tareas", "checklist"},
      {"Plazos", "clock.badge.exclamationmark"},
      {"Agenda", "calendar"},
      {"Documentos", "doc.text"},
      {"Plantillas", "doc.on.doc"},
      {"Sentencias", "building.columns"},
      {"Avisos", "bell"},
      {"IA jurídica", "sparkles"},
      {"Mi cuenta", "person.crop.circle"},
  };
  const auto rows = WorkspaceNavigationModel::sidebarRows();
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].title, std::get<0>(expected[i]));
    EXPECT_EQ(rows[i].symbol, std::get<1>(expected[i]));
    EXPECT_EQ(rows[i].section, store::allWorkspaceSections[i]);
  }
  EXPECT_EQ(WorkspaceNavigationModel::brandTitle, "QUORVEL");
}

TEST_F(WorkspaceNavigationTest, EachSectionRoutesToItsScreen) {
  signIn();
  struct Case {
    WorkspaceSection section;
    DetailScreen screen;
    std::string table;
  };
  const std::vector<Case> cases = {
      {WorkspaceSection::today, DetailScreen::today, ""},
      {WorkspaceSection::matters, DetailScreen::recordList, "matters"},
      {WorkspaceSection::clients, DetailScreen::recordList, "clients"},
      {WorkspaceSection::contacts, DetailScreen::recordList, "firm_contacts"},
      {WorkspaceSection::tasks, DetailScreen::recordList, "tasks"},
      {WorkspaceSection::deadlines, DetailScreen::recordList, "deadlines"},
      {WorkspaceSection::events, DetailScreen::recordList, "events"},
      {WorkspaceSection::documents, DetailScreen::recordList, "documents"},
      {WorkspaceSection::templates, DetailScreen::recordList, "templates"},
      {WorkspaceSection::judgments, DetailScreen::recordList, "jurisprudence"},
      {WorkspaceSection::notifications, DetailScreen::recordList, "notifications"},
      {WorkspaceSection::ai, DetailScreen::legalAI, ""},
      {WorkspaceSection::settings, DetailScreen::account, ""},
  };
  for (const auto& c : cases) {
    model().section = c.section;
    const auto route = model().route();
    EXPECT_EQ(route.screen, c.screen) << store::title(c.section);
    EXPECT_EQ(route.table.value_or(""), c.table);
    if (c.screen == DetailScreen::recordList) {
      EXPECT_EQ(route.title, store::title(c.section));
    }
    EXPECT_EQ(model().detailTitle(), store::title(c.section));
  }
}

TEST_F(WorkspaceNavigationTest, StartsOnTodayWithTheFirmAsTitle) {
  signIn();
  EXPECT_EQ(model().section.get(), WorkspaceSection::today);
  EXPECT_EQ(model().sidebarTitle(), "Despacho Alba");
  EXPECT_EQ(model().detailTitle(), "Inicio");
  EXPECT_EQ(model().detailIdentity(), "0A000000-0000-4000-8000-00000000000A-Inicio");
  EXPECT_EQ(model().manageAccount() ? (model().manageAccount()(), manageCalls_) : 0, 1);
}

TEST_F(WorkspaceNavigationTest, WithoutAMembershipEverySectionShowsNoFirm) {
  store_->signedIn = true;
  EXPECT_EQ(model().sidebarTitle(), "Quorvel");
  EXPECT_TRUE(model().firmMenu().empty());
  for (auto section : store::allWorkspaceSections) {
    model().section = section;
    EXPECT_EQ(model().route().screen, DetailScreen::noFirm);
  }
  EXPECT_EQ(model().detailIdentity(), "none-Mi cuenta");
  EXPECT_EQ(WorkspaceNavigationModel::noFirmTitle, "Sin despacho disponible");
  EXPECT_EQ(WorkspaceNavigationModel::noFirmSymbol, "building.2");
  EXPECT_EQ(WorkspaceNavigationModel::noFirmDescription,
            "Comprueba tu invitación o el estado del despacho en la web.");
}

TEST_F(WorkspaceNavigationTest, DeselectingTheRowEmptiesTheDetail) {
  signIn();
  model().section = std::nullopt;
  EXPECT_EQ(model().route().screen, DetailScreen::empty);
  EXPECT_EQ(model().detailTitle(), "Inicio");
  EXPECT_EQ(model().detailIdentity(), "0A000000-0000-4000-8000-00000000000A-none");
}

TEST_F(WorkspaceNavigationTest, TheFirmMenuSwitchesFirmsThroughTheStore) {
  signIn();
  const auto menu = model().firmMenu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].name, "Despacho Alba");
  EXPECT_EQ(menu[1].name, "Bufete Berro");
  EXPECT_EQ(menu[1].firmId, uuid(kFirmB));
  EXPECT_EQ(WorkspaceNavigationModel::firmMenuTitle, "Cambiar despacho");

  int firmChanges = 0;
  auto watch = store_->selectedFirm.subscribe([&](const auto&) { ++firmChanges; });
  const auto revision = model().revision.get();
  // The firm already selected: nothing changes, the detail keeps its identity.
  const auto identity = model().detailIdentity();
  model().chooseFirm(menu[0].firmId);
  EXPECT_EQ(firmChanges, 0);
  EXPECT_EQ(model().revision.get(), revision);
  EXPECT_EQ(model().detailIdentity(), identity);

  model().chooseFirm(menu[1].firmId);
  EXPECT_EQ(firmChanges, 1);
  EXPECT_EQ(store_->selectedFirm.get(), uuid(kFirmB));
  EXPECT_GT(model().revision.get(), revision);
  EXPECT_EQ(model().sidebarTitle(), "Bufete Berro");
  EXPECT_EQ(model().detailIdentity(), "0B000000-0000-4000-8000-00000000000B-Inicio");
}

TEST_F(WorkspaceNavigationTest, ASelectedFirmOutsideTheMembershipsStillRoutes) {
  signIn();
  store_->selectedFirm = uuid("0c000000-0000-4000-8000-00000000000c");
  EXPECT_EQ(model().sidebarTitle(), "Quorvel");
  EXPECT_EQ(model().route().screen, DetailScreen::today);
}

}  // namespace
}  // namespace quorvel::app
