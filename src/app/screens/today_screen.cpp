/*
 * Builds the today section from two followed lists: the deadlines card keeps pending deadlines
 * sorted by due date, and the tasks card keeps open tasks; each card is cut to rowsPerCard.
 * loadToday fetches the first page of both tables through loader_, which defaults to the store,
 * and writes loading, error and the lists. Each of these fields is followed, so every write
 * redraws the view. The shortcuts do no loading; they only write the navigation's shared
 * selection.
 */
#include "app/screens/today_screen.h"

#include <algorithm>
#include <utility>

#include "core/started_task.h"

namespace quorvel::app {

bool TodayCard::dividerAfter(std::size_t index) const {
  // Compares ids with the last row's id, not positions, so any row sharing that id also gets no
  // divider. index must be below rows.size().
  return !rows.empty() && rows[index].id != rows.back().id;
}

TodayModel::TodayModel(std::shared_ptr<store::WorkspaceStore> store,
                       core::Tracked<std::optional<store::WorkspaceSection>>& section,
                       FirstPageLoader loader)
    : store_(std::move(store)), section_(section), loader_(std::move(loader)) {
  if (!loader_) {
    // With no injected loader, each table is read from the store with no start key and no matter.
    loader_ = [store = store_](std::string table) {
      return store->records(std::move(table), std::nullopt, std::nullopt);
    };
  }
  follow(tasks);
  follow(deadlines);
  follow(error);
  follow(loading);
  follow(store_->memberships);
  follow(store_->selectedFirm);
}

TodayModel::~TodayModel() = default;

std::vector<store::LegalRecord> TodayModel::openTasks() const {
  std::vector<store::LegalRecord> open;
  for (const auto& task : tasks.get()) {
    // A missing status counts as open.
    const std::string status = task.status.value_or("");
    if (status != "DONE" && status != "CANCELLED") open.push_back(task);
  }
  return open;
}

std::vector<store::LegalRecord> TodayModel::pendingDeadlines() const {
  std::vector<store::LegalRecord> pending;
  for (const auto& deadline : deadlines.get()) {
    // A missing status never equals "PENDING", so such deadlines are left out.
    if (deadline.status == "PENDING") pending.push_back(deadline);
  }
  std::stable_sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
    // Missing dates compare as "" and come first. Text order follows date order only for
    // fixed-width dates such as year-month-day.
    return a.dueOn.value_or("") < b.dueOn.value_or("");
  });
  return pending;
}

std::vector<TodayCard> TodayModel::cards() const {
  auto firstRows = [](std::vector<store::LegalRecord> rows) {
    // Cut after filtering and sorting: 12 pending deadlines show the 8 earliest.
    if (rows.size() > rowsPerCard) rows.resize(rowsPerCard);
    return rows;
  };
  return {
      {"Próximos vencimientos",
       "Fechas registradas por el despacho. El cómputo jurídico requiere revisión profesional.",
       "calendar", "deadlines", "No hay plazos pendientes en los registros cargados.",
       firstRows(pendingDeadlines())},
      {"Trabajo pendiente", "Las tareas abiertas de tu despacho.", "checklist", "tasks",
       "No hay tareas pendientes en los registros cargados.", firstRows(openTasks())},
  };
}

std::string TodayModel::firmLine() const {
  auto firm = store_->currentFirm();
  return firm ? firm->name : "Quorvel";
}

void TodayModel::startLoad() {
  loads_.spawn(loadToday());
}

core::Task<void> TodayModel::loadToday() {
  // Set before the requests start, so the view shows loadingText for the whole load.
  loading = true;
  // Both requests are on their way before either is awaited.
  core::StartedTask<std::vector<store::LegalRecord>> taskRows(loader_("tasks"));
  core::StartedTask<std::vector<store::LegalRecord>> deadlineRows(loader_("deadlines"));
  bool failed = false;
  std::vector<store::LegalRecord> loadedTasks;
  std::vector<store::LegalRecord> loadedDeadlines;
  try {
    // A failure in either await skips the writes below, so both lists are applied together or not
    // at all.
    loadedTasks = co_await taskRows;
    loadedDeadlines = co_await deadlineRows;
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // The previous lists stay in place under the error sentence.
    error = std::string(failureText);
  } else {
    tasks = std::move(loadedTasks);
    deadlines = std::move(loadedDeadlines);
    error = "";
  }
  // Cleared on both outcomes.
  loading = false;
}

void TodayModel::openShortcut(store::WorkspaceSection section) {
  section_ = section;
}

const std::vector<TodayShortcut>& TodayModel::tiles() {
  // Built once on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const std::vector<TodayShortcut> shortcuts = {
      {"Tareas", "checklist", store::WorkspaceSection::tasks},
      {"IA jurídica", "sparkles", store::WorkspaceSection::ai},
      {"Sentencias", "building.columns", store::WorkspaceSection::judgments},
  };
  return shortcuts;
}

}  // namespace quorvel::app
