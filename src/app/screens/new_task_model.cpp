/*
 * Keeps new-task forms alive across sheets and saves them through the store. A process-wide list
 * holds, for each store, the forms kept for each firm and matter. open reuses or creates one,
 * release detaches a sheet's actions, and discard drops a form from the list; signing out clears
 * that store's forms. Saving runs as a coroutine holding the model only weakly, so the form can
 * disappear during a save.
 */
#include "app/screens/new_task_model.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/text.h"

namespace quorvel::app {

namespace {

constexpr const char* kSaveFailed =
    "No se pudo confirmar el guardado. Actualiza las tareas antes de volver a intentarlo.";

// The forms kept for one store, each for a firm and a matter.
struct KeptForms {
  struct Form {
    std::optional<core::Uuid> firm;
    std::optional<core::Uuid> matter;
    std::shared_ptr<NewTaskModel> model;
  };
  std::weak_ptr<store::WorkspaceStore> store;
  core::Subscription signedIn;
  std::vector<Form> forms;
};

// Main thread only, as the models are.
std::vector<std::unique_ptr<KeptForms>>& keptForms() {
  // Created on first use and kept for the rest of the process.
  static std::vector<std::unique_ptr<KeptForms>> kept;
  return kept;
}

KeptForms& keptFormsOf(const std::shared_ptr<store::WorkspaceStore>& store) {
  auto& all = keptForms();
  // Entries whose store has been destroyed are pruned on each lookup, which also ends their
  // sign-out subscription.
  std::erase_if(all, [](const auto& kept) { return kept->store.expired(); });
  for (auto& kept : all) {
    if (kept->store.lock() == store) return *kept;
  }
  auto kept = std::make_unique<KeptForms>();
  kept->store = store;
  // The next user of this computer finds nothing of what this one typed.
  kept->signedIn = store->signedIn.subscribe([kept = kept.get()](const bool& signedIn) {
    if (!signedIn) kept->forms.clear();
  });
  all.push_back(std::move(kept));
  return *all.back();
}

}  // namespace

std::chrono::year_month_day localDay(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  // tm_year counts years since 1900 and tm_mon months from 0, hence the +1900 and +1; tm_mday is
  // already 1-based.
  localtime_r(&seconds, &local);
  return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

std::shared_ptr<NewTaskModel> NewTaskModel::create(std::shared_ptr<store::WorkspaceStore> store,
                                                   std::optional<core::Uuid> matterID,
                                                   std::function<void()> saved,
                                                   std::function<void()> dismiss,
                                                   std::chrono::year_month_day today) {
  return std::make_shared<NewTaskModel>(Passkey(), std::move(store), matterID, std::move(saved),
                                        std::move(dismiss), today);
}

NewTaskModel::NewTaskModel(Passkey, std::shared_ptr<store::WorkspaceStore> store,
                           std::optional<core::Uuid> matterID, std::function<void()> saved,
                           std::function<void()> dismiss, std::chrono::year_month_day today)
    : store_(std::move(store)),
      matterID_(matterID),
      saved_(std::move(saved)),
      dismiss_(std::move(dismiss)),
      due_(today) {}

std::shared_ptr<NewTaskModel> NewTaskModel::open(std::shared_ptr<store::WorkspaceStore> store,
                                                 std::optional<core::Uuid> matterID,
                                                 const void* owner, std::function<void()> saved,
                                                 std::function<void()> dismiss,
                                                 std::chrono::year_month_day today) {
  auto& kept = keptFormsOf(store);
  const auto firm = store->selectedFirm.get();
  for (auto& form : kept.forms) {
    // A form matches only on both firm and matter, so the same matter under another selected firm
    // gets its own form, and an absent matter matches only another absent one.
    if (form.firm != firm || form.matter != matterID) continue;
    // A reused form takes the new sheet's owner and actions, so a save still running reports to
    // the sheet that now shows it.
    form.model->owner_ = owner;
    form.model->saved_ = std::move(saved);
    form.model->dismiss_ = std::move(dismiss);
    return form.model;
  }
  auto model = create(std::move(store), matterID, std::move(saved), std::move(dismiss), today);
  model->owner_ = owner;
  // Filed under the firm selected now; a later change of firm does not move the form.
  kept.forms.push_back({firm, matterID, model});
  return model;
}

void NewTaskModel::release(const void* owner) {
  // Only the sheet that last opened the form may detach it, so an older sheet closing after a
  // reopen leaves the new sheet's actions in place.
  if (owner_ != owner) return;
  owner_ = nullptr;
  saved_ = nullptr;
  dismiss_ = nullptr;
}

void NewTaskModel::discard() {
  // Held by the caller meanwhile: the last other owner may be the list of kept forms.
  const auto self = shared_from_this();
  for (auto& kept : keptForms()) {
    std::erase_if(kept->forms,
                  [this](const KeptForms::Form& form) { return form.model.get() == this; });
  }
}

void NewTaskModel::setTitle(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  changed.announce();
}

void NewTaskModel::setDated(bool dated) {
  if (dated == dated_) return;
  dated_ = dated;
  changed.announce();
}

void NewTaskModel::setDue(std::chrono::year_month_day day) {
  // An equal day still announces when the field was invalid, because dueValid turns true and the
  // field switches from the typed text back to the day.
  if (day == due_ && dueValid_) return;
  due_ = day;
  dueValid_ = true;
  changed.announce();
}

std::string NewTaskModel::dueText() const {
  // Sixteen bytes hold the ten characters of "dd/mm/yyyy" and the terminator; snprintf truncates
  // instead of overrunning for wider years.
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", unsigned(due_.day()), unsigned(due_.month()),
                int(due_.year()));
  return text;
}

namespace {

// Day, month and four-digit year, separated by "/", "-" or ".".
std::optional<std::chrono::year_month_day> parseTypedDay(std::string_view text) {
  const std::string trimmed = core::trimWhitespace(std::string(text));
  int parts[3] = {0, 0, 0};
  std::size_t digits[3] = {0, 0, 0};
  std::size_t part = 0;
  for (const char c : trimmed) {
    if (c >= '0' && c <= '9') {
      // More than four digits in any part fails at once, which also keeps the running value far
      // from int overflow.
      if (++digits[part] > 4) return std::nullopt;
      parts[part] = parts[part] * 10 + (c - '0');
    } else if ((c == '/' || c == '-' || c == '.') && part < 2 && digits[part] > 0) {
      ++part;
    } else {
      return std::nullopt;
    }
  }
  // Day and month take one or two digits and the year exactly four, so "05/03/26" fails on its
  // two-digit year.
  if (part != 2 || digits[0] > 2 || digits[1] > 2 || digits[2] != 4) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(parts[2]),
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[0]))};
  // ok() rejects days that do not exist, such as 31/4, 29/2 outside a leap year, and any day or
  // month of 0.
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace

