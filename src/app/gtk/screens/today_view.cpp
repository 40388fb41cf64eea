/*
 * Builds the Today section inside a vertically scrolling page, centred in a column at most 1000
 * wide. The column holds a brand header, a grid of shortcut tiles, a state area and a footnote.
 * The state area shows a spinner, an error with a retry button, or the model's cards of records.
 * TodayView starts a load on TodayModel each time it is mapped and on Ctrl+R or F5, and rebuilds
 * the state area on the model's revision through IdleRefresh. Rows come from the environment's
 * recordRow factory or a plain fallback, and clicking one pushes the recordDetail screen onto the
 * column's navigation stack.
 */
#include "app/gtk/screens/today_view.h"

#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/spinner.h>

#include <string>
#include <utility>

#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/gtk/symbol_icons.h"
#include "app/screens/today_screen.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

namespace {

// A record's title as lists show it when no row presentation is plugged in.
std::string fallbackTitle(const store::LegalRecord& record) {
  // Takes the first of title, name and number that is set and non-empty. A record with no title
  // and an empty name falls through to its number, and one with none of the three gets the fixed
  // placeholder.
  for (const auto* text : {&record.title, &record.name, &record.number}) {
    if (*text && !(*text)->empty()) return **text;
  }
  return "Sin título";
}

std::unique_ptr<Gtk::Widget> fallbackRow(const store::LegalRecord& record,
                                         std::string_view symbol) {
  auto row = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  row->append(*makeSymbolImage(symbol, 20));
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  texts->append(*makeText(fallbackTitle(record), "quorvel-heading-text quorvel-semibold"));
  const auto subtitle = record.subtitle();
  if (!subtitle.empty()) texts->append(*makeText(subtitle, "quorvel-muted quorvel-footnote"));
  row->append(*texts);
  return row;
}

// Holds copies of the store pointer and the screen factories, but only a reference to the
// navigation stack, which SectionContext guarantees outlives the screen.
class TodayView final : public Gtk::ScrolledWindow {
 public:
  TodayView(const SectionContext& context, const ScreenEnvironment& environment)
      : store_(context.store),
        navigation_(context.navigation),
        screens_(environment.screens),
        model_(context.store, context.workspace.section),
        column_(1000, 28),
        state_(Gtk::Orientation::VERTICAL, 28) {
    set_name("today-view");
    add_css_class("quorvel-page");
    // Never scrolls sideways, because the column is width-capped and its labels wrap; a vertical
    // scrollbar appears only when it is needed.
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    column_.set_margin(24);
    column_.set_hexpand(true);

    // The build order is the column's visual order: header, tiles, the state area, then the
    // footnote.
    buildHeader();
    buildTiles();
    column_.append(state_);
    auto* footnote = makeText(TodayModel::footnote, "quorvel-footnote quorvel-muted");
    footnote->set_name("today-footnote");
    column_.append(*footnote);
    // The holder from centred becomes the child instead of the column itself, so the 1000 cap and
    // the centring apply.
    set_child(column_.centred());

    // The refresh action.
    auto shortcuts = Gtk::ShortcutController::create();
    auto reload = Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
      model_.startLoad();
      // Returning true marks the shortcut as handled, so it goes no further.
      return true;
    });
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>r|F5"), reload));
    // MANAGED scope hands the shortcut to the nearest shortcut-managing ancestor, so Ctrl+R and F5
    // work with the focus anywhere under that ancestor, not only on this view.
    shortcuts->set_scope(Gtk::ShortcutScope::MANAGED);
    add_controller(shortcuts);

