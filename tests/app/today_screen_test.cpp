#include "app/screens/today_screen.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/screen_test_support.h"
#include "store/native_error.h"

namespace quorvel::app {
namespace {

using namespace testing;
using store::LegalRecord;
using store::WorkspaceSection;

constexpr const char* kFailure = "No se pudo actualizar el inicio. Comprueba tu conexión.";

LegalRecord record(int n, std::optional<std::string> status,
                   std::optional<std::string> dueOn = std::nullopt) {
  LegalRecord row;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  row.id = *core::Uuid::parse(id);
  row.title = "Registro " + std::to_string(n);
  row.status = std::move(status);
  row.dueOn = std::move(dueOn);
  return row;
}

std::vector<int> numbers(const std::vector<LegalRecord>& rows) {
  std::vector<int> result;
  for (const auto& row : rows) result.push_back(std::stoi(row.title->substr(9)));
  return result;
}

// Answers each table request when the test says so, in any order, and records the requests.
class RecordingLoader {
 public:
  struct Pending {
    std::string table;
    std::optional<std::vector<LegalRecord>> rows;
    bool fail = false;
    bool answered = false;
    std::coroutine_handle<> waiting;
  };

  FirstPageLoader loader() {
    return [this](std::string table) { return load(std::move(table)); };
  }

  // Answers the oldest unanswered request of `table`.
  void answer(const std::string& table, std::vector<LegalRecord> rows) {
    settle(table, rows, false);
  }
  void fail(const std::string& table) { settle(table, {}, true); }

  std::vector<std::string> tables() const {
    std::vector<std::string> names;
    for (const auto& p : pending_) names.push_back(p->table);
    return names;
  }
  std::size_t unanswered() const {
    std::size_t count = 0;
    for (const auto& p : pending_) count += p->answered ? 0 : 1;
    return count;
  }

 private:
  struct Wait {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->answered; }
    void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiting = h; }
    void await_resume() const noexcept {}
  };

  core::Task<std::vector<LegalRecord>> load(std::string table) {
    auto pending = std::make_shared<Pending>();
    pending->table = table;
    pending_.push_back(pending);
    co_await Wait{pending};
    if (pending->fail) throw store::NativeError("Desbloquea tu despacho.");
    co_return *pending->rows;
  }

  void settle(const std::string& table, std::vector<LegalRecord> rows, bool fail) {
    for (auto& p : pending_) {
      if (p->table != table || p->answered) continue;
      p->answered = true;
      p->fail = fail;
      p->rows = std::move(rows);
      if (auto h = std::exchange(p->waiting, {}))
        core::mainExecutor()->post([h] { core::detail::resumeNow(h); });
      return;
    }
    ADD_FAILURE() << "no request of " << table << " waits";
  }

  std::deque<std::shared_ptr<Pending>> pending_;
};

class TodayScreenTest : public ScreenTest {
 protected:
  TodayScreenTest() { model_ = std::make_unique<TodayModel>(store_, section_, loader_.loader()); }

  core::Tracked<std::optional<WorkspaceSection>> section_{WorkspaceSection::today};
  RecordingLoader loader_;
  std::unique_ptr<TodayModel> model_;
};

TEST_F(TodayScreenTest, StartsLoadingWithEmptyLists) {
  EXPECT_TRUE(model_->loading.get());
  EXPECT_TRUE(model_->tasks.get().empty());
  EXPECT_TRUE(model_->deadlines.get().empty());
  EXPECT_EQ(model_->error.get(), "");
  EXPECT_EQ(TodayModel::loadingText, "Actualizando tu día…");
  EXPECT_EQ(TodayModel::footnote,
            "El inicio muestra hasta 200 registros por sección. Abre Tareas o Plazos para cargar "
            "más.");
  EXPECT_EQ(TodayModel::eyebrow, "TU DESPACHO, CONECTADO");
  EXPECT_EQ(TodayModel::heading, "Tu día, bajo control.");
}

