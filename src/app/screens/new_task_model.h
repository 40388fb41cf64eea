#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/screens/screen_change.h"
#include "core/task.h"
#include "core/uuid.h"
#include "store/workspace_store.h"

namespace quorvel::app {

// The new-task sheet: a title, an optional day and the matter of the list that opened it.
// Main thread only. A save that ends after the sheet is gone still creates the task but calls
// neither `saved` nor `dismiss`.
//
// A form opened by a sheet (`open`) outlives it: a lock, a sleep or the window going away closes
// the sheet, not the form. It is kept, with its save's failure, until its task is saved or the
// user discards it; reopened for the same firm and matter, the sheet shows it again. Every kept
// form goes when the user signs out.
class NewTaskModel : public std::enable_shared_from_this<NewTaskModel> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static constexpr std::size_t maximumTitleCharacters = 500;

  // `today` is the local day the date picker starts on.
  static std::shared_ptr<NewTaskModel> create(std::shared_ptr<store::WorkspaceStore> store,
                                              std::optional<core::Uuid> matterID,
                                              std::function<void()> saved,
                                              std::function<void()> dismiss,
                                              std::chrono::year_month_day today);
  NewTaskModel(Passkey, std::shared_ptr<store::WorkspaceStore> store,
               std::optional<core::Uuid> matterID, std::function<void()> saved,
               std::function<void()> dismiss, std::chrono::year_month_day today);

  // The form the sheet `owner` shows for the store's selected firm and `matterID`: the one left
  // unfinished there, now with `owner`'s actions, or a new one that is kept from now on.
  static std::shared_ptr<NewTaskModel> open(std::shared_ptr<store::WorkspaceStore> store,
                                            std::optional<core::Uuid> matterID, const void* owner,
                                            std::function<void()> saved,
                                            std::function<void()> dismiss,
                                            std::chrono::year_month_day today);
  // The sheet `owner` went: what the form holds stays; a save that ends later calls neither of
  // its actions.
  void release(const void* owner);

  const std::string& title() const { return title_; }
  bool dated() const { return dated_; }
  std::chrono::year_month_day due() const { return due_; }
  bool busy() const { return busy_; }
  const std::string& error() const { return error_; }
  const std::optional<core::Uuid>& matterID() const { return matterID_; }

  void setTitle(std::string title);
  void setDated(bool dated);
  void setDue(std::chrono::year_month_day day);
  // The day as the date field writes it, "dd/mm/aaaa".
  std::string dueText() const;
  // What is typed in the date field: a valid day ("5/3/2026", "05-03-2026") becomes `due`;
  // anything else keeps `due` and refuses the save of a dated task until a day is typed or picked.
  void setDueText(std::string_view text);
  bool dueValid() const { return dueValid_; }
  // What the date field shows: the day, or what was typed while it is no day.
  std::string dueField() const { return dueValid_ ? dueText() : typedDue_; }

  bool canSave() const;
  bool canCancel() const { return !busy_; }
  // The platform's own ways of closing the sheet (Escape, the window's close button).
  bool allowsInteractiveDismissal() const { return !busy_ && title_.empty(); }

  core::Task<void> saveTask();
  void startSave();
  // "Cancelar" and the platform's own ways of closing: the form is discarded.
  void cancel();

  ScreenChange changed;

 private:
  static core::Task<void> save(std::weak_ptr<NewTaskModel> weak);
  // No longer kept for its firm and matter.
  void discard();

  // Not owned: a kept form must not keep a signed-out store.
  std::weak_ptr<store::WorkspaceStore> store_;
  const void* owner_ = nullptr;
  std::optional<core::Uuid> matterID_;
  std::function<void()> saved_;
  std::function<void()> dismiss_;
  std::string title_;
  bool dated_ = false;
  std::chrono::year_month_day due_;
  bool dueValid_ = true;
  std::string typedDue_;
  bool busy_ = false;
  std::string error_;
};

// The local calendar day of a moment, in the system's time zone.
std::chrono::year_month_day localDay(std::chrono::system_clock::time_point moment);

}  // namespace quorvel::app
