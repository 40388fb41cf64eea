// The record list, record detail and new task form against the stand-in's demo firm: paging,
// search, empty and failure states, each table's actions, the form's validation and dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/screens/new_task_model.h"
#include "app/screens/record_detail_model.h"
#include "app/screens/record_list_model.h"
#include "core/json.h"
#include "store/standin_store_fixture.h"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
namespace demo = standin::demo;

// The list's only failure sentence, used both for a failed page and for a table the store does not
// list.
constexpr const char* kLoadFailed =
    "No se pudieron cargar los registros. Comprueba la conexión y tus permisos.";

// Each test starts signed in as the demo user, in the firm where that user can write.
class RecordScreensTest : public store::testing::StandinStoreTest {
 protected:
  void SetUp() override {
    StandinStoreTest::SetUp();
    signInDemo();
  }

  // Every list is titled "Lista"; a matter limits the rows to that matter's rows.
  std::shared_ptr<RecordListModel> list(std::string table,
                                        std::optional<core::Uuid> matter = std::nullopt) {
    return RecordListModel::create(store_, std::move(table), "Lista", matter);
  }

  // Every row of a table, through a list walked to its end.
  std::vector<store::LegalRecord> everything(const std::string& table) {
    // Rows accumulate in the one model across pages, so rows() at the end holds all of them.
    auto model = list(table);
    run(model->loadRecords(false));
    while (model->hasMore()) run(model->loadRecords(true));
    return model->rows();
  }

  // Reads the whole table again on each call, so it sees writes made since the last call.
  std::optional<store::LegalRecord> find(const std::string& table, const core::Uuid& id) {
    for (auto& row : everything(table))
      if (row.id == id) return row;
    return std::nullopt;
  }

  // The demo user is a viewer in this firm, which removes the writing actions.
  void selectOrtega() { store_->selectedFirm = firm(demo::firmOrtega); }
};

// The demo firm has 230 tasks. The first page is full at 200, so hasMore stays true. The second
// page brings 30, fewer than a full page, which ends the paging.
TEST_F(RecordScreensTest, TasksLoadInPagesUntilAShortPage) {
  auto model = list("tasks");
  // Before any load, the list shows its empty state.
  EXPECT_EQ(model->stateSlot(), RecordListModel::StateSlot::empty);
  model->startLoad(false);
  EXPECT_TRUE(model->loading());
  EXPECT_EQ(model->stateSlot(), RecordListModel::StateSlot::loading);
  executor_->runUntil([&] { return !model->loading(); });
  ASSERT_EQ(model->rows().size(), 200u);
  EXPECT_TRUE(model->hasMore());
  EXPECT_EQ(model->countText(), "200 registros cargados · 200 coincidencias");

  // "Cargar más" pressed twice at once loads one page.
  model->startLoad(true);
  // Dropped because the first press is still loading, so the two presses make one request: two
  // task requests in all.
  model->startLoad(true);
  executor_->runUntil([&] { return !model->loading(); });
  executor_->runUntilIdle();
  ASSERT_EQ(model->rows().size(), 230u);
  EXPECT_FALSE(model->hasMore());
  EXPECT_EQ(requestsTo("/rest/v1/tasks").size(), 2u);
  // The appended page keeps the rows in ascending id order.
  EXPECT_TRUE(std::is_sorted(model->rows().begin(), model->rows().end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));

  // Showing the list again loads the first page afresh.
  run(model->loadRecords(false));
  // A fresh load replaces the rows with the first page instead of appending to them.
  EXPECT_EQ(model->rows().size(), 200u);
  EXPECT_TRUE(model->hasMore());
}