TEST_F(TodayScreenTest, BothRequestsAreInFlightTogether) {
  model_->startLoad();
  executor_->runUntilIdle();
  EXPECT_EQ(loader_.tables(), (std::vector<std::string>{"tasks", "deadlines"}));
  EXPECT_EQ(loader_.unanswered(), 2u);
  // The deadlines answer first; nothing is shown until the tasks are in as well.
  loader_.answer("deadlines", {record(1, "PENDING")});
  executor_->runUntilIdle();
  EXPECT_TRUE(model_->loading.get());
  EXPECT_TRUE(model_->deadlines.get().empty());
  loader_.answer("tasks", {record(2, "TODO")});
  executor_->runUntilIdle();
  EXPECT_FALSE(model_->loading.get());
  EXPECT_EQ(numbers(model_->tasks.get()), std::vector<int>{2});
  EXPECT_EQ(numbers(model_->deadlines.get()), std::vector<int>{1});
  EXPECT_EQ(model_->error.get(), "");
}

TEST_F(TodayScreenTest, OpenTasksAndPendingDeadlinesFollowTheirRules) {
  model_->tasks = std::vector<LegalRecord>{record(1, std::nullopt), record(2, ""),
                                           record(3, "done"),       record(4, "DONE"),
                                           record(5, "CANCELLED"),  record(6, "IN_PROGRESS")};
  EXPECT_EQ(numbers(model_->openTasks()), (std::vector<int>{1, 2, 3, 6}));

  model_->deadlines = std::vector<LegalRecord>{
      record(1, "PENDING", "2026-03-01"), record(2, std::nullopt, "2026-01-01"),
      record(3, "pending", "2026-01-01"), record(4, "PENDING", std::nullopt),
      record(5, "PENDING", "2026-02-01"), record(6, "PENDING", "2026-03-01"),
      record(7, "DONE", "2025-01-01")};
  EXPECT_EQ(numbers(model_->pendingDeadlines()), (std::vector<int>{4, 5, 1, 6}));
}

