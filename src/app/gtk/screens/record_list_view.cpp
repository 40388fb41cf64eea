// The record list: search field, rows, the state slot, "Cargar más registros", the counts, and
// the new-task sheet of task lists.
#include <gdkmm/display.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/settings.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/gtk/screens/content_unavailable.h"
#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/new_task_sheet.h"
#include "app/gtk/screens/record_screens.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/gtk/symbol_icons.h"
#include "app/screens/record_list_model.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

namespace record_views {

// Maps a symbol name to an icon name: the local table is searched first, and only a symbol it
// lacks goes to `symbolIconName`. For example, "clock" yields "alarm-symbolic", while "plus" is
// not in the table and falls through.
std::string iconName(std::string_view symbol) {
  static const std::pair<std::string_view, std::string_view> extras[] = {
      {"checkmark", "object-select-symbolic"},
      {"clock", "alarm-symbolic"},
      {"mappin", "mark-location-symbolic"},
      {"tray", "mail-inbox-symbolic"},
      {"plus.bubble", "list-add-symbolic"},
      {"checkmark.shield", "security-high-symbolic"},
      {"pause.circle", "media-playback-pause-symbolic"},
  };
  // A linear scan over the seven pairs; the first equal name wins.
  for (const auto& [name, icon] : extras)
    if (name == symbol) return std::string(icon);
  return symbolIconName(symbol);
}

// The icon is hidden from assistive technology, so a screen reader hears only the text placed
// beside it. The trailing -1 ends GTK's variadic list of state and value pairs.
Gtk::Widget* symbolImage(std::string_view symbol, int pixelSize) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName(symbol));
  image->set_pixel_size(pixelSize);
  gtk_accessible_update_state(GTK_ACCESSIBLE(image->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  return image;
}

// The search starts at the parent, so the widget itself is never matched, and it returns the
// nearest enclosing stack. A widget not yet placed in a stack gets nullptr, and its callers then
// do nothing.
NavigationStack* navigationOf(Gtk::Widget& widget) {
  for (Gtk::Widget* at = widget.get_parent(); at; at = at->get_parent()) {
    if (auto* stack = dynamic_cast<NavigationStack*>(at)) return stack;
  }
  return nullptr;
}

// The content box holds the icon first and the label last; the detail page's refresh relies on
// that order, taking the label as the box's last child to rename the button. The accessible label
// is set from `text` because the icon is hidden.
Gtk::Button* labelledButton(std::string_view text, std::string_view symbol) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  content->append(*symbolImage(symbol));
  content->append(*Gtk::make_managed<Gtk::Label>(std::string(text)));
  button->set_child(*content);
  setAccessibleLabel(*button, text);
  return button;
}

}  // namespace record_views