TEST_F(RecordScreensTest, FailureKeepsRowsAndTheMoreButton) {
  auto model = list("tasks");
  run(model->loadRecords(false));
  ASSERT_TRUE(model->hasMore());
  store_->locked = true;
  // The locked store fails the next page. The rows and the more button stay, and loading ends.
  run(model->loadRecords(true));
  EXPECT_EQ(model->error(), kLoadFailed);
  EXPECT_EQ(model->rows().size(), 200u);
  EXPECT_TRUE(model->hasMore());
  EXPECT_FALSE(model->loading());
  // The next success clears it.
  store_->locked = false;
  // The retry appends the 30 missing rows and clears the error.
  run(model->loadRecords(true));
  EXPECT_EQ(model->error(), "");
  EXPECT_EQ(model->rows().size(), 230u);

  // A table the store does not list fails the same way, never with the store's own text.
  auto other = list("users");
  // The store's own failure text for an unlisted table is replaced by kLoadFailed, and the list
  // stays in its empty state.
  run(other->loadRecords(false));
  EXPECT_EQ(other->error(), kLoadFailed);
  EXPECT_EQ(other->stateSlot(), RecordListModel::StateSlot::empty);
}

// Search filters only the rows already loaded and sends no request.
TEST_F(RecordScreensTest, SearchFiltersLoadedRowsOnly) {
  auto model = list("clients");
  run(model->loadRecords(false));
  ASSERT_FALSE(model->rows().empty());
  const auto loaded = model->rows().size();
  const auto requestsBefore = requests().size();

  const auto withEmail = std::find_if(model->rows().begin(), model->rows().end(),
                                      [](const auto& row) { return row.email.has_value(); });
  ASSERT_NE(withEmail, model->rows().end());
  // The part of an address before '@' is used as the search text.
  model->setSearch(withEmail->email->substr(0, withEmail->email->find('@')));
  EXPECT_GE(model->filteredRows().size(), 1u);

  model->setSearch("zzzz sin resultado");
  EXPECT_TRUE(model->filteredRows().empty());
  EXPECT_EQ(model->stateSlot(), RecordListModel::StateSlot::noMatches);
  // The count text keeps the loaded count and shows zero matches.
  EXPECT_EQ(model->countText(), std::to_string(loaded) + " registros cargados · 0 coincidencias");
  EXPECT_EQ(requests().size(), requestsBefore);

  // With no rows, a search shows the no-match text rather than the empty view.
  auto empty = list("tasks", core::Uuid::random());
  // A random matter has no tasks, which gives an empty list.
  run(empty->loadRecords(false));
  EXPECT_TRUE(empty->rows().empty());
  EXPECT_EQ(empty->stateSlot(), RecordListModel::StateSlot::empty);
  // Any search on an empty list switches the state to noMatches rather than empty.
  empty->setSearch(" ");
  EXPECT_EQ(empty->stateSlot(), RecordListModel::StateSlot::noMatches);
}

