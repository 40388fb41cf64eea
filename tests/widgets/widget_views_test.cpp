// Every widget view checked as its tree: what it says, links, draws and hides, per entry state,
// kind and family.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "widgets/quorvel_widgets.h"
#include "widgets/symbol_icons.h"
#include "widgets/widget_kit.h"
#include "widgets/widget_views.h"

namespace quorvel::widgets {
namespace {

using namespace std::chrono_literals;
using Count = DeviceWidgetSummary::Count;

const auto small = WidgetFamily::systemSmall;
const auto medium = WidgetFamily::systemMedium;
const auto large = WidgetFamily::systemLarge;

const core::Uuid firm = *core::Uuid::parse("C4D5E6F7-2A3B-4C5D-8E9F-A0B1C2D3E4F5");
// Prefix of every firm-scoped link in these views. It carries the firm id in lower case.
const std::string firmLink = "quorvel://widget/c4d5e6f7-2a3b-4c5d-8e9f-a0b1c2d3e4f5/";
// 2025-05-01T10:00:00Z
const Timestamp ten{std::chrono::seconds(1746093600)};

class Views : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Footer times are formatted with the process time zone. Pinning TZ to UTC and calling tzset
    // makes the start read as 10:00 on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  static SummaryEntry live(std::vector<Count> counts) {
    // A live, non-preview entry for the firm, valid for ten minutes from the start.
    return {ten, std::move(counts), ten + 10min, firm, false};
  }
  static SummaryEntry preview() {
    auto e = SummaryEntry::empty(ten);
    e.preview = true;
    return e;
  }
  static ViewEnvironment env(WidgetFamily family, bool background = true) {
    // Views are rendered one minute after the start, inside a live entry's window and after an
    // expiry set to the start.
    return {family, background, ten + 1min};
  }
  static bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
  // The footer is the last child of the content; its text is its only text.
  static std::string footerOf(const WidgetView& view) {
    return textsOf(view.content.children.back()).front();
  }
  static std::string footerSymbolOf(const WidgetView& view) {
    return symbolsOf(view.content.children.back()).front();
  }
};

TEST_F(Views, KitRowsAndTilesAreNeverRedacted) {
  auto footer = widgetFooter("Actualizado 10:00", true);
  // The footer's first symbol follows its flag: the shield when true, the refresh arrow when
  // false. The trailing arrow is always there.
  EXPECT_EQ(symbolsOf(footer), (std::vector<std::string>{"lock.shield", "arrow.up.right"}));
  EXPECT_EQ(symbolsOf(widgetFooter("x", false)),
            (std::vector<std::string>{"arrow.clockwise", "arrow.up.right"}));
  // Redaction::never keeps the footer readable even when private content is redacted.
  EXPECT_EQ(footer.redaction, Redaction::never);
  const auto* text = findText(footer, "Actualizado 10:00");
  ASSERT_NE(text, nullptr);
  // The footer text is 9 points, on one line, and may shrink to 80% to fit.
  EXPECT_EQ(text->font.size, 9);
  EXPECT_EQ(text->lineLimit, 1);
  EXPECT_EQ(text->minimumScaleFactor, 0.8);

  auto icon = widgetIcon("checklist", 30);
  EXPECT_EQ(icon.frame.width, 30);
  EXPECT_EQ(icon.frame.height, 30);
  ASSERT_TRUE(icon.background);
  EXPECT_DOUBLE_EQ(icon.background->cornerRadius, 9);
  EXPECT_DOUBLE_EQ(icon.font.size, 13.5);
  // The icon is hidden from accessibility and, like the footer, never redacted.
  EXPECT_TRUE(icon.accessibility.hidden);
  EXPECT_EQ(icon.redaction, Redaction::never);

  auto brand = widgetBrand();
  // The brand shows upper-case text but is read aloud in title case through its label.
  EXPECT_EQ(textsOf(brand), (std::vector<std::string>{"QUORVEL"}));
  EXPECT_EQ(brand.accessibility.label, "Quorvel");
  EXPECT_EQ(brand.redaction, Redaction::never);
  // The palette's accent comes from the asset color named WidgetAccent.
  EXPECT_EQ(WidgetPalette().accent, assetColor("WidgetAccent"));
}

