/*
 * Draws the counter widgets: one kind's count with its title and subtitle, plus tiles for related
 * kinds that have counts. It has small, medium and large layouts, and a compact one for the small
 * family without a background. summaryWidgetView builds a Counter over the entry, kind and
 * environment, and its layouts ask the entry for counts at env.now, so an expired entry draws lock
 * symbols instead of figures. The free functions for figures, subtitles, footers and dates are
 * also used by other views. Figures are privacy-redacted unless the entry is a preview.
 */
#include <ctime>
#include <string_view>

#include "widgets/widget_kit.h"
#include "widgets/widget_views.h"

namespace quorvel::widgets {
namespace {

// Two subtitles per kind: one for a count of zero and one for any other count.
struct Subtitles {
  std::string_view zero;
  std::string_view other;
};

// Indexed by SummaryKind ordinal, so rows follow the enum order: row 2 is tasks.
constexpr std::array<Subtitles, 7> subtitles = {{
    {"Sin citas próximas", "Citas y reuniones"},
    {"Sin plazos pendientes", "Pendientes de completar"},
    {"Todo al día", "Tareas asignadas a ti"},
    {"Todo leído", "Mensajes sin leer"},
    {"Expedientes disponibles", "Expedientes disponibles"},
    {"Sin solicitudes abiertas", "Solicitudes abiertas"},
    {"Publicaciones disponibles", "Publicaciones disponibles"},
}};

// Indexed by std::tm's zero-based tm_mon, so January is months[0].
constexpr std::array<std::string_view, 12> months = {"ene", "feb", "mar",  "abr", "may", "jun",
                                                     "jul", "ago", "sept", "oct", "nov", "dic"};

// Truncates to whole seconds and splits the time in the local zone with POSIX localtime_r, which
// fills the caller's struct rather than shared storage.
std::tm localParts(Timestamp time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// Upper case of the short titles: ASCII and the Spanish accented vowels are all they hold.
std::string upperCased(std::string_view text) {
  // For example, "Plazos" gives "PLAZOS".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A byte pair led by 0xC3 keeps its lead byte and loses 0x20 from the second byte when that
    // byte is in 0xA0..0xBE. A lone 0xC3 at the end falls to the else branch and is copied
    // unchanged.
    if (c == 0xC3 && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      out += static_cast<char>(c);
      out += static_cast<char>(next >= 0xA0 && next <= 0xBE ? next - 0x20 : next);
      ++i;
    } else {
      // ASCII lower case moves down by 0x20, so 'a' (0x61) becomes 'A' (0x41); every other byte is
      // kept.
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
  }
  return out;
}

// Preview entries show sample figures, so they are never redacted.
Redaction privacyUnlessPreview(bool preview) {
  return preview ? Redaction::never : Redaction::privacySensitive;
}

// Holds references only, so it must not outlive the entry or environment it was built from;
// summaryWidgetView uses it within one call.
struct Counter {
  const SummaryEntry& entry;
  SummaryKind kind;
  const ViewEnvironment& env;

  // Reads at env.now, so counts past the entry's expiry come back empty.
  std::optional<std::int64_t> count() const { return entry.count(kind, env.now); }
  std::optional<std::int64_t> countOf(SummaryKind k) const { return entry.count(k, env.now); }
  Redaction subtitleRedaction() const {
    // Only a subtitle describing a real count is hidden; the connect hints shown without a count,
    // and preview texts, inherit the surrounding redaction.
    return !entry.preview && count() ? Redaction::privacySensitive : Redaction::inherit;
  }

  // Takes the place of related tiles when no related kind has a count, which never happens in a
  // preview. With a firm id it asks the user to refresh access, without one to connect the device.
  // Large adds a device symbol and wider padding.
  ViewNode connectCard() const {
    const bool large = env.family == WidgetFamily::systemLarge;
    std::vector<ViewNode> children;
    if (large) {
      children.push_back(
          symbol("iphone.and.arrow.forward").withFont(20).colored(ColorRole::accent));
    }
    children.push_back(text(entry.firmId ? "Actualizar acceso" : "Conectar widget")
                           .withFont(11, FontWeight::semibold)
                           .lines(1)
                           .scale(0.8));
    children.push_back(text(entry.firmId ? "Abre Quorvel para revisar la conexión."
                                         : "En Quorvel, abre Opciones y conecta este dispositivo.")
                           .withFont(9)
                           .colored(ColorRole::muted)
                           .lines(3)
                           .scale(0.85));
    return vstack(HAlign::leading, 5, std::move(children))
        .framed({.maxWidth = true, .hAlign = HAlign::leading})
        .padded(large ? 12 : 9)
        .behind({.cornerRadius = 14, .fill = Paint{ColorRole::raised}})
        .redacted(Redaction::never);
  }

  // A related kind's tile. Large stacks the figure over the short title; the other families put
  // the title first and a 17-point figure at the trailing end. Title and symbol are never
  // redacted, only the figure inside counterView. The tile opens that kind's link and is
  // identified by its raw value.
  ViewNode relatedTile(SummaryKind k, bool large) const {
    auto shortText = text(shortTitle(k))
                         .withFont(10, FontWeight::medium)
                         .colored(ColorRole::muted)
                         .lines(1)
                         .scale(0.8)
                         .redacted(Redaction::never);
    auto mark = symbol(symbolName(k))
                    .withFont(13, FontWeight::medium)
                    .colored(ColorRole::accent)
                    .framed({.width = 18.0})
                    .redacted(Redaction::never)
                    .accessible({.hidden = true});
    std::vector<ViewNode> row;
    row.push_back(std::move(mark));
    if (large) {
      row.push_back(vstack(HAlign::leading, 3,
                           {counterView(countOf(k), 21, entry.preview), std::move(shortText)}));
      row.push_back(spacer(0));
    } else {
      row.push_back(std::move(shortText));
      row.push_back(spacer(0));
      row.push_back(counterView(countOf(k), 17, entry.preview));
    }
    auto label =
        hstack(VAlign::center, 8, std::move(row))
            .framed({.minHeight = large ? 42.0 : 22.0, .maxWidth = true, .hAlign = HAlign::leading})
            .padded(large ? 10 : 6)
            .behind({.cornerRadius = 12, .fill = Paint{ColorRole::raised}})
            .over({.cornerRadius = 12, .stroke = Paint{ColorRole::line}, .lineWidth = 0.6});
    return link(entry.link(k), std::move(label))
        .accessible({.hint = "Abrir " + std::string(title(k)), .combineChildren = true})
        .identified(std::string(rawValue(k)));
  }

  // The headline block: figure and icon on one row, then the title (long in large, short
  // otherwise) and the subtitle, with sizes chosen by large.
  ViewNode mainBlock(bool large) const {
    return vstack(HAlign::leading, large ? 7 : 3,
                  {hstack(VAlign::center, 8,
                          {counterView(count(), large ? 55 : 36, entry.preview), spacer(0),
                           widgetIcon(symbolName(kind), large ? 48 : 30)}),
                   text(large ? title(kind) : shortTitle(kind))
                       .withFont(large ? 21 : 14, FontWeight::semibold)
                       .lines(2)
                       .scale(0.85)
                       .redacted(Redaction::never),
                   text(subtitleText(entry, kind, env.now))
                       .withFont(large ? 11 : 9)
                       .colored(ColorRole::muted)
                       .lines(large ? 2 : 1)
                       .scale(0.85)
                       .redacted(subtitleRedaction())})
        .framed({.maxWidth = true, .hAlign = HAlign::leading});
  }

  // Small family with a background has no related tiles, and the figure row takes the spare
  // height.
  std::vector<ViewNode> smallBody() const {
    std::vector<ViewNode> children;
    children.push_back(hstack(VAlign::center, 8,
                              {counterView(count(), 43, entry.preview), spacer(2),
                               widgetIcon(symbolName(kind), 33)})
                           .framed({.maxHeight = true}));
    children.push_back(vstack(HAlign::leading, 3,
                              {text(shortTitle(kind))
                                   .withFont(14, FontWeight::semibold)
                                   .lines(1)
                                   .scale(0.8)
                                   .redacted(Redaction::never),
                               text(subtitleText(entry, kind, env.now))
                                   .withFont(9)
                                   .colored(ColorRole::muted)
                                   .lines(2)
                                   .scale(0.85)
                                   .redacted(subtitleRedaction())}));
    return children;
  }

  // Medium shows at most the first two related kinds beside the main block, or the connect card
  // when there are none. Only the main block links to this kind's own page.
  ViewNode mediumBody() const {
    const auto related = relatedKinds(entry, kind, env.now);
    ViewNode side;
    if (!related.empty()) {
      std::vector<ViewNode> tiles;
      for (std::size_t i = 0; i < related.size() && i < 2; ++i) {
        tiles.push_back(relatedTile(related[i], false));
      }
      side = vstack(HAlign::center, 6, std::move(tiles))
                 .framed({.maxWidth = true, .hAlign = HAlign::leading});
    } else {
      side = connectCard().framed({.maxWidth = true});
    }
    return hstack(VAlign::center, 14,
                  {link(entry.link(kind), mainBlock(false))
                       .framed({.maxWidth = true, .hAlign = HAlign::leading}),
                   std::move(side)})
        .framed({.maxHeight = true});
  }

  // Large lists every related kind, up to four, in a two-column grid under a labelled rule, or the
  // connect card when there are none. The trailing spacer pushes the footer down.
  std::vector<ViewNode> largeBody() const {
    const auto related = relatedKinds(entry, kind, env.now);
    std::vector<ViewNode> children;
    children.push_back(link(entry.link(kind), mainBlock(true)));
    if (!related.empty()) {
      children.push_back(hstack(VAlign::center, 8,
                                {text("TAMBIÉN A MANO").withFont(8, FontWeight::bold).tracked(1),
                                 rule(ColorRole::line, 0.6)})
                             .colored(ColorRole::muted)
                             .redacted(Redaction::never));
      std::vector<ViewNode> tiles;
      for (auto k : related) tiles.push_back(relatedTile(k, true));
      children.push_back(grid(2, 8, 8, std::move(tiles)));
    } else {
      children.push_back(connectCard());
    }
    children.push_back(spacer(0));
    return children;
  }

  // The frame for every layout with a background: a brand header, which adds the upper-cased short
  // title outside the small family, then the family's body, then the footer.
  ViewNode fullLayout() const {
    const bool large = env.family == WidgetFamily::systemLarge;
    std::vector<ViewNode> header;
    header.push_back(widgetBrand());
    if (env.family != WidgetFamily::systemSmall) {
      header.push_back(text(upperCased(shortTitle(kind)))
                           .withFont(8, FontWeight::bold)
                           .tracked(0.7)
                           .colored(ColorRole::accent)
                           .lines(1)
                           .scale(0.8)
                           .redacted(Redaction::never));
    }
    std::vector<ViewNode> children;
    children.push_back(hstack(VAlign::center, 4, std::move(header)));
    if (env.family == WidgetFamily::systemSmall) {
      for (auto& child : smallBody()) children.push_back(std::move(child));
    } else if (large) {
      for (auto& child : largeBody()) children.push_back(std::move(child));
    } else {
      children.push_back(mediumBody());
    }
    // The footer's second argument is true exactly when this kind has no count at env.now.
    children.push_back(widgetFooter(footerText(entry, kind, env.family, env.now), !count()));
    return vstack(HAlign::leading, large ? 14 : 8, std::move(children))
        .colored(ColorRole::ink)
        .framed({.maxWidth = true,
                 .maxHeight = true,
                 .hAlign = HAlign::leading,
                 .vAlign = VAlign::top});
  }

  // Small family without a background: symbol and short title form one accentable headline above a
  // 64-point figure. "Acceso protegido" replaces the subtitle when there is no count, and the
  // whole block reads as one accessibility element.
  ViewNode compactLayout() const {
    auto label = hstack(VAlign::center, 4, {symbol(symbolName(kind)), text(shortTitle(kind))})
                     .withTextStyle(TextStyle::headline, FontWeight::semibold, FontDesign::rounded)
                     .lines(1)
                     .scale(0.8)
                     .accentable();
    return vstack(HAlign::leading, 8,
                  {std::move(label),
                   counterView(count(), 64, entry.preview)
                       .framed({.maxHeight = true, .hAlign = HAlign::leading}),
                   text(count() ? subtitleText(entry, kind, env.now) : "Acceso protegido")
                       .withTextStyle(TextStyle::caption, FontWeight::medium)
                       .lines(2)
                       .scale(0.8)
                       .redacted(subtitleRedaction())})
        .framed({.maxWidth = true, .maxHeight = true, .hAlign = HAlign::leading})
        .accessible({.combineChildren = true});
  }
};

}  // namespace

// Caps the shown figure at three digits: 999 gives "999", and 1000 or more gives "999+".
std::string figureText(std::int64_t count) {
  return count < 1000 ? std::to_string(count) : "999+";
}

// A missing count draws a lock symbol at 65% of the size, never redacted. A count draws its capped
// figure while the accessibility label keeps the exact number: 1234 shows "999+" but reads "1234".
ViewNode counterView(std::optional<std::int64_t> count, double size, bool preview) {
  if (!count) {
    return symbol("lock.shield")
        .withFont(size * 0.65, FontWeight::light)
        .colored(ColorRole::accent)
        .redacted(Redaction::never)
        .accessible({.label = "Acceso protegido"});
  }
  return text(figureText(*count))
      .withFont(size, FontWeight::semibold, FontDesign::rounded)
      .tracked(-1)
      .monospacedDigits()
      .scale(0.65)
      .lines(1)
      .redacted(privacyUnlessPreview(preview))
      .accessible({.label = std::to_string(*count)});
}

// Keeps the table's order and drops kinds with no current count, except in a preview, where all
// four stay.
std::vector<SummaryKind> relatedKinds(const SummaryEntry& entry, SummaryKind kind, Timestamp now) {
  std::vector<SummaryKind> kinds;
  for (auto k : relatedKindsTable(kind)) {
    if (entry.preview || entry.count(k, now)) kinds.push_back(k);
  }
  return kinds;
}

// Without a count the text is a refresh hint when a firm id is known and a connect hint otherwise;
// a zero count picks the kind's zero text.
std::string subtitleText(const SummaryEntry& entry, SummaryKind kind, Timestamp now) {
  auto count = entry.count(kind, now);
  if (!count) return entry.firmId ? "Abre la app para actualizar" : "Conecta desde Quorvel";
  const auto& texts = subtitles[static_cast<std::size_t>(kind)];
  return std::string(*count == 0 ? texts.zero : texts.other);
}

// Order of precedence: preview texts first, then "Acceso protegido" when there is no count, then
// the time of the entry's own date rather than now.
std::string footerText(const SummaryEntry& entry, SummaryKind kind, WidgetFamily family,
                       Timestamp now) {
  if (entry.preview) {
    return family == WidgetFamily::systemSmall ? "Datos de ejemplo"
                                               : "Vista previa · datos de ejemplo";
  }
  if (!entry.count(kind, now)) return "Acceso protegido";
  return "Actualizado " + timeOfDayText(entry.date);
}

// Unpadded 24-hour hour and padded minutes, so 9:05 or 14:30.
std::string timeOfDayText(Timestamp time) {
  const auto parts = localParts(time);
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%d:%02d", parts.tm_hour, parts.tm_min);
  return buffer;
}

// Unpadded day and short month name, e.g. "5 sept".
std::string dayAndMonthText(Timestamp time) {
  const auto parts = localParts(time);
  return std::to_string(parts.tm_mday) + " " + std::string(months[parts.tm_mon]);
}

WidgetView summaryWidgetView(const SummaryEntry& entry, SummaryKind kind,
                             const ViewEnvironment& environment) {
  const Counter counter{entry, kind, environment};
  // Only small without a background is compact; every other case, including small with a
  // background, uses the full layout. A tap anywhere opens this kind's link.
  auto content = !environment.showsBackground && environment.family == WidgetFamily::systemSmall
                     ? counter.compactLayout()
                     : counter.fullLayout();
  return {std::move(content), widgetCanvas(), entry.link(kind)};
}

}  // namespace quorvel::widgets