// displayTitle prefers the title, then the name, then the number, then the fixed fallback. An
// empty title still wins over the name, because it is present.
TEST(RecordRows, TitlesSearchAndTiles) {
  store::LegalRecord row;
  EXPECT_EQ(displayTitle(row), "Sin título");
  row.number = "EXP-7";
  EXPECT_EQ(displayTitle(row), "EXP-7");
  row.name = "María Núñez";
  EXPECT_EQ(displayTitle(row), "María Núñez");
  row.title = "";
  EXPECT_EQ(displayTitle(row), "");
  // Without a title, the name shows again; the email added next feeds the search cases.
  row.title.reset();
  row.email = "mnunez@despacho.test";

  struct Case {
    const char* search;
    bool matches;
  };
  // Search looks at the name, number and email. It ignores case and accents, as the plain maria
  // and upper-case NUNEZ cases show.
  const Case cases[] = {{"", true},         {"maria", true}, {"NUNEZ", true}, {"exp-7", true},
                        {"despacho", true}, {" ", true},     {"   ", false},  {"Pérez", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(recordMatches(row, c.search), c.matches);
  }

  // The row's subtitle is its number. A missing or an empty description both give none.
  auto shown = presentRecordRow(row, "doc.text");
  EXPECT_EQ(shown.title, "María Núñez");
  EXPECT_EQ(shown.subtitle, "EXP-7");
  EXPECT_FALSE(shown.description);
  row.description = "";
  EXPECT_FALSE(presentRecordRow(row, "doc.text").description);

  // Fixed colour components of the tile for the dark and light themes.
  const auto dark = recordTileColor(true);
  const auto light = recordTileColor(false);
  EXPECT_DOUBLE_EQ(dark.red, 0.88);
  EXPECT_DOUBLE_EQ(dark.blue, 0.52);
  EXPECT_DOUBLE_EQ(light.green, 0.29);
}

// Only the tasks table offers a new task, and only to a user who can write there. Row symbols
// follow the table.
TEST_F(RecordScreensTest, NewTaskButtonOnlyInTaskListsOfWriters) {
  EXPECT_TRUE(list("tasks")->offersNewTask());
  EXPECT_FALSE(list("deadlines")->offersNewTask());
  EXPECT_FALSE(list("documents", core::Uuid::random())->offersNewTask());
  EXPECT_EQ(list("matters")->rowSymbol(), "folder");
  EXPECT_EQ(list("tasks")->rowSymbol(), "doc.text");
  selectOrtega();  // the demo user is a viewer there
  EXPECT_FALSE(list("tasks")->offersNewTask());
}

// A list dropped while its first page loads announces nothing afterwards.
TEST_F(RecordScreensTest, ListGoneBeforeItsPageArrivesAppliesNothing) {
  auto model = list("tasks");
  bool announced = false;
  auto subscription = model->changed.subscribe([&] { announced = true; });
  model->startLoad(false);
  // Clears whatever startLoad announced itself, so only a late change would set the flag.
  announced = false;
  std::weak_ptr<RecordListModel> weak = model;
  model.reset();
  EXPECT_TRUE(weak.expired());
  // A use count of 1 means only the fixture holds the store again, so the in-flight load has
  // ended.
  EXPECT_TRUE(executor_->runUntil([&] { return store_.use_count() == 1; }));
  EXPECT_EQ(requestsTo("/rest/v1/tasks").size(), 1u);
  EXPECT_FALSE(announced);
}

TEST_F(RecordScreensTest, TaskToggleConfirmsAndWritesFromTheConfirmedStatus) {
  auto rows = everything("tasks");
  auto todo = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.status == "TODO"; });
  ASSERT_NE(todo, rows.end());
  auto detail = RecordDetailModel::create(store_, *todo, "tasks");
  EXPECT_EQ(detail->navigationTitle(), "Detalle");
  ASSERT_TRUE(detail->showsTaskSection());
  EXPECT_EQ(detail->taskButtonLabel(), "Marcar completada");
  EXPECT_FALSE(detail->taskConfirmation());

  // The same work without waiting: busy is true until the write is confirmed.
  detail->startToggleTaskStatus();
  EXPECT_TRUE(detail->busy());
  executor_->runUntil([&] { return !detail->busy(); });
  EXPECT_EQ(detail->taskButtonLabel(), "Volver a pendiente");
  EXPECT_EQ(detail->taskConfirmation(), "Tarea completada y guardada");
  EXPECT_EQ(find("tasks", todo->id)->status, "DONE");
  // The page's row is left as it was.
  EXPECT_EQ(detail->row().status, "TODO");

  run(detail->toggleTaskStatus());
  EXPECT_EQ(detail->taskButtonLabel(), "Marcar completada");
  EXPECT_EQ(detail->taskConfirmation(), "Tarea pendiente y guardada");
  EXPECT_EQ(find("tasks", todo->id)->status, "TODO");

  // In progress or without status: completed, then reopened as "TODO".
  auto other = *todo;
  // The row is copied with another status; the write still targets the same task id.
  other.status = "IN_PROGRESS";
  auto progress = RecordDetailModel::create(store_, other, "tasks");
  EXPECT_EQ(progress->taskButtonLabel(), "Marcar completada");
  run(progress->toggleTaskStatus());
  run(progress->toggleTaskStatus());
  EXPECT_EQ(find("tasks", todo->id)->status, "TODO");
}

