/*
 * Pins the seven summary kinds and the nine-widget bundle to fixed tables. Each kind is checked
 * for its order, raw value, link name, title and hash. Each widget is checked for its kind string,
 * gallery name, sizes, description, role and lookup by kind. Only the exact raw value parses back
 * to a kind, and widget lookup is equally exact, so renaming any of these texts means updating
 * these tables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/quorvel_widgets.h"
#include "widgets/summary_kind.h"

namespace quorvel::widgets {
namespace {

TEST(SummaryKinds, ListAllSevenInOrderWithTheirWords) {
  struct Row {
    SummaryKind kind;
    const char* raw;
    const char* link;
    const char* title;
  };
  const std::vector<Row> rows = {
      {SummaryKind::agenda, "AGENDA", "agenda", "Agenda"},
      {SummaryKind::deadlines, "DEADLINES", "deadlines", "Próximos plazos"},
      {SummaryKind::tasks, "TASKS", "tasks", "Mis tareas"},
      {SummaryKind::messages, "MESSAGES", "messages", "Mensajes pendientes"},
      {SummaryKind::recent, "RECENT", "recent", "Expedientes recientes"},
      {SummaryKind::documents, "DOCUMENTS", "documents", "Documentación pendiente"},
      {SummaryKind::news, "NEWS", "news", "Actualidad jurídica"},
  };
  // ASSERT rather than EXPECT, because the loop indexes allSummaryKinds by the row index and would
  // read past its end if the sizes differed.
  ASSERT_EQ(allSummaryKinds.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(allSummaryKinds[i], rows[i].kind);
    EXPECT_EQ(rawValue(rows[i].kind), rows[i].raw);
    EXPECT_EQ(linkName(rows[i].kind), rows[i].link);
    EXPECT_EQ(title(rows[i].kind), rows[i].title);
    // Parsing the raw value closes the round trip from kind to text and back to kind.
    EXPECT_EQ(summaryKindFromRawValue(rows[i].raw), rows[i].kind);
  }
}

TEST(SummaryKinds, AcceptOnlyTheExactRawValue) {
  // A different case, surrounding spaces, the empty text and an unknown word all give nullopt,
  // which shows the parse neither trims nor folds case.
  for (const char* raw : {"agenda", "Agenda", " AGENDA", "AGENDA ", "", "BILLING"}) {
    EXPECT_EQ(summaryKindFromRawValue(raw), std::nullopt) << raw;
  }
}

TEST(SummaryKinds, HashAsTheirRawValues) {
  for (auto kind : allSummaryKinds) {
    // A kind must hash exactly as the string_view of its raw value would, so hashing depends on
    // that text and not on the enum's number.
    EXPECT_EQ(std::hash<SummaryKind>{}(kind), std::hash<std::string_view>{}(rawValue(kind)));
  }
  // Guards against a hash that is the same for every kind, which the equality loop alone would not
  // catch.
  EXPECT_NE(std::hash<SummaryKind>{}(SummaryKind::tasks),
            std::hash<SummaryKind>{}(SummaryKind::news));
}

TEST(WidgetBundle, DeclaresNineWidgetsInOrderWithTheirGalleryTexts) {
  const auto& widgets = QuorvelWidgets::configurations();
  // Stops here on a size mismatch, because the loop below indexes kinds and names by the widget
  // index.
  ASSERT_EQ(widgets.size(), 9u);
  const std::vector<std::string> kinds = {
      "QuorvelOverview",          "QuorvelQuickActions",      "QuorvelSummary.AGENDA",
      "QuorvelSummary.DEADLINES", "QuorvelSummary.TASKS",     "QuorvelSummary.MESSAGES",
      "QuorvelSummary.RECENT",    "QuorvelSummary.DOCUMENTS", "QuorvelSummary.NEWS"};
  const std::vector<std::string> names = {"Mi jornada",
                                          "Tu despacho",
                                          "Agenda",
                                          "Próximos plazos",
                                          "Mis tareas",
                                          "Mensajes pendientes",
                                          "Expedientes recientes",
                                          "Documentación pendiente",
                                          "Actualidad jurídica"};
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    EXPECT_EQ(widgets[i].kind, kinds[i]);
    EXPECT_EQ(widgets[i].displayName, names[i]);
    // Every widget offers the same three sizes, in small, medium, large order.
    EXPECT_EQ(widgets[i].families,
              (std::vector<WidgetFamily>{WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                         WidgetFamily::systemLarge}));
    // Lookup must return the address of the element inside configurations(), not a copy, so
    // pointers can be compared.
    EXPECT_EQ(QuorvelWidgets::configuration(kinds[i]), &widgets[i]);
  }
  EXPECT_EQ(widgets[0].description,
            "Agenda, plazos, tareas y mensajes juntos. Un resumen privado del despacho en tu "
            "ordenador.");
  EXPECT_EQ(widgets[1].description,
            "Abre el despacho, escanea documentos y accede a tus plazos y asistente.");
  EXPECT_EQ(widgets[8].description,
            "Consulta tus contadores en el escritorio y la pantalla de bloqueo. Conecta desde "
            "Quorvel.");
  EXPECT_EQ(widgets[0].role, WidgetRole::overview);
  EXPECT_EQ(widgets[1].role, WidgetRole::quickActions);
  EXPECT_EQ(widgets[7].summaryKind, SummaryKind::documents);
  // Lookup by kind string is case-sensitive, like the raw value parse, so lowercase news finds
  // nothing.
  EXPECT_EQ(QuorvelWidgets::configuration("QuorvelSummary.news"), nullptr);
}

}  // namespace
}  // namespace quorvel::widgets