namespace {

using record_views::symbolImage;

// Each channel, given from 0 to 1, becomes 0–255 rounded half up: 0.5 gives 127.5 + 0.5, truncated
// to 128. The text uses the colour opaque and the background uses the same colour at 8% alpha.
std::string tileStyle(bool dark) {
  const auto color = recordTileColor(dark);
  auto channel = [](double value) { return std::to_string(static_cast<int>(value * 255 + 0.5)); };
  const std::string rgb =
      channel(color.red) + "," + channel(color.green) + "," + channel(color.blue);
  return ".quorvel-record-tile { color: rgb(" + rgb + "); background-color: rgba(" + rgb +
         ",0.08); border-radius: 11px; }";
}

// The tiles' colours follow the desktop's light or dark preference.
void installTileStyle() {
  // One provider per process: later calls return at once. If there is no display or settings
  // object yet, the provider stays null and a later call tries again.
  static Glib::RefPtr<Gtk::CssProvider> provider;
  if (provider) return;
  auto display = Gdk::Display::get_default();
  auto settings = Gtk::Settings::get_default();
  if (!display || !settings) return;
  provider = Gtk::CssProvider::create();
  // Reloading the same provider restyles every tile already shown when the dark preference
  // changes, without rebuilding any rows.
  auto apply = [settings] {
    provider->load_from_data(tileStyle(settings->property_gtk_application_prefer_dark_theme()));
  };
  apply();
  settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(apply);
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// One row's content: a fixed 40×40 tile with a 20-pixel icon, followed by a column of title,
// optional subtitle and optional description.
class RecordRowWidget : public Gtk::Box {
 public:
  RecordRowWidget(const store::LegalRecord& row, std::string_view symbol)
      : Gtk::Box(Gtk::Orientation::HORIZONTAL, 14) {
    set_name("record-row");
    // Called for every row; after the first successful install this only returns.
    installTileStyle();
    const auto shown = presentRecordRow(row, std::string(symbol));
    set_margin_top(14);
    set_margin_bottom(14);
    set_hexpand(true);
    auto* tile = Gtk::make_managed<Gtk::Box>();
    tile->add_css_class("quorvel-record-tile");
    tile->set_size_request(40, 40);
    // START keeps the tile at the top when the texts beside it run to several lines.
    tile->set_valign(Gtk::Align::START);
    tile->set_hexpand(false);
    auto* icon = symbolImage(shown.symbol, 20);
    icon->set_size_request(40, 40);
    tile->append(*icon);
    append(*tile);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    texts->set_hexpand(true);
    auto* title = makeText(shown.title, "heading");
    texts->append(*title);
    if (shown.subtitle) texts->append(*makeText(*shown.subtitle, "caption dim-label"));
    if (shown.description) {
      auto* description = makeText(*shown.description, "dim-label");
      // A long description is cut to two lines, with an ellipsis at the end.
      description->set_lines(2);
      description->set_ellipsize(Pango::EllipsizeMode::END);
      texts->append(*description);
    }
    append(*texts);
  }
};

class RecordListView : public Gtk::Box {
 public:
  explicit RecordListView(std::shared_ptr<RecordListModel> model)
      : Gtk::Box(Gtk::Orientation::VERTICAL, 0), model_(std::move(model)) {
    set_name("record-list");
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    bar->set_margin(10);
    search_.set_name("record-search");
    // A search entry is no GtkEntry (gtkmm's wrapper says otherwise): its prompt is a property.
    search_.property_placeholder_text() = "Buscar en los registros cargados";
    search_.set_hexpand(true);
    setAccessibleLabel(search_, "Buscar en los registros cargados");
    // Every change is handed to the model, whose `changed` notification then runs `refresh`.
    search_.signal_search_changed().connect([this] { model_->setSearch(search_.get_text()); });
    // Escape empties the search first; on an empty search it is the sheet's own cancel key
    // (the field takes Escape for itself, so it passes it on by closing the window).
    search_.signal_stop_search().connect([this] {
      if (!search_.get_text().empty()) {
        search_.set_text("");
        return;
      }
      if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->close();
    });
    bar->append(search_);
    if (model_->offersNewTask()) {
      auto* add = record_views::labelledButton("Nueva tarea", "plus");
      add->set_name("new-task");
      add->signal_clicked().connect([this] { openNewTask(); });
      bar->append(*add);
    }
    append(*bar);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_vexpand(true);
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    content_.set_margin_start(16);
    content_.set_margin_end(16);
    content_.set_margin_bottom(16);
    error_.set_name("record-list-error");
    error_.add_css_class("error");
    error_.set_xalign(0);
    error_.set_wrap(true);
    error_.set_visible(false);
    content_.append(error_);
    rows_.set_name("record-rows");
    setAccessibleLabel(rows_, model_->title());
    rows_.set_selection_mode(Gtk::SelectionMode::NONE);
    rows_.add_css_class("boxed-list");
    rows_.set_activate_on_single_click(true);
    // The row's index is also its index in `shown_`, because `refresh` rebuilds the rows in
    // `shown_` order.
    rows_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) { open(row->get_index()); });
    content_.append(rows_);
    content_.append(slot_);
    more_.set_name("load-more");
    more_.set_label("Cargar más registros");
    more_.set_halign(Gtk::Align::CENTER);
    more_.set_margin_top(10);
    // Stays active during a load: the model drops the press then.
    more_.signal_clicked().connect([this] { model_->startLoad(true); });
    content_.append(more_);
    count_.set_name("record-count");
    count_.add_css_class("caption");
    count_.add_css_class("dim-label");
    count_.set_xalign(0);
    count_.set_margin_top(10);
    content_.append(count_);
    scroller->set_child(content_);
    append(*scroller);

    // The refresh action: F5 or Ctrl+R loads the first page again.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::MANAGED);
    // Returning true reports the shortcut as handled.
    auto reload = Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
      model_->startLoad(false);
      return true;
    });
    // The "|" in the trigger string accepts either key combination.
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("F5|<Control>r"), reload));
    add_controller(shortcuts);

    // Cancelled in the destructor so that no notification reaches a destroyed view.
    changed_ = model_->changed.subscribe([this] { refresh(); });
    // Each time the list is shown (first display, back from a detail) its first page loads.
    signal_map().connect([this] { model_->startLoad(false); });
    refresh();
  }

  ~RecordListView() override { changed_.cancel(); }

 private:
  void refresh() {
    // Said only when it changes: each change of the model refreshes the list.
    if (error_.get_text().raw() != model_->error()) error_.say(model_->error());
    // `shownRows_` starts at the largest value, so the first refresh always builds the rows.
    if (model_->rowsRevision() != shownRows_) {
      shownRows_ = model_->rowsRevision();
      // A reload replaces the rows, except the one with the keyboard while its record is still
      // listed (back from its detail, the list loads again): that row stays, with the keyboard
      // on it, and is filled again. A row put in its place would take the keyboard from one
      // already gone, which a screen reader hears as a nameless thing outside the window.
      std::optional<core::Uuid> focused;
      Gtk::ListBoxRow* kept = nullptr;
      // Walks up from the window's focus widget to the first enclosing row, then stops, whether or
      // not that row's index is in range.
      if (platform::holdsFocus(rows_)) {
        auto* root = gtk_widget_get_root(GTK_WIDGET(rows_.gobj()));
        for (GtkWidget* at = gtk_root_get_focus(root); at; at = gtk_widget_get_parent(at)) {
          if (!GTK_IS_LIST_BOX_ROW(at)) continue;
          const int index = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(at));
          if (index >= 0 && static_cast<std::size_t>(index) < shown_.size()) {
            focused = shown_[static_cast<std::size_t>(index)].id;
            kept = rows_.get_row_at_index(index);
          }
          break;
        }
      }
      shown_ = model_->filteredRows();
      // If the focused record is no longer listed, the row is not kept and is removed with the
      // others below.
      if (kept && std::none_of(shown_.begin(), shown_.end(),
                               [&](const store::LegalRecord& row) { return row.id == *focused; }))
        kept = nullptr;
      // The next sibling is read first because removing a child unlinks it.
      for (auto* child = rows_.get_first_child(); child;) {
        auto* next = child->get_next_sibling();
        if (child != kept) rows_.remove(*child);
        child = next;
      }
      int position = 0;
      bool passedKept = false;
      for (const auto& row : shown_) {
        Gtk::ListBoxRow* item = nullptr;
        // Only the first row whose id matches reuses the kept row; a later duplicate gets a new
        // one.
        if (kept && !passedKept && row.id == *focused) {
          item = kept;
          passedKept = true;
        } else {
          item = Gtk::make_managed<Gtk::ListBoxRow>();
          // Before the kept row, each in its place; after it, at the end.
          rows_.insert(*item, passedKept ? -1 : position);
        }
        // The kept row also gets a fresh child, so it shows the record's reloaded fields.
        item->set_child(*Gtk::make_managed<RecordRowWidget>(row, model_->rowSymbol()));
        readRow(*item, row);
        ++position;
      }
      rows_.set_visible(!shown_.empty());
      // The focused record disappeared with its row, so the keyboard moves to the search field
      // instead of being lost.
      if (focused && !kept) {
        search_.grab_focus();
      } else if (kept && !platform::holdsFocus(*kept)) {
        kept->grab_focus();
      }
    }
    refreshSlot();
    more_.set_visible(model_->hasMore());
    count_.set_text(model_->countText());
  }

  // A row is read by its title and key fields, its description after them.
  static void readRow(Gtk::Widget& item, const store::LegalRecord& row) {
    const auto shown = presentRecordRow(row, "");
    std::string name = shown.title;
    if (shown.subtitle) name += ", " + *shown.subtitle;
    setAccessibleLabel(item, name);
    if (shown.description) platform::setAccessibleDescription(item, *shown.description);
  }

  // The slot is rebuilt only when its state changes, so a spinner is not recreated on every model
  // change. `slotState_` starts empty, so the first call always sets it, even for `nothing`.
  void refreshSlot() {
    const auto state = model_->stateSlot();
    if (state == slotState_) return;
    slotState_ = state;
    while (auto* child = slot_.get_first_child()) slot_.remove(*child);
    switch (state) {
      case RecordListModel::StateSlot::loading: {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        box->set_name("records-loading");
        box->set_margin_top(12);
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        box->append(*spinner);
        box->append(*makeText("Cargando registros…"));
        slot_.append(*box);
        break;
      }
      case RecordListModel::StateSlot::noMatches: {
        auto* text = makeText("Sin coincidencias en los registros cargados.", "dim-label");
        text->set_name("records-no-matches");
        text->set_margin_top(12);
        slot_.append(*text);
        break;
      }
      case RecordListModel::StateSlot::empty: {
        auto empty = makeContentUnavailable("Sin registros", "tray",
                                            "Los registros de este despacho aparecerán aquí.");
        empty->set_name("records-empty");
        // The unique_ptr gives up ownership to a managed widget, so `slot_` owns it from then on
        // and removing it frees it.
        slot_.append(*Gtk::manage(empty.release()));
        break;
      }
      case RecordListModel::StateSlot::nothing:
        break;
    }
  }

  // Ignores an index outside `shown_` and does nothing when the view is not inside a navigation
  // stack.
  void open(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) return;
    auto* navigation = record_views::navigationOf(*this);
    if (!navigation) return;
    const auto& row = shown_[static_cast<std::size_t>(index)];
    // Judgments open under the title "Sentencia"; every other table opens under "Detalle".
    navigation->push(makeRecordDetail(model_->store(), row, model_->table()),
                     model_->table() == "jurisprudence" ? "Sentencia" : "Detalle");
  }

  void openNewTask() {
    // The result is null when the view's root is not a window; the sheet is still made, with that
    // as its parent.
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    // The callback holds only a weak reference, so it does not keep the model alive; if the model
    // is gone by the time the sheet saves, nothing happens.
    std::weak_ptr<RecordListModel> weak = model_;
    sheet_ = makeNewTaskSheet(model_->store(), model_->matterID(), window, [weak] {
      // Saved: the list loads its first page again.
      if (auto model = weak.lock()) model->startLoad(false);
    });
  }

  std::shared_ptr<RecordListModel> model_;
  Gtk::SearchEntry search_;
  Gtk::Box content_{Gtk::Orientation::VERTICAL, 0};
  platform::AlertLabel error_;
  Gtk::ListBox rows_;
  Gtk::Box slot_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Button more_;
  Gtk::Label count_;
  std::vector<store::LegalRecord> shown_;
  // The largest value serves as "nothing shown yet", so it differs from the model's revision on
  // the first refresh.
  std::uint64_t shownRows_ = ~std::uint64_t{0};
  std::optional<RecordListModel::StateSlot> slotState_;
  // Holds the sheet's window; opening another sheet replaces it and destroys the previous one.
  std::unique_ptr<Gtk::Window> sheet_;
  core::Subscription changed_;
};

}  // namespace

// Builds the model for the table, title and optional matter, and returns the view that shows it.
std::unique_ptr<Gtk::Widget> makeRecordList(std::shared_ptr<store::WorkspaceStore> store,
                                            std::string table, std::string title,
                                            std::optional<core::Uuid> matterID) {
  return std::make_unique<RecordListView>(
      RecordListModel::create(std::move(store), std::move(table), std::move(title), matterID));
}

// A single row widget built outside any list, from the same `RecordRowWidget` used by the list.
std::unique_ptr<Gtk::Widget> makeRecordRow(const store::LegalRecord& row, std::string_view symbol) {
  return std::make_unique<RecordRowWidget>(row, symbol);
}

}  // namespace quorvel::app
