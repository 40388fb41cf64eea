#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/screen_change.h"
#include "core/task.h"
#include "core/uuid.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// A record's display title: its title, else its name, else its number, else "Sin título". Only
// a missing value falls through; an empty one is used as it is.
std::string displayTitle(const store::LegalRecord& row);

// Whether a row matches a list's search text: the display title, number, description and
// e-mail joined by spaces contain `search`, ignoring case and diacritics. An empty search
// matches every row; the search is not trimmed.
bool recordMatches(const store::LegalRecord& row, std::string_view search);

// Colour of a row's icon tile, sRGB components from 0 to 1.
struct TileColor {
  double red, green, blue;
};
TileColor recordTileColor(bool dark);

// The one-row presentation of a record: the icon tile's symbol and the texts under it.
struct RecordRowPresentation {
  std::string symbol;  // a symbol name, mapped to an icon by the view
  std::string title;
  std::optional<std::string> subtitle;     // none when empty
  std::optional<std::string> description;  // none when missing or empty
};
RecordRowPresentation presentRecordRow(const store::LegalRecord& row, std::string symbol);

// The searchable list of one table of the selected firm (optionally of one matter), loaded in
// pages of 200 ordered by id. Main thread only. Loads that finish after the model is gone are
// dropped.
class RecordListModel : public std::enable_shared_from_this<RecordListModel> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static constexpr std::size_t pageSize = 200;

  static std::shared_ptr<RecordListModel> create(std::shared_ptr<store::WorkspaceStore> store,
                                                 std::string table, std::string title,
                                                 std::optional<core::Uuid> matterID);
  RecordListModel(Passkey, std::shared_ptr<store::WorkspaceStore> store, std::string table,
                  std::string title, std::optional<core::Uuid> matterID);

  const std::shared_ptr<store::WorkspaceStore>& store() const { return store_; }
  const std::string& table() const { return table_; }
  const std::string& title() const { return title_; }
  const std::optional<core::Uuid>& matterID() const { return matterID_; }

  const std::vector<store::LegalRecord>& rows() const { return rows_; }
  const std::string& search() const { return search_; }
  const std::string& error() const { return error_; }
  bool loading() const { return loading_; }
  bool hasMore() const { return hasMore_; }
  // Moves whenever the rows or the search change, so that a view redraws its rows only then.
  std::uint64_t rowsRevision() const { return rowsRevision_; }

  void setSearch(std::string text);
  std::vector<store::LegalRecord> filteredRows() const;

  // What the list shows below the rows.
  enum class StateSlot { loading, noMatches, nothing, empty };
  StateSlot stateSlot() const;
  // "N registros cargados · M coincidencias".
  std::string countText() const;
  // The row symbol of this list's table.
  std::string rowSymbol() const;
  // The "Nueva tarea" toolbar button: task lists of a user who may write.
  bool offersNewTask() const;

  // Loads the first page (replacing the rows) or, with `more`, the page after the last loaded
  // row (appending it). Dropped at once while a load runs. Never throws.
  core::Task<void> loadRecords(bool more);
  // Starts loadRecords now as a task of its own.
  void startLoad(bool more);

  ScreenChange changed;

 private:
  static core::Task<void> load(std::weak_ptr<RecordListModel> weak, bool more);

  std::shared_ptr<store::WorkspaceStore> store_;
  std::string table_;
  std::string title_;
  std::optional<core::Uuid> matterID_;
  std::vector<store::LegalRecord> rows_;
  std::string search_;
  std::string error_;
  bool loading_ = false;
  bool hasMore_ = false;
  std::uint64_t rowsRevision_ = 0;
};

}  // namespace quorvel::app