TEST_F(Views, QuickActionsPerFamily) {
  struct Case {
    WidgetFamily family;
    std::vector<std::string> links;
    std::vector<std::string> texts;  // beyond the shortcut titles
    std::string footer;
  };
  // Small has no shortcuts, only a tagline. Medium has four shortcuts. Large puts agenda and tasks
  // in front for six, each with a caption under its title.
  const std::vector<Case> cases = {
      {small, {}, {"Tu despacho,\na un toque."}, "Abrir mi espacio"},
      {medium,
       {"quorvel://open/scan", "quorvel://open/identity", "quorvel://open/deadlines",
        "quorvel://open/ai"},
       {"Escanear", "DNI / NIE", "Plazos", "Asistente"},
       "Accesos directos a tu espacio"},
      {large,
       {"quorvel://open/agenda", "quorvel://open/tasks", "quorvel://open/scan",
        "quorvel://open/identity", "quorvel://open/deadlines", "quorvel://open/ai"},
       {"Todo empieza aquí.", "Elige qué necesitas hacer.", "Agenda", "Citas y reuniones",
        "DNI / NIE", "Leer identificación", "Asistente", "Consultar una duda"},
       "Tu espacio, protegido"},
  };
  for (const auto& c : cases) {
    auto view = workspaceWidgetView(WorkspaceEntry{ten}, c.family);
    // Labels any failure in the loop with the family it came from.
    SCOPED_TRACE(std::string(familyName(c.family)));
    EXPECT_EQ(linksOf(view.content), c.links);
    for (const auto& t : c.texts) EXPECT_TRUE(contains(textsOf(view.content), t)) << t;
    EXPECT_EQ(footerOf(view), c.footer);
    EXPECT_EQ(footerSymbolOf(view), "lock.shield");
    // A tap outside any shortcut opens the workspace in every size.
    EXPECT_EQ(view.widgetURL, "quorvel://open/workspace");
    // Quick actions show nothing private, so the whole content is never redacted.
    EXPECT_EQ(view.content.redaction, Redaction::never);
    EXPECT_EQ(view.background.kind, NodeKind::canvas);
    // In every size the first child of the content is the brand row.
    EXPECT_EQ(textsOf(view.content.children.front()), (std::vector<std::string>{"QUORVEL"}));
  }
  // Medium shows no detail; every shortcut reads as its title with the hint.
  auto mediumView = workspaceWidgetView(WorkspaceEntry{ten}, medium);
  // Medium drops the detail captions, so this caption text does not appear there.
  EXPECT_FALSE(contains(textsOf(mediumView.content), "Capturar documento"));
  for (const auto* shortcut :
       findAll(mediumView.content, [](const ViewNode& n) { return n.kind == NodeKind::link; })) {
    EXPECT_EQ(shortcut->accessibility.hint, "Abre Quorvel");
  }
  // In medium the DNI / NIE label is carried by one node only.
  EXPECT_EQ(findAll(mediumView.content,
                    [](const ViewNode& n) { return n.accessibility.label == "DNI / NIE"; })
                .size(),
            1u);
}