TEST_F(RecordScreensTest, TaskFailuresShowOneSentenceAndReadersSeeNoTaskSection) {
  auto rows = everything("tasks");
  ASSERT_FALSE(rows.empty());
  auto detail = RecordDetailModel::create(store_, rows.front(), "tasks");
  store_->locked = true;
  run(detail->toggleTaskStatus());
  // A failed toggle shows one sentence, clears busy and records no new status.
  EXPECT_EQ(detail->error(), "No se pudo confirmar el cambio. Actualiza antes de reintentarlo.");
  EXPECT_FALSE(detail->busy());
  EXPECT_FALSE(detail->newStatus());
  store_->locked = false;

  // In the viewer firm, a task detail has no task section.
  selectOrtega();
  EXPECT_FALSE(RecordDetailModel::create(store_, rows.front(), "tasks")->showsTaskSection());
}

TEST_F(RecordScreensTest, NotificationIsMarkedReadOnce) {
  auto rows = everything("notifications");
  // Picks one unread and one read notification from the demo rows.
  auto unread = std::find_if(rows.begin(), rows.end(), [](auto& r) { return !r.readAt; });
  auto read = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.readAt.has_value(); });
  ASSERT_NE(unread, rows.end());
  ASSERT_NE(read, rows.end());
  // An already-read notification shows no section.
  EXPECT_FALSE(
      RecordDetailModel::create(store_, *read, "notifications")->showsNotificationSection());

  auto detail = RecordDetailModel::create(store_, *unread, "notifications");
  ASSERT_TRUE(detail->showsNotificationSection());
  EXPECT_TRUE(detail->readButtonEnabled());
  // An earlier failure stays next to a later confirmation.
  store_->locked = true;
  // The first mark fails because the store is locked.
  run(detail->markAsRead());
  EXPECT_EQ(detail->error(), "No se pudo guardar el estado de lectura.");
  store_->locked = false;
  run(detail->markAsRead());
  EXPECT_EQ(detail->readConfirmation(), "Aviso marcado como leído");
  EXPECT_FALSE(detail->readButtonEnabled());
  EXPECT_TRUE(detail->showsNotificationSection());
  // The success does not clear the earlier error, which stays beside the confirmation.
  EXPECT_EQ(detail->error(), "No se pudo guardar el estado de lectura.");
  EXPECT_TRUE(find("notifications", unread->id)->readAt.has_value());
}