    revision_ = model_.revision.subscribe([this](const auto&) { redraw_.schedule(); });
    // Drawn once now so the view opens in the model's current state; later changes arrive through
    // the revision on an idle turn.
    refresh();
    // Each time the view is shown.
    signal_map().connect([this] { model_.startLoad(); });
  }

  // The subscription is cancelled first, so a revision arriving during destruction cannot schedule
  // a redraw.
  ~TodayView() override { revision_.cancel(); }

 private:
  void buildHeader() {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
    header->set_name("today-header");
    header->add_css_class("quorvel-today-header");
    header->set_hexpand(true);
    auto* eyebrow =
        makeSymbolLabel(TodayModel::eyebrow, TodayModel::eyebrowSymbol, "quorvel-eyebrow");
    // The eyebrow stays on one line. Its label is the box's last child, after the symbol image.
    if (auto* text = dynamic_cast<Gtk::Label*>(eyebrow->get_last_child())) text->set_wrap(false);
    header->append(*eyebrow);
    auto* heading = makeText(TodayModel::heading, "quorvel-large-title");
    markHeading(*heading);
    header->append(*heading);
    // Starts empty; refresh sets it to the model's firm line.
    firmLine_ = makeText("", "quorvel-firm-line");
    firmLine_->set_name("today-firm");
    header->append(*firmLine_);
    auto* open = Gtk::make_managed<Gtk::Button>();
    open->set_name("today-open-matters");
    open->add_css_class("quorvel-header-button");
    open->set_halign(Gtk::Align::START);
    auto* openLabel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    openLabel->append(*Gtk::make_managed<Gtk::Label>(std::string(TodayModel::openMattersTitle)));
    openLabel->append(*makeSymbolImage(TodayModel::openMattersSymbol));
    open->set_child(*openLabel);
    // Named by the title alone, so the symbol image adds nothing to what is read.
    setAccessibleLabel(*open, TodayModel::openMattersTitle);
    open->signal_clicked().connect(
        [this] { model_.openShortcut(store::WorkspaceSection::matters); });
    header->append(*open);
    column_.append(*header);
  }

  void buildTiles() {
    auto* grid = Gtk::make_managed<Gtk::FlowBox>();
    grid->set_name("today-shortcuts");
    grid->set_selection_mode(Gtk::SelectionMode::NONE);
    grid->set_homogeneous(true);
    grid->set_column_spacing(12);
    grid->set_row_spacing(12);
    // One to three tiles per line, as the width allows, each at least 145 by 70.
    grid->set_min_children_per_line(1);
    grid->set_max_children_per_line(3);
    for (const auto& tile : TodayModel::tiles()) {
      auto* button = Gtk::make_managed<Gtk::Button>();
      // The widget name is built from the title, so two tiles with the same title would share a
      // name.
      button->set_name("today-tile-" + std::string(tile.title));
      button->add_css_class("quorvel-tile");
      button->set_size_request(145, 70);
      auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
      auto* symbol = makeSymbolImage(tile.symbol, 22);
      symbol->add_css_class("quorvel-tile-symbol");
      label->append(*symbol);
      auto* title = makeText(tile.title, "quorvel-heading-text quorvel-semibold");
      title->set_hexpand(true);
      title->set_wrap(false);
      label->append(*title);
      button->set_child(*label);
      setAccessibleLabel(*button, tile.title);
      // The section is captured by value, so each tile opens its own section.
      button->signal_clicked().connect(
          [this, section = tile.section] { model_.openShortcut(section); });
      grid->append(*button);
      // The tile takes the keyboard; its cell would be a second, nameless stop, and GTK reads a
      // cell without a name by its type.
      if (auto* cell = button->get_parent()) {
        cell->set_focusable(false);
        setAccessibleLabel(*cell, tile.title);
      }
    }
    setAccessibleLabel(*grid, "Accesos directos");
    column_.append(*grid);
  }

  // Rebuilds the state area from scratch on every refresh. Loading wins over an error, and the
  // cards show only when neither applies.
  void refresh() {
    firmLine_->set_text(model_.firmLine());
    while (auto* child = state_.get_first_child()) state_.remove(*child);
    // Cleared after the old cards have left state_, because each plugged-in row widget is owned
    // here and not by its button.
    rows_.clear();
    if (model_.loading.get()) {
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
      box->set_name("today-loading");
      box->set_margin(20);
      box->set_halign(Gtk::Align::CENTER);
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->start();
      box->append(*spinner);
      box->append(*makeText(TodayModel::loadingText, "quorvel-muted"));
      state_.append(*box);
      return;
    }
    // A non-empty error message selects the error state; its retry button starts a new load.
    if (!model_.error.get().empty()) {
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
      auto* error = makeSymbolLabel(model_.error.get(), TodayModel::errorSymbol, "quorvel-error");
      error->set_name("today-error");
      box->append(*error);
      auto* retry = Gtk::make_managed<Gtk::Button>(std::string(TodayModel::retryTitle));
      retry->set_name("today-retry");
      retry->set_halign(Gtk::Align::START);
      retry->signal_clicked().connect([this] { model_.startLoad(); });
      box->append(*retry);
      state_.append(*box);
      return;
    }
    // A model with no cards leaves the state area empty.
    for (const auto& card : model_.cards()) state_.append(*makeCard(card));
  }

  Gtk::Widget* makeCard(const TodayCard& card) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_name("today-card-" + std::string(card.table));
    auto* title = makeText(card.title, "quorvel-card-title quorvel-heading-text");
    markHeading(*title);
    box->append(*title);
    box->append(*makeText(card.subtitle, "quorvel-muted"));
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    list->add_css_class("quorvel-surface");
    // A card with no rows shows its empty text, with the card's symbol, inside the surface.
    if (card.rows.empty()) {
      auto* empty = makeSymbolLabel(card.emptyText, card.symbol, "quorvel-muted");
      empty->set_name("today-empty");
      empty->set_margin(20);
      list->append(*empty);
    }
    for (std::size_t i = 0; i < card.rows.size(); ++i) {
      const auto& record = card.rows[i];
      auto* link = Gtk::make_managed<Gtk::Button>();
      link->set_name("today-row");
      link->add_css_class("flat");
      link->add_css_class("quorvel-row");
      // rows_ owns the row widget while the button only shows it, because the factory returns a
      // unique_ptr rather than a managed widget.
      auto content = screens_.recordRow ? screens_.recordRow(record, card.symbol)
                                        : fallbackRow(record, card.symbol);
      rows_.push_back(std::move(content));
      link->set_child(*rows_.back());
      platform::readByItsText(*link);
      // Without a detail factory the rows stay visible but cannot be clicked.
      link->set_sensitive(static_cast<bool>(screens_.recordDetail));
      // The record and table are copied into the handler, so a click opens the record as it was
      // shown. The pushed screen is titled by fallbackTitle even when a plugged-in row presents
      // the record differently.
      link->signal_clicked().connect([this, record, table = std::string(card.table)] {
        if (!screens_.recordDetail) return;
        navigation_.push(screens_.recordDetail(store_, record, table), fallbackTitle(record));
      });
      list->append(*link);
      // The card's dividerAfter decides which rows get a separator after them; each separator is
      // indented 70 px at its start.
      if (card.dividerAfter(i)) {
        auto* divider = Gtk::make_managed<Gtk::Separator>();
        divider->set_margin_start(70);
        list->append(*divider);
      }
    }
    box->append(*list);
    return box;
  }

  std::shared_ptr<store::WorkspaceStore> store_;
  NavigationStack& navigation_;
  SectionScreens screens_;
  TodayModel model_;
  ColumnBox column_;
  Gtk::Box state_;
  Gtk::Label* firmLine_ = nullptr;
  // The plugged-in row widgets, kept until the view goes.
  std::vector<std::unique_ptr<Gtk::Widget>> rows_;
  IdleRefresh redraw_{[this] { refresh(); }};
  core::Subscription revision_;
};

}  // namespace

// The view's class lives in an anonymous namespace, so callers receive it only through this
// function, as a plain Gtk::Widget.
std::unique_ptr<Gtk::Widget> makeTodayView(const SectionContext& context,
                                           const ScreenEnvironment& environment) {
  return std::make_unique<TodayView>(context, environment);
}

}  // namespace quorvel::app