TEST_F(Views, CounterPerEntryStateAndFamily) {
  struct Case {
    const char* state;
    SummaryEntry entry;
    WidgetFamily family;
    std::string figure;  // empty: the lock
    std::string subtitle;
    std::string footer;
    bool lockedFooter;
    std::vector<std::string> related;  // link targets of the related tiles
    std::string card;                  // connect card title, empty for none
  };
  // tasks has 7 tasks plus a zero deadlines count, 3 agenda items and 1 news item. others has no
  // TASKS at all, so a tasks widget built from it has no figure.
  const auto tasks = live({{"TASKS", 7}, {"DEADLINES", 0}, {"AGENDA", 3}, {"NEWS", 1}});
  const auto others = live({{"DEADLINES", 2}, {"MESSAGES", 4}});
  // expired keeps the counts of tasks but expires at the start, one minute before render time, so
  // none of its counts show.
  auto expired = tasks;
  expired.expiry = ten;
  const auto none = SummaryEntry::empty(ten);
  const std::string open = "quorvel://open/";
  // Previews take related tiles from the table: two in medium, four in large. Live medium and
  // large both show only deadlines and agenda, the related kinds the entry counts (news is never
  // related). Expired entries show no related tiles and a card asking to refresh access. Missing
  // the kind still shows the related tiles, and no data shows a connect card except in small.
  const std::vector<Case> cases = {
      {"preview",
       preview(),
       small,
       "7",
       "Tareas asignadas a ti",
       "Datos de ejemplo",
       false,
       {},
       ""},
      {"preview",
       preview(),
       medium,
       "7",
       "Tareas asignadas a ti",
       "Vista previa · datos de ejemplo",
       false,
       {open + "deadlines", open + "messages"},
       ""},
      {"preview",
       preview(),
       large,
       "7",
       "Tareas asignadas a ti",
       "Vista previa · datos de ejemplo",
       false,
       {open + "deadlines", open + "messages", open + "agenda", open + "documents"},
       ""},
      {"live", tasks, small, "7", "Tareas asignadas a ti", "Actualizado 10:00", false, {}, ""},
      {"live",
       tasks,
       medium,
       "7",
       "Tareas asignadas a ti",
       "Actualizado 10:00",
       false,
       {firmLink + "deadlines", firmLink + "agenda"},
       ""},
      {"live",
       tasks,
       large,
       "7",
       "Tareas asignadas a ti",
       "Actualizado 10:00",
       false,
       {firmLink + "deadlines", firmLink + "agenda"},
       ""},
      {"expired",
       expired,
       medium,
       "",
       "Abre la app para actualizar",
       "Acceso protegido",
       true,
       {},
       "Actualizar acceso"},
      {"expired",
       expired,
       large,
       "",
       "Abre la app para actualizar",
       "Acceso protegido",
       true,
       {},
       "Actualizar acceso"},
      {"kind missing",
       others,
       large,
       "",
       "Abre la app para actualizar",
       "Acceso protegido",
       true,
       {firmLink + "deadlines", firmLink + "messages"},
       ""},
      {"no data", none, small, "", "Conecta desde Quorvel", "Acceso protegido", true, {}, ""},
      {"no data",
       none,
       medium,
       "",
       "Conecta desde Quorvel",
       "Acceso protegido",
       true,
       {},
       "Conectar widget"},
      {"no data",
       none,
       large,
       "",
       "Conecta desde Quorvel",
       "Acceso protegido",
       true,
       {},
       "Conectar widget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::string(familyName(c.family)));
    auto view = summaryWidgetView(c.entry, SummaryKind::tasks, env(c.family));
    const auto texts = textsOf(view.content);
    // Without a figure, the view must draw a shield symbol labelled as protected access.
    if (c.figure.empty()) {
      auto locks = findAll(view.content, [](const ViewNode& n) {
        return n.kind == NodeKind::symbol && n.text == "lock.shield" &&
               n.accessibility.label == "Acceso protegido";
      });
      EXPECT_FALSE(locks.empty());
    } else {
      const auto* figure = findText(view.content, c.figure);
      ASSERT_NE(figure, nullptr);
      // The figure is redacted in privacy mode except in a preview, whose samples are not private.
      EXPECT_EQ(isRedactedInPrivacy(view.content, figure), !c.entry.preview);
    }
    EXPECT_TRUE(contains(texts, c.subtitle));
    EXPECT_EQ(footerOf(view), c.footer);
    EXPECT_EQ(footerSymbolOf(view), c.lockedFooter ? "lock.shield" : "arrow.clockwise");
    auto links = linksOf(view.content);
    // In medium and large the first link is the main block and an upper-case heading names the
    // kind. Small has neither, and its list of links must then be empty.
    if (c.family != small) {
      ASSERT_FALSE(links.empty());
      EXPECT_EQ(links.front(), c.entry.link(SummaryKind::tasks));  // the main block
      links.erase(links.begin());
      EXPECT_TRUE(contains(texts, "MIS TAREAS"));
    } else {
      EXPECT_FALSE(contains(texts, "MIS TAREAS"));
    }
    EXPECT_EQ(links, c.related);
    // The related heading appears only in large, and only when at least one related tile is shown.
    EXPECT_EQ(contains(texts, "TAMBIÉN A MANO"), c.family == large && !c.related.empty());
    if (c.card.empty()) {
      EXPECT_FALSE(contains(texts, "Conectar widget") || contains(texts, "Actualizar acceso"));
    } else {
      EXPECT_TRUE(contains(texts, c.card));
      // The card's explanatory line depends on which card it is: connect or refresh access.
      EXPECT_TRUE(contains(texts, c.card == "Conectar widget"
                                      ? "En Quorvel, abre Opciones y conecta este dispositivo."
                                      : "Abre Quorvel para revisar la conexión."));
    }
    // The whole-widget tap target is the entry's tasks link. That is firm-scoped when a firm is
    // set and the generic form otherwise.
    EXPECT_EQ(view.widgetURL, c.entry.link(SummaryKind::tasks));
  }
}

TEST_F(Views, FiguresAboveNineHundredNinetyNineShowAPlusAndReadInFull) {
  struct Case {
    std::int64_t count;
    const char* shown;
  };
  for (const auto& c :
       std::vector<Case>{{0, "0"}, {999, "999"}, {1000, "999+"}, {1000000000, "999+"}}) {
    auto figure = counterView(c.count, 43, false);
    EXPECT_EQ(figure.text, c.shown);
    EXPECT_EQ(figure.accessibility.label, std::to_string(c.count));
    EXPECT_EQ(figure.redaction, Redaction::privacySensitive);
    // With the third argument true, the same figure is never redacted.
    EXPECT_EQ(counterView(c.count, 43, true).redaction, Redaction::never);
  }
  auto lock = counterView(std::nullopt, 40, false);
  EXPECT_EQ(lock.kind, NodeKind::symbol);
  // With no count the figure becomes the lock symbol at 26 points, though 40 was asked for.
  EXPECT_DOUBLE_EQ(lock.font.size, 26);
}

TEST_F(Views, SubtitlesByKindAndCount) {
  struct Case {
    SummaryKind kind;
    const char* zero;
    const char* other;
  };
  // Each kind has one text for a zero count and one for any other count. Recent and news use the
  // same text for both.
  const std::vector<Case> cases = {
      {SummaryKind::agenda, "Sin citas próximas", "Citas y reuniones"},
      {SummaryKind::deadlines, "Sin plazos pendientes", "Pendientes de completar"},
      {SummaryKind::tasks, "Todo al día", "Tareas asignadas a ti"},
      {SummaryKind::messages, "Todo leído", "Mensajes sin leer"},
      {SummaryKind::recent, "Expedientes disponibles", "Expedientes disponibles"},
      {SummaryKind::documents, "Sin solicitudes abiertas", "Solicitudes abiertas"},
      {SummaryKind::news, "Publicaciones disponibles", "Publicaciones disponibles"},
  };
  for (const auto& c : cases) {
    const std::string raw(rawValue(c.kind));
    EXPECT_EQ(subtitleText(live({{raw, 0}}), c.kind, ten), c.zero);
    EXPECT_EQ(subtitleText(live({{raw, 5}}), c.kind, ten), c.other);
  }
}

TEST_F(Views, RelatedKindsFollowTheTableAndKeepOnlyThoseWithACount) {
  // A preview keeps the whole deadlines row in table order, since every kind has a sample count.
  EXPECT_EQ(relatedKinds(preview(), SummaryKind::deadlines, ten),
            (std::vector<SummaryKind>{SummaryKind::agenda, SummaryKind::tasks,
                                      SummaryKind::documents, SummaryKind::messages}));
  // Zero counts stay, missing ones go; news is never related, recent only for documents.
  auto entry = live({{"AGENDA", 0}, {"NEWS", 3}, {"RECENT", 2}, {"MESSAGES", 1}});
  // For deadlines, agenda stays with its zero and messages stays with 1. Tasks and documents are
  // dropped as missing, and news as never related.
  EXPECT_EQ(relatedKinds(entry, SummaryKind::deadlines, ten),
            (std::vector<SummaryKind>{SummaryKind::agenda, SummaryKind::messages}));
  // For documents the row yields messages then recent, the one row where recent appears.
  EXPECT_EQ(relatedKinds(entry, SummaryKind::documents, ten),
            (std::vector<SummaryKind>{SummaryKind::messages, SummaryKind::recent}));
  for (auto kind : allSummaryKinds) {
    const auto& row = relatedKindsTable(kind);
    EXPECT_EQ(std::count(row.begin(), row.end(), SummaryKind::news), 0);
    // No row lists news or the kind it belongs to.
    EXPECT_EQ(std::count(row.begin(), row.end(), kind), 0);
  }
  // The tile's hint names the full title.
  auto view = summaryWidgetView(preview(), SummaryKind::agenda, env(large));
  auto hints = findAll(view.content, [](const ViewNode& n) {
    // In agenda's large preview, deadlines is a related tile, and its hint uses the full title.
    return n.accessibility.hint == "Abrir Próximos plazos";
  });
  EXPECT_EQ(hints.size(), 1u);
}

// Each related tile shows the count of its own kind, not the main one's, in both sizes.
TEST_F(Views, RelatedTilesShowTheirOwnKindsCount) {
  // Every kind has a distinct count, so a tile wired to the wrong kind shows a wrong figure.
  const auto entry =
      live({{"TASKS", 7}, {"DEADLINES", 11}, {"MESSAGES", 22}, {"AGENDA", 33}, {"DOCUMENTS", 44}});
  const struct {
    WidgetFamily family;
    std::vector<std::pair<std::string, std::string>> tiles;  // link target, figure
  } cases[] = {
      {medium, {{"deadlines", "11"}, {"messages", "22"}}},
      {large, {{"deadlines", "11"}, {"messages", "22"}, {"agenda", "33"}, {"documents", "44"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(familyName(c.family)));
    auto view = summaryWidgetView(entry, SummaryKind::tasks, env(c.family));
    auto links = findAll(view.content, [](const ViewNode& n) { return n.kind == NodeKind::link; });
    // links[0] is the main tasks block, so related tiles start at index 1.
    ASSERT_EQ(links.size(), c.tiles.size() + 1);  // the main block first
    for (std::size_t i = 0; i < c.tiles.size(); ++i) {
      const auto* tile = links[i + 1];
      EXPECT_EQ(tile->url, firmLink + c.tiles[i].first);
      const auto figures = findAll(*tile, [](const ViewNode& n) {
        // Within a tile, the figure is found as its one rounded-design text.
        return n.kind == NodeKind::text && n.font.design == FontDesign::rounded;
      });
      ASSERT_EQ(figures.size(), 1u);
      EXPECT_EQ(figures[0]->text, c.tiles[i].second);
      EXPECT_EQ(figures[0]->accessibility.label, c.tiles[i].second);
    }
  }
}

TEST_F(Views, CounterWithoutBackgroundInTheSmallSizeIsCompact) {
  // Small without a background drops the brand and the footer. Only the title, the figure and the
  // subtitle remain, in that order.
  auto withCount = summaryWidgetView(live({{"TASKS", 0}}), SummaryKind::tasks, env(small, false));
  EXPECT_TRUE(findAll(withCount.content, [](const ViewNode& n) {
                return n.kind == NodeKind::image;
              }).empty());  // no brand
  EXPECT_EQ(textsOf(withCount.content),
            (std::vector<std::string>{"Mis tareas", "0", "Todo al día"}));
  auto without = summaryWidgetView(SummaryEntry::empty(ten), SummaryKind::tasks, env(small, false));
  // With no data, the figure becomes the lock, which contributes only its protected label as text.
  EXPECT_EQ(textsOf(without.content), (std::vector<std::string>{"Mis tareas", "Acceso protegido"}));
  // Medium keeps the full layout.
  auto mediumView = summaryWidgetView(live({{"TASKS", 0}}), SummaryKind::tasks, env(medium, false));
  // Medium without a background still shows the brand.
  EXPECT_TRUE(contains(textsOf(mediumView.content), "QUORVEL"));
}

TEST_F(Views, OverviewPerEntryStateAndFamily) {
  struct Case {
    const char* state;
    SummaryEntry entry;
    WidgetFamily family;
    std::vector<std::string> tiles;  // figures in order
    bool heading;
    std::string footer;
    std::string url;
  };
  // NEWS = 1500 exercises the 999+ cap in the grid, and TASKS = 0 shows that a zero count still
  // gets a tile.
  const auto all = live({{"AGENDA", 1},
                         {"DEADLINES", 2},
                         {"TASKS", 0},
                         {"MESSAGES", 4},
                         {"RECENT", 5},
                         {"DOCUMENTS", 6},
                         {"NEWS", 1500}});
  const auto newsOnly = live({{"NEWS", 8}});
  // Tiles follow allSummaryKinds order, limited to two in small, four in medium and all seven in
  // large. With only news counted, the grid shrinks to that one tile. The widget's tap target is
  // the first shown kind's link, or the workspace when there is nothing to show. The heading
  // appears in small and large but not in medium.
  const std::vector<Case> cases = {
      {"preview", preview(), small, {"3", "2"}, true, "Datos de ejemplo", "quorvel://open/agenda"},
      {"preview",
       preview(),
       medium,
       {"3", "2", "7", "4"},
       false,
       "Datos de ejemplo",
       "quorvel://open/agenda"},
      {"preview",
       preview(),
       large,
       {"3", "2", "7", "4", "12", "3", "8"},
       true,
       "Datos de ejemplo",
       "quorvel://open/agenda"},
      {"all", all, medium, {"1", "2", "0", "4"}, false, "Actualizado 10:00", firmLink + "agenda"},
      {"all",
       all,
       large,
       {"1", "2", "0", "4", "5", "6", "999+"},
       true,
       "Actualizado 10:00",
       firmLink + "agenda"},
      {"news only", newsOnly, small, {"8"}, true, "Actualizado 10:00", firmLink + "news"},
      {"news only", newsOnly, medium, {"8"}, false, "Actualizado 10:00", firmLink + "news"},
      {"no data",
       SummaryEntry::empty(ten),
       large,
       {},
       true,
       "Acceso protegido",
       "quorvel://open/workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::string(familyName(c.family)));
    auto view = workspaceOverviewView(c.entry, env(c.family));
    const auto texts = textsOf(view.content);
    auto grids = findAll(view.content, [](const ViewNode& n) { return n.kind == NodeKind::grid; });
    // With nothing to show there is no grid, only a message asking to connect.
    if (c.tiles.empty()) {
      EXPECT_TRUE(grids.empty());
      EXPECT_TRUE(contains(texts, "Conecta tu despacho"));
      EXPECT_TRUE(
          contains(texts, "Abre Quorvel y conecta los widgets desde las opciones de la app."));
    } else {
      ASSERT_EQ(grids.size(), 1u);
      std::vector<std::string> figures;
      for (const auto& tile : grids[0]->children) figures.push_back(textsOf(tile).front());
      EXPECT_EQ(figures, c.tiles);
      // Small tiles carry no link and no symbol; the others link to their kind.
      EXPECT_EQ(linksOf(*grids[0]).size(), c.family == small ? 0u : c.tiles.size());
      EXPECT_EQ(symbolsOf(*grids[0]).empty(), c.family == small);
    }
    EXPECT_EQ(contains(texts, "Mi jornada"), c.heading);
    // Only large shows the short date text.
    EXPECT_EQ(contains(texts, "1 may"), c.family == large);
    EXPECT_EQ(footerOf(view), c.footer);
    EXPECT_EQ(footerSymbolOf(view), c.tiles.empty() ? "lock.shield" : "arrow.clockwise");
    EXPECT_EQ(view.widgetURL, c.url);
  }
  // Figures are private except in the gallery; 999+ reads in full.
  auto view = workspaceOverviewView(all, env(large));
  const auto* many = findText(view.content, "999+");
  ASSERT_NE(many, nullptr);
  // The label reads the full 1500 behind the capped text.
  EXPECT_EQ(many->accessibility.label, "1500");
  // Live figures are redacted in privacy mode.
  EXPECT_TRUE(isRedactedInPrivacy(view.content, many));
  auto gallery = workspaceOverviewView(preview(), env(large));
  EXPECT_FALSE(isRedactedInPrivacy(gallery.content, findText(gallery.content, "12")));
  EXPECT_TRUE(findAll(gallery.content, [](const ViewNode& n) {
                // The hint of an overview tile names the short label, not the full title a related
                // tile uses.
                return n.accessibility.hint == "Abrir Expedientes";
              }).size() == 1);
}

TEST_F(Views, OverviewWithoutBackgroundHasNoBrandNorFooter) {
  // Without a background, no data gives a short protected line instead of the connect message.
  // There is no brand and no footer, so the shield is the only symbol.
  auto view = workspaceOverviewView(SummaryEntry::empty(ten), env(small, false));
  const auto texts = textsOf(view.content);
  EXPECT_FALSE(contains(texts, "QUORVEL"));
  EXPECT_TRUE(contains(texts, "Acceso protegido"));
  EXPECT_TRUE(contains(texts, "Sin datos disponibles"));
  EXPECT_FALSE(contains(texts, "Conecta tu despacho"));
  EXPECT_EQ(symbolsOf(view.content), (std::vector<std::string>{"lock.shield"}));
}

TEST_F(Views, TheBundleDrawsEachWidgetWithItsOwnView) {
  const auto entry = live({{"DOCUMENTS", 3}});
  // The bundle chooses the view from the configuration: the counter for a summary kind, the
  // overview, or quick actions, which take a WorkspaceEntry instead.
  auto counter = QuorvelWidgets::view(*QuorvelWidgets::configuration("QuorvelSummary.DOCUMENTS"),
                                      entry, env(medium));
  EXPECT_EQ(counter.widgetURL, firmLink + "documents");
  auto overview =
      QuorvelWidgets::view(*QuorvelWidgets::configuration("QuorvelOverview"), entry, env(large));
  EXPECT_TRUE(contains(textsOf(overview.content), "Mi jornada"));
  auto actions = QuorvelWidgets::view(*QuorvelWidgets::configuration("QuorvelQuickActions"),
                                      WorkspaceEntry{ten}, env(small));
  EXPECT_EQ(actions.widgetURL, "quorvel://open/workspace");
}

TEST_F(Views, EverySymbolTheWidgetsDrawHasADesktopIcon) {
  // Every configuration is rendered in each family, with a preview, a live and an empty entry,
  // with and without a background. Each symbol drawn is collected, so a symbol added to any view
  // without an icon mapping fails here.
  const std::vector<SummaryEntry> entries = {preview(), live({{"TASKS", 3}}),
                                             SummaryEntry::empty(ten)};
  std::vector<std::string> symbols;
  for (const auto& widget : QuorvelWidgets::configurations()) {
    for (auto family : allWidgetFamilies) {
      for (const auto& entry : entries) {
        for (bool background : {true, false}) {
          auto view = QuorvelWidgets::view(widget, entry, env(family, background));
          for (const auto& name : symbolsOf(view.content)) symbols.push_back(name);
        }
      }
    }
  }
  ASSERT_FALSE(symbols.empty());
  for (const auto& name : symbols) {
    // image-missing-symbolic is the name returned for a symbol with no mapping.
    EXPECT_NE(freedesktopIconName(name), "image-missing-symbolic") << name;
  }
  EXPECT_EQ(freedesktopIconName("calendar"), "x-office-calendar-symbolic");
  EXPECT_EQ(freedesktopIconName("lock.shield"), "security-high-symbolic");
}

}  // namespace
}  // namespace quorvel::widgets