void NewTaskModel::setDueText(std::string_view text) {
  // Kept before parsing so that, when the text is no day, the field goes on showing exactly what
  // was typed.
  typedDue_ = std::string(text);
  if (auto day = parseTypedDay(text)) {
    setDue(*day);
    return;
  }
  // Unparsable text announces only when it turns a valid day invalid.
  if (!dueValid_) return;
  dueValid_ = false;
  changed.announce();
}

bool NewTaskModel::canSave() const {
  // The length limit counts characters of the untrimmed title, while emptiness is judged after
  // trimming, so a title made only of spaces cannot be saved.
  return !busy_ && (!dated_ || dueValid_) &&
         core::characterCount(title_) <= maximumTitleCharacters &&
         !core::trimWhitespace(title_).empty();
}

void NewTaskModel::cancel() {
  // Ignored while saving, and after release, when a form with no sheet has no dismiss action.
  if (busy_ || !dismiss_) return;
  discard();
  dismiss_();
}

core::Task<void> NewTaskModel::saveTask() {
  return save(weak_from_this());
}

void NewTaskModel::startSave() {
  if (!canSave()) return;
  core::detach(saveTask());
}

core::Task<void> NewTaskModel::save(std::weak_ptr<NewTaskModel> weak) {
  // The model is locked only around the synchronous steps; after the await it is locked again and
  // the save stops if it is gone.
  auto self = weak.lock();
  if (!self) co_return;
  // The error of an earlier attempt stays until this one ends.
  self->busy_ = true;
  self->changed.announce();
  std::string title = core::trimWhitespace(self->title_);
  std::optional<std::string> dueOn;
  if (self->dated_) dueOn = core::formatCalendarDate(self->due_);
  std::optional<core::Task<void>> request;
  if (auto store = self->store_.lock()) {
    request = store->createTask(std::move(title), std::move(dueOn), self->matterID_);
  }
  // Dropping the strong reference before awaiting lets the sheet or a sign-out destroy the form
  // during the request.
  self.reset();

  // Any exception from the request counts as a failure; its details are not kept.
  bool done = false;
  try {
    // With its store gone the form has nowhere to go: a failure like any other.
    if (request) {
      co_await std::move(*request);
      done = true;
    }
  } catch (...) {
  }
  self = weak.lock();
  if (!self) co_return;
  if (done) {
    // Copies: either call may end this model.
    auto saved = self->saved_;
    auto dismiss = self->dismiss_;
    self->busy_ = false;
    // A saved form is no longer kept, so the next open for this firm and matter starts empty.
    self->discard();
    self.reset();
    if (saved) saved();
    if (dismiss) dismiss();
    // Announces only if something still holds the model after both actions ran.
    if ((self = weak.lock())) self->changed.announce();
  } else {
    // The form stays kept with its text and this message, so reopening the sheet shows the
    // failure.
    self->error_ = kSaveFailed;
    self->busy_ = false;
    self->changed.announce();
  }
}

}  // namespace quorvel::app