TEST_F(TodayScreenTest, CardsShowTheFirstEightRowsWithDividersBetween) {
  std::vector<LegalRecord> many;
  for (int i = 1; i <= 10; ++i) many.push_back(record(i, "TODO"));
  model_->tasks = many;
  model_->deadlines = std::vector<LegalRecord>{record(20, "PENDING")};
  const auto cards = model_->cards();
  ASSERT_EQ(cards.size(), 2u);

  EXPECT_EQ(cards[0].title, "Próximos vencimientos");
  EXPECT_EQ(cards[0].subtitle,
            "Fechas registradas por el despacho. El cómputo jurídico requiere revisión "
            "profesional.");
  EXPECT_EQ(cards[0].symbol, "calendar");
  EXPECT_EQ(cards[0].table, "deadlines");
  EXPECT_EQ(cards[0].emptyText, "No hay plazos pendientes en los registros cargados.");
  ASSERT_EQ(cards[0].rows.size(), 1u);
  EXPECT_FALSE(cards[0].dividerAfter(0));

  EXPECT_EQ(cards[1].title, "Trabajo pendiente");
  EXPECT_EQ(cards[1].subtitle, "Las tareas abiertas de tu despacho.");
  EXPECT_EQ(cards[1].symbol, "checklist");
  EXPECT_EQ(cards[1].table, "tasks");
  EXPECT_EQ(cards[1].emptyText, "No hay tareas pendientes en los registros cargados.");
  EXPECT_EQ(numbers(cards[1].rows), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(cards[1].dividerAfter(i)) << i;
  EXPECT_FALSE(cards[1].dividerAfter(7));

  model_->tasks = std::vector<LegalRecord>{};
  EXPECT_TRUE(model_->cards()[1].rows.empty());
}

TEST_F(TodayScreenTest, AnyFailureShowsOneSentenceAndKeepsTheLists) {
  struct Case {
    const char* name;
    bool tasksFail;
    bool deadlinesFail;
  };
  const Case cases[] = {{"tasks", true, false}, {"deadlines", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_->tasks = std::vector<LegalRecord>{record(1, "TODO")};
    model_->deadlines = std::vector<LegalRecord>{record(2, "PENDING")};
    model_->error = "";
    model_->startLoad();
    executor_->runUntilIdle();
    c.deadlinesFail ? loader_.fail("deadlines") : loader_.answer("deadlines", {});
    c.tasksFail ? loader_.fail("tasks") : loader_.answer("tasks", {});
    executor_->runUntilIdle();
    EXPECT_FALSE(model_->loading.get());
    EXPECT_EQ(model_->error.get(), kFailure);
    EXPECT_EQ(numbers(model_->tasks.get()), std::vector<int>{1});
    EXPECT_EQ(numbers(model_->deadlines.get()), std::vector<int>{2});
  }
  // A successful retry shows the cards again.
  model_->startLoad();
  executor_->runUntilIdle();
  loader_.answer("tasks", {record(3, "TODO")});
  loader_.answer("deadlines", {});
  executor_->runUntilIdle();
  EXPECT_EQ(model_->error.get(), "");
  EXPECT_EQ(numbers(model_->tasks.get()), std::vector<int>{3});
  EXPECT_EQ(TodayModel::retryTitle, "Volver a intentar");
}

TEST_F(TodayScreenTest, OverlappingLoadsEachApplyTheirResultAndTheLastWins) {
  model_->startLoad();
  model_->startLoad();
  executor_->runUntilIdle();
  ASSERT_EQ(loader_.unanswered(), 4u);
  loader_.answer("tasks", {record(1, "TODO")});
  loader_.answer("deadlines", {});
  executor_->runUntilIdle();
  EXPECT_FALSE(model_->loading.get());
  EXPECT_EQ(numbers(model_->tasks.get()), std::vector<int>{1});
  loader_.answer("tasks", {record(2, "TODO")});
  loader_.answer("deadlines", {});
  executor_->runUntilIdle();
  EXPECT_EQ(numbers(model_->tasks.get()), std::vector<int>{2});
}

TEST_F(TodayScreenTest, AResultArrivingAfterTheViewWentAwayIsNotApplied) {
  model_->startLoad();
  executor_->runUntilIdle();
  ASSERT_EQ(loader_.unanswered(), 2u);
  model_.reset();
  loader_.answer("tasks", {record(1, "TODO")});
  loader_.answer("deadlines", {});
  executor_->runUntilIdle();  // nothing to apply it to; under the sanitizers this must stay clean
}

TEST_F(TodayScreenTest, ShortcutsWriteTheSection) {
  model_->openShortcut(WorkspaceSection::matters);
  EXPECT_EQ(section_.get(), WorkspaceSection::matters);
  const auto& tiles = TodayModel::tiles();
  ASSERT_EQ(tiles.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, WorkspaceSection>> expected = {
      {"Tareas", "checklist", WorkspaceSection::tasks},
      {"IA jurídica", "sparkles", WorkspaceSection::ai},
      {"Sentencias", "building.columns", WorkspaceSection::judgments}};
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(tiles[i].title, std::get<0>(expected[i]));
    EXPECT_EQ(tiles[i].symbol, std::get<1>(expected[i]));
    model_->openShortcut(tiles[i].section);
    EXPECT_EQ(section_.get(), std::get<2>(expected[i]));
  }
  EXPECT_EQ(TodayModel::openMattersTitle, "Abrir mis expedientes");
}

TEST_F(TodayScreenTest, TheHeaderNamesTheCurrentFirm) {
  EXPECT_EQ(model_->firmLine(), "Quorvel");
  signIn();
  EXPECT_EQ(model_->firmLine(), "Despacho Alba");
  store_->selectedFirm = uuid("0c000000-0000-4000-8000-00000000000c");
  EXPECT_EQ(model_->firmLine(), "Quorvel");
}

}  // namespace
}  // namespace quorvel::app