// The proposed name adds the type's extension unless the title already ends with it, ignoring
// case. The data type adds none, and a slash becomes a dash.
TEST(RecordExport, TheProposedNameIsTheTitleWithTheExtensionOfItsType) {
  struct Case {
    const char* title;
    DocumentType type;
    const char* name;
  };
  const Case cases[] = {
      {"Demanda de desahucio", DocumentType::pdf, "Demanda de desahucio.pdf"},
      {"Notas de la vista", DocumentType::plainText, "Notas de la vista.txt"},
      {"Contrato de arras", DocumentType::data, "Contrato de arras"},
      {"Escrito.PDF", DocumentType::pdf, "Escrito.PDF"},
      {"Escrito.pdf", DocumentType::plainText, "Escrito.pdf.txt"},
      {"Sin título", DocumentType::pdf, "Sin título.pdf"},
      {"Recurso 12/2024", DocumentType::pdf, "Recurso 12-2024.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(exportFileName(c.title, c.type), c.name);
  }
}

// The MIME type picks the document type: parameters after a semicolon and letter case are ignored,
// and an unknown type gives data with no extension.
TEST_F(RecordScreensTest, DocumentExportCarriesTheBytesAndTheirType) {
  auto rows = everything("documents");
  ASSERT_FALSE(rows.empty());
  const auto& document = rows.front();
  struct Case {
    const char* mimeType;
    DocumentType type;
    const char* extension;  // of the proposed file name
  };
  const Case cases[] = {{"application/pdf", DocumentType::pdf, ".pdf"},
                        {"application/x-desconocido", DocumentType::data, ""},
                        {"text/plain", DocumentType::plainText, ".txt"},
                        {"text/plain; charset=utf-8", DocumentType::plainText, ".txt"},
                        {"Application/PDF", DocumentType::pdf, ".pdf"}};
  // Each case raises the version, so the version just added is the latest one the export reads.
  std::int64_t version = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mimeType);
    standin::StoredVersion stored;
    stored.firmId = std::string(demo::firmMartin);
    stored.documentId = document.id.lower();
    stored.version = ++version;
    stored.storagePath = stored.firmId + "/" + stored.documentId + "/v" + std::to_string(version);
    stored.mimeType = c.mimeType;
    stored.bytes = "contenido " + std::to_string(version);
    server_->addDocumentVersion(stored);

    auto detail = RecordDetailModel::create(store_, document, "documents");
    ASSERT_TRUE(detail->showsExportButton());
    run(detail->exportLatestVersion());
    ASSERT_TRUE(detail->loadedDocument());
    EXPECT_EQ(detail->loadedDocument()->data, stored.bytes);
    EXPECT_EQ(detail->documentType(), c.type);
    EXPECT_TRUE(detail->exportShown());
    EXPECT_EQ(detail->title(), displayTitle(document));
    EXPECT_EQ(detail->exportFileName(), displayTitle(document) + c.extension);
    // false leaves no error, and true sets the failure sentence.
    detail->exportFinished(false);
    EXPECT_EQ(detail->error(), "");
    detail->exportFinished(true);
    EXPECT_EQ(detail->error(), "No se completó la exportación.");
  }

  // The store's own sentence is shown for a failed download.
  auto missing = document;
  // A random id has no stored version. The download fails with the store's sentence and no export
  // is shown.
  missing.id = core::Uuid::random();
  auto detail = RecordDetailModel::create(store_, missing, "documents");
  run(detail->exportLatestVersion());
  EXPECT_EQ(detail->error(), "El documento no está disponible o supera 5 MB.");
  EXPECT_FALSE(detail->exportShown());
}

// The sections and the navigation title depend only on the table. No row here is a task, so no
// task section appears.
TEST_F(RecordScreensTest, SectionsFollowTheTable) {
  store::LegalRecord row;
  row.id = core::Uuid::random();
  struct Case {
    const char* table;
    bool matter, judgment, documents;
    const char* title;
  };
  const Case cases[] = {{"matters", true, false, false, "Detalle"},
                        {"jurisprudence", false, true, false, "Sentencia"},
                        {"documents", false, false, true, "Detalle"},
                        {"clients", false, false, false, "Detalle"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto detail = RecordDetailModel::create(store_, row, c.table);
    EXPECT_EQ(detail->showsMatterSection(), c.matter);
    EXPECT_EQ(detail->showsJudgmentSection(), c.judgment);
    EXPECT_EQ(detail->showsExportButton(), c.documents);
    EXPECT_EQ(detail->navigationTitle(), c.title);
    EXPECT_FALSE(detail->showsTaskSection());
  }

  struct Link {
    std::optional<std::string> url;
    bool shown;
  };
  // Only the https case with a lower-case scheme gives a source link. The upper-case scheme, http,
  // ftp and free text give none.
  const Link links[] = {{std::nullopt, false},
                        {"https://www.poderjudicial.es/search/doc", true},
                        {"http://www.poderjudicial.es/search/doc", false},
                        {"HTTPS://www.poderjudicial.es/", false},
                        {"ftp://archivo.test/doc", false},
                        {"no es una dirección", false}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.url.value_or("none"));
    row.url = link.url;
    auto detail = RecordDetailModel::create(store_, row, "jurisprudence");
    EXPECT_EQ(detail->judgmentSourceURL().has_value(), link.shown);
  }
}

