#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/screen_model.h"
#include "core/async/task_scope.h"
#include "core/observable.h"
#include "core/task.h"
#include "store/records.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// The first page of a table of the selected firm (the store's `records` with no start key and
// no matter); tests put a recording fake in its place.
using FirstPageLoader =
    std::function<core::Task<std::vector<store::LegalRecord>>(std::string table)>;

// A shortcut into another section.
struct TodayShortcut {
  std::string_view title;
  std::string_view symbol;
  store::WorkspaceSection section;
};

// One of the two cards: its texts and at most 8 rows.
struct TodayCard {
  std::string_view title;
  std::string_view subtitle;
  std::string_view symbol;
  std::string_view table;  // of the rows' detail
  std::string_view emptyText;
  std::vector<store::LegalRecord> rows;  // the first 8 of the list
  // Whether a divider follows the row at that position: all but the last shown.
  bool dividerAfter(std::size_t index) const;
};

// The today section: a header naming the current firm, shortcuts into other sections, and the
// firm's pending deadlines and open tasks. Loads run in tasks tied to the model: when it goes
// away a late result is never applied.
class TodayModel : public ScreenModel {
 public:
  // `section` is the workspace navigation's selection, written by the shortcuts; it outlives
  // the model.
  TodayModel(std::shared_ptr<store::WorkspaceStore> store,
             core::Tracked<std::optional<store::WorkspaceSection>>& section,
             FirstPageLoader loader = {});
  ~TodayModel() override;

  core::Tracked<std::vector<store::LegalRecord>> tasks;
  core::Tracked<std::vector<store::LegalRecord>> deadlines;
  core::Tracked<std::string> error;
  core::Tracked<bool> loading{true};

  // Not finished ("DONE" or "CANCELLED" exactly), in loaded order.
  std::vector<store::LegalRecord> openTasks() const;
  // Status "PENDING" exactly, stably ordered by due date as text (none first).
  std::vector<store::LegalRecord> pendingDeadlines() const;
  // The deadlines card, then the tasks card.
  std::vector<TodayCard> cards() const;

  // The name of the current firm, or "Quorvel".
  std::string firmLine() const;

  // Starts a load tied to this model: when the view appears, on refresh and on retry.
  void startLoad();
  core::Task<void> loadToday();

  // The header button and the three tiles.
  void openShortcut(store::WorkspaceSection section);
  static const std::vector<TodayShortcut>& tiles();

  static constexpr std::size_t rowsPerCard = 8;
  static constexpr std::string_view eyebrow = "TU DESPACHO, CONECTADO";
  static constexpr std::string_view eyebrowSymbol = "circle.fill";
  static constexpr std::string_view heading = "Tu día, bajo control.";
  static constexpr std::string_view openMattersTitle = "Abrir mis expedientes";
  static constexpr std::string_view openMattersSymbol = "arrow.up.right";
  static constexpr std::string_view loadingText = "Actualizando tu día…";
  static constexpr std::string_view failureText =
      "No se pudo actualizar el inicio. Comprueba tu conexión.";
  static constexpr std::string_view errorSymbol = "exclamationmark.circle";
  static constexpr std::string_view retryTitle = "Volver a intentar";
  static constexpr std::string_view footnote =
      "El inicio muestra hasta 200 registros por sección. Abre Tareas o Plazos para cargar más.";

 private:
  std::shared_ptr<store::WorkspaceStore> store_;
  core::Tracked<std::optional<store::WorkspaceSection>>& section_;
  FirstPageLoader loader_;
  // Last: its tasks use the model and end with it.
  core::TaskScope loads_;
};

}  // namespace quorvel::app
