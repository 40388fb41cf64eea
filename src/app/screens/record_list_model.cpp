/*
 * Implements the record list's free helpers and its model: rows are matched against one joined
 * search text, turned into one-row summaries, and loaded page by page from the store. Both
 * setSearch and load move rowsRevision_ and announce a change. filteredRows, stateSlot and
 * countText are recomputed from rows_ and search_ on each call. A load holds the model only weakly
 * while it waits on the store, so a list dropped in the meantime receives nothing, and the
 * loading_ flag turns a second load that overlaps it into a no-op.
 */
#include "app/screens/record_list_model.h"

#include <utility>

#include "core/text.h"

namespace quorvel::app {

namespace {

constexpr const char* kLoadFailed =
    "No se pudieron cargar los registros. Comprueba la conexión y tus permisos.";

}  // namespace

std::string displayTitle(const store::LegalRecord& row) {
  if (row.title) return *row.title;
  if (row.name) return *row.name;
  if (row.number) return *row.number;
  return "Sin título";
}

bool recordMatches(const store::LegalRecord& row, std::string_view search) {
  if (search.empty()) return true;
  // Missing fields add nothing, but their separators still appear: a row with only a title
  // "Pleito" gives "Pleito" followed by three spaces.
  std::string text = displayTitle(row);
  text += ' ';
  text += row.number.value_or("");
  text += ' ';
  text += row.description.value_or("");
  text += ' ';
  text += row.email.value_or("");
  return core::containsIgnoringCaseAndDiacritics(text, search);
}

TileColor recordTileColor(bool dark) {
  return dark ? TileColor{0.88, 0.76, 0.52} : TileColor{0.12, 0.29, 0.43};
}

RecordRowPresentation presentRecordRow(const store::LegalRecord& row, std::string symbol) {
  RecordRowPresentation shown;
  shown.symbol = std::move(symbol);
  shown.title = displayTitle(row);
  // An empty subtitle leaves shown.subtitle unset instead of holding an empty string.
  if (auto subtitle = row.subtitle(); !subtitle.empty()) shown.subtitle = std::move(subtitle);
  if (row.description && !row.description->empty()) shown.description = *row.description;
  return shown;
}

std::shared_ptr<RecordListModel> RecordListModel::create(
    std::shared_ptr<store::WorkspaceStore> store, std::string table, std::string title,
    std::optional<core::Uuid> matterID) {
  return std::make_shared<RecordListModel>(Passkey(), std::move(store), std::move(table),
                                           std::move(title), matterID);
}

RecordListModel::RecordListModel(Passkey, std::shared_ptr<store::WorkspaceStore> store,
                                 std::string table, std::string title,
                                 std::optional<core::Uuid> matterID)
    : store_(std::move(store)),
      table_(std::move(table)),
      title_(std::move(title)),
      matterID_(matterID) {}

void RecordListModel::setSearch(std::string text) {
  // Setting the same text again returns early, so neither the revision nor the view moves.
  if (text == search_) return;
  search_ = std::move(text);
  ++rowsRevision_;
  changed.announce();
}

// Copies each matching row on every call, so stateSlot and countText each run the full filter
// again.
std::vector<store::LegalRecord> RecordListModel::filteredRows() const {
  std::vector<store::LegalRecord> matching;
  for (const auto& row : rows_) {
    if (recordMatches(row, search_)) matching.push_back(row);
  }
  return matching;
}

RecordListModel::StateSlot RecordListModel::stateSlot() const {
  if (loading_) return StateSlot::loading;
  // With rows loaded or a search typed, the slot depends on the filter. Nothing passing gives
  // noMatches, otherwise nothing; for example, 0 rows with search "x" gives noMatches.
  if (!rows_.empty() || !search_.empty())
    return filteredRows().empty() ? StateSlot::noMatches : StateSlot::nothing;
  return StateSlot::empty;
}

std::string RecordListModel::countText() const {
  // For example, 200 loaded rows of which 3 match give "200 registros cargados · 3 coincidencias".
  return std::to_string(rows_.size()) + " registros cargados · " +
         std::to_string(filteredRows().size()) + " coincidencias";
}

std::string RecordListModel::rowSymbol() const {
  // Only "matters" gets the folder symbol; any other table name gets doc.text.
  return table_ == "matters" ? "folder" : "doc.text";
}

bool RecordListModel::offersNewTask() const {
  return table_ == "tasks" && store_->canWrite();
}

core::Task<void> RecordListModel::loadRecords(bool more) {
  return load(weak_from_this(), more);
}

void RecordListModel::startLoad(bool more) {
  // The caller does not wait; no exception reaches it because load catches the store's failure.
  core::detach(loadRecords(more));
}

core::Task<void> RecordListModel::load(std::weak_ptr<RecordListModel> weak, bool more) {
  auto self = weak.lock();
  // This check and the flag set next are what make an overlapping call return at once without
  // touching state.
  if (!self || self->loading_) co_return;
  self->loading_ = true;
  self->changed.announce();

  std::optional<core::Uuid> after;
  // The page key is the id of the last row held, so a `more` request on an empty list asks for the
  // first page.
  if (more && !self->rows_.empty()) after = self->rows_.back().id;
  auto store = self->store_;
  auto request = store->records(self->table_, after, self->matterID_);
  // Not kept alive by the wait: a list that went away applies nothing.
  self.reset();

  std::optional<std::vector<store::LegalRecord>> page;
  // Any exception leaves page empty and becomes the error sentence below instead of escaping the
  // task.
  try {
    page = co_await std::move(request);
  } catch (...) {
  }
  self = weak.lock();
  if (!self) co_return;
  if (page) {
    // A page of exactly pageSize rows means more may follow. For example, 200 rows set hasMore_ to
    // true and 137 set it to false.
    self->hasMore_ = page->size() == pageSize;
    if (more) {
      self->rows_.insert(self->rows_.end(), std::make_move_iterator(page->begin()),
                         std::make_move_iterator(page->end()));
    } else {
      self->rows_ = std::move(*page);
    }
    // Only a successful page moves the revision; a failure keeps the rows as they were and sets
    // only error_.
    ++self->rowsRevision_;
    self->error_.clear();
  } else {
    self->error_ = kLoadFailed;
  }
  // Cleared on both outcomes, so the next load is accepted.
  self->loading_ = false;
  self->changed.announce();
}

}  // namespace quorvel::app