// Each form gets counters for its save and dismiss callbacks and a fixed today, so the default due
// day and its text are known.
class NewTaskTest : public RecordScreensTest {
 protected:
  std::shared_ptr<NewTaskModel> form(std::optional<core::Uuid> matter = std::nullopt) {
    return NewTaskModel::create(
        store_, matter, [this] { ++saves_; }, [this] { ++dismissals_; },
        std::chrono::year_month_day(2026y / 3 / 1));
  }
  int saves_ = 0;
  int dismissals_ = 0;
};

// The title must not be empty after trimming, yet the 500 bound applies to the text as typed: 500
// letters plus one space fail. Emoji count as characters, so 500 of them pass although they are
// 1,000 UTF-16 units.
TEST_F(NewTaskTest, TitleValidation) {
  auto model = form();
  EXPECT_FALSE(model->canSave());
  EXPECT_TRUE(model->allowsInteractiveDismissal());
  std::string emoji500;
  for (int i = 0; i < 500; ++i) emoji500 += "\xF0\x9F\x93\x8C";  // 1,000 UTF-16 units
  struct Case {
    const char* name;
    std::string title;
    bool savable;
  };
  const Case cases[] = {
      {"spaces and line breaks", " \n\t ", false},
      {"words", "Revisar contrato", true},
      {"500 characters", std::string(500, 'a'), true},
      {"501 characters", std::string(501, 'a'), false},
      {"501 with trailing space", std::string(500, 'a') + " ", false},
      {"500 emoji", emoji500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->setTitle(c.title);
    EXPECT_EQ(model->canSave(), c.savable);
    // Once a title is set, the sheet no longer allows interactive dismissal, even when the title
    // cannot be saved.
    EXPECT_FALSE(model->allowsInteractiveDismissal());
  }
}

TEST_F(NewTaskTest, SavedTaskIsTrimmedDatedAndFoundInTheList) {
  auto model = form();
  model->setTitle("  Revisar contrato de arrendamiento de la nave  ");
  // The second setDue replaces the first.
  model->setDue(std::chrono::year_month_day(2026y / 2 / 27));
  model->setDue(std::chrono::year_month_day(2026y / 3 / 5));
  model->setDated(true);
  // While saving, neither saving nor cancelling is allowed.
  model->startSave();
  EXPECT_TRUE(model->busy());
  EXPECT_FALSE(model->canSave());
  EXPECT_FALSE(model->canCancel());
  executor_->runUntil([&] { return !model->busy(); });
  // A success calls each callback once.
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(dismissals_, 1);

  auto inserts = requestsTo("/rest/v1/tasks");
  ASSERT_EQ(inserts.size(), 1u);
  auto body = core::parseJson(inserts[0].body);
  // The title is sent trimmed and the due day in year-month-day form.
  EXPECT_EQ(body["title"], "Revisar contrato de arrendamiento de la nave");
  EXPECT_EQ(body["due_on"], "2026-03-05");
  // With no matter given, no matter_id is sent.
  EXPECT_FALSE(body.contains("matter_id"));

  auto rows = everything("tasks");
  EXPECT_EQ(std::count_if(
                rows.begin(), rows.end(),
                [](auto& r) { return r.title == "Revisar contrato de arrendamiento de la nave"; }),
            1);
}

TEST_F(NewTaskTest, UndatedTaskOfAMatter) {
  auto matters = everything("matters");
  ASSERT_FALSE(matters.empty());
  auto model = form(matters.front().id);
  model->setTitle("Llamar al cliente");
  model->setDated(true);
  // Turning the date off again means no due_on is sent.
  model->setDated(false);
  server_->clearReceivedRequests();
  run(model->saveTask());
  auto body = core::parseJson(requestsTo("/rest/v1/tasks").at(0).body);
  EXPECT_FALSE(body.contains("due_on"));
  // The matter id is sent in lower case.
  EXPECT_EQ(body["matter_id"], matters.front().id.lower());

  auto ofMatter = list("tasks", matters.front().id);
  run(ofMatter->loadRecords(false));
  EXPECT_TRUE(std::any_of(ofMatter->rows().begin(), ofMatter->rows().end(),
                          [](auto& r) { return r.title == "Llamar al cliente"; }));
}

TEST_F(NewTaskTest, FailureKeepsTheFormThenASuccessCloses) {
  auto model = form();
  model->setTitle("Preparar vista");
  // The viewer firm refuses the save: the error is shown, the title is kept and neither callback
  // runs.
  selectOrtega();
  run(model->saveTask());
  EXPECT_EQ(model->error(),
            "No se pudo confirmar el guardado. Actualiza las tareas antes de volver a intentarlo.");
  EXPECT_EQ(model->title(), "Preparar vista");
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(saves_ + dismissals_, 0);

  // Back in the writing firm, the same form saves and closes.
  store_->selectedFirm = firm(demo::firmMartin);
  run(model->saveTask());
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(dismissals_, 1);
}

// A form whose sheet went (a lock closed it while its save failed) is kept with what was typed
// and the failure, for its firm and matter, until its task is saved or the user discards it; a
// sign-out takes every kept form.
TEST_F(NewTaskTest, AnUnfinishedFormOutlivesItsSheet) {
  // Only the addresses of these two chars are used, as the identities of two sheets.
  const char sheetA = 'a';
  const char sheetB = 'b';
  const auto open = [this](const void* sheet, std::optional<core::Uuid> matter = std::nullopt) {
    return NewTaskModel::open(
        store_, matter, sheet, [this] { ++saves_; }, [this] { ++dismissals_; },
        std::chrono::year_month_day(2026y / 3 / 1));
  };
  store_->selectedFirm = firm(demo::firmMartin);
  auto first = open(&sheetA);
  first->setTitle("Preparar vista");
  first->setDated(true);
  // A day that does not exist, then a valid one written in the short form.
  first->setDueText("31/02/2026");
  first->setDueText("5/3/2026");
  // The lock comes as the save starts, and closes the sheet.
  store_->locked = true;
  first->startSave();
  // The sheet lets go before the failed save ends, so the form is kept instead of discarded.
  first->release(&sheetA);
  executor_->runUntil([&] { return !first->busy(); });
  EXPECT_EQ(saves_ + dismissals_, 0);
  const std::weak_ptr<NewTaskModel> kept = first;
  first.reset();
  store_->locked = false;

  auto again = open(&sheetB);
  // Opening again for the same firm and matter returns the kept model itself.
  EXPECT_EQ(again, kept.lock());
  EXPECT_EQ(again->title(), "Preparar vista");
  EXPECT_TRUE(again->dated());
  // The field shows the day zero-padded.
  EXPECT_EQ(again->dueField(), "05/03/2026");
  EXPECT_EQ(again->error(),
            "No se pudo confirmar el guardado. Actualiza las tareas antes de volver a intentarlo.");
  again->setDueText("31/02/2026");
  // An impossible day stays in the field exactly as typed.
  EXPECT_EQ(again->dueField(), "31/02/2026");
  again->setDueText("5/3/2026");

  // Another matter and another firm have forms of their own.
  const auto matters = everything("matters");
  ASSERT_FALSE(matters.empty());
  // A matter's form is separate from the firm-wide one.
  EXPECT_EQ(open(&sheetA, matters.front().id)->title(), "");
  selectOrtega();
  EXPECT_EQ(open(&sheetA)->title(), "");
  store_->selectedFirm = firm(demo::firmMartin);

  // The sheet that showed it first going later takes nothing from the one showing it now.
  again = open(&sheetB);
  // A release from a sheet that no longer shows the form is ignored.
  again->release(&sheetA);
  run(again->saveTask());
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(dismissals_, 1);
  // Saved: the next sheet starts empty.
  EXPECT_EQ(open(&sheetA)->title(), "");

  // Discarded with "Cancelar": gone too.
  auto discarded = open(&sheetA);
  discarded->setTitle("Borrador");
  // Cancel discards the kept form, so the next open starts empty.
  discarded->cancel();
  EXPECT_EQ(open(&sheetA)->title(), "");

  auto last = open(&sheetA);
  last->setTitle("Llamar al perito");
  // Released with an unsaved title, the form is kept; the sign-out then drops it.
  last->release(&sheetA);
  const std::weak_ptr<NewTaskModel> lastKept = last;
  last.reset();
  ASSERT_FALSE(lastKept.expired());
  run(store_->signOut());
  EXPECT_TRUE(lastKept.expired());
}

// The date field: a typed day becomes the due day; one that does not exist keeps the last day
// and refuses the save of a dated task, not of an undated one.
TEST_F(NewTaskTest, ATypedDayIsTakenOrRefused) {
  // The default text is the fixed today, zero-padded.
  auto model = form();
  model->setTitle("Presentar el escrito");
  EXPECT_EQ(model->dueText(), "01/03/2026");
  struct Case {
    const char* typed;
    std::optional<std::chrono::year_month_day> day;
  };
  // Accepted input is day, month and four-digit year separated by slash, dash or dot, with
  // surrounding spaces allowed. Refused input includes a day beyond its month, month 13, day 0,
  // two- or five-digit years, year-first order, empty or extra parts, and words.
  const Case cases[] = {
      {"5/3/2026", 2026y / 3 / 5},
      {"05-03-2026", 2026y / 3 / 5},
      {" 29.02.2028 ", 2028y / 2 / 29},
      {"31/12/2026", 2026y / 12 / 31},
      {"29/02/2027", std::nullopt},
      {"31/04/2026", std::nullopt},
      {"0/3/2026", std::nullopt},
      {"5/13/2026", std::nullopt},
      {"5/3/26", std::nullopt},
      {"5/3/20266", std::nullopt},
      {"2026-03-05", std::nullopt},
      {"5//2026", std::nullopt},
      {"5/3/2026/1", std::nullopt},
      {"mañana", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case starts from a known due day, so a refused text can be seen to keep it.
    model->setDue(2026y / 1 / 1);
    model->setDated(true);
    model->setDueText(c.typed);
    EXPECT_EQ(model->dueValid(), c.day.has_value());
    EXPECT_EQ(model->due(), c.day.value_or(2026y / 1 / 1));
    EXPECT_EQ(model->canSave(), c.day.has_value());
    // Undated, the same text no longer blocks the save.
    model->setDated(false);
    EXPECT_TRUE(model->canSave());
  }
  // A day picked after a wrong one is taken again.
  model->setDated(true);
  model->setDueText("31/02/2026");
  // Picking a day clears the refused text and rewrites the field.
  model->setDue(2026y / 3 / 5);
  EXPECT_TRUE(model->dueValid());
  EXPECT_TRUE(model->canSave());
  EXPECT_EQ(model->dueText(), "05/03/2026");
}

TEST_F(NewTaskTest, LocalDayOfAMoment) {
  // Noon UTC is the same day in every zone within twelve hours of it.
  const auto noon = std::chrono::sys_days(2026y / 3 / 5) + 12h;
  EXPECT_EQ(localDay(noon), std::chrono::year_month_day(2026y / 3 / 5));
}

}  // namespace
}  // namespace quorvel::app
