#include "app/gtk/screens/new_task_sheet.h"

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/calendar.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <utility>

#include "app/gtk/screens/screen_widgets.h"
#include "app/screens/new_task_model.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

namespace {

// A sheet over the main window: read as a dialog.
class NewTaskSheet : public platform::DialogWindow {
 public:
  NewTaskSheet(std::shared_ptr<store::WorkspaceStore> store, std::optional<core::Uuid> matterID,
               std::function<void()> saved)
      : Glib::ObjectBase("QuorvelNewTaskSheet") {
    set_name("new-task-sheet");
    set_title("Nueva tarea");
    set_modal(true);
    set_default_size(360, 420);
    set_size_request(300, 350);
    // Nothing of the firm shows while the application is shielded: the form is hidden and waits,
    // with the keyboard's place in it.
    const bool shieldedNow = store->privacyShield.get();
    shield_ = store->privacyShield.subscribe([this](const bool& shown) { followShield(shown); });
    // The form left unfinished for this firm and matter, if any: a lock or the window going away
    // closed its sheet, not the form.
    model_ = NewTaskModel::open(
        std::move(store), matterID, this, std::move(saved), [this] { set_visible(false); },
        localDay(std::chrono::system_clock::now()));

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    header->set_show_title_buttons(false);
    cancel_.set_name("new-task-cancel");
    cancel_.set_label("Cancelar");
    cancel_.signal_clicked().connect([this] { model_->cancel(); });
    header->pack_start(cancel_);
    save_.set_name("new-task-save");
    save_.set_label("Guardar");
    save_.add_css_class("suggested-action");
    save_.signal_clicked().connect([this] { model_->startSave(); });
    header->pack_end(save_);
    set_titlebar(*header);

    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    form->set_margin(18);
    // First section, "Tarea": the title and the date, each under its visible label.
    auto* section = makeText("Tarea", "heading");
    markHeading(*section);
    form->append(*section);
    auto* task = Gtk::make_managed<Gtk::ListBox>();
    platform::setLabelledBy(*task, *section);
    task->set_selection_mode(Gtk::SelectionMode::NONE);
    task->add_css_class("boxed-list");
    title_.set_name("new-task-title");
    title_.set_text(model_->title());
    setAccessibleLabel(title_, "Qué hay que hacer");
    title_.signal_changed().connect([this] { model_->setTitle(title_.get_text()); });
    title_.signal_activate().connect([this] { model_->startSave(); });
    task->append(*labelled("Qué hay que hacer", "new-task-title-label", title_));
    dated_.set_name("new-task-dated");
    dated_.set_label("Añadir fecha");
    dated_.set_active(model_->dated());
    dated_.signal_toggled().connect([this] { model_->setDated(dated_.get_active()); });
    auto* datedRow = Gtk::make_managed<Gtk::Box>();
    datedRow->set_margin(12);
    datedRow->append(dated_);
    task->append(*datedRow);
    // The day can be typed and read in a field of its own, kept in step with the calendar: GTK's
    // calendar tells a screen reader neither the chosen day nor what its arrows do.
    dateText_.set_name("new-task-date-text");
    setAccessibleLabel(dateText_, "Fecha registrada");
    platform::setAccessibleDescription(dateText_, "dd/mm/aaaa");
    dateText_.set_placeholder_text("dd/mm/aaaa");
    dateText_.set_max_length(10);
    dateText_.set_width_chars(12);
    dateText_.set_halign(Gtk::Align::START);
    dateText_.set_text(model_->dueField());
    dateText_.signal_changed().connect([this] {
      if (following_) return;
      model_->setDueText(dateText_.get_text().raw());
      if (model_->dueValid()) showOnCalendar();
    });
    dateText_.signal_activate().connect([this] { model_->startSave(); });
    calendar_.set_name("new-task-date");
    setAccessibleLabel(calendar_, "Calendario");
    calendar_.set_halign(Gtk::Align::START);
    readCalendarArrows();
    showOnCalendar();
    calendar_.signal_day_selected().connect([this] {
      if (following_) return;
      const auto date = calendar_.get_date();
      model_->setDue(std::chrono::year_month_day(
          std::chrono::year(date.get_year()),
          std::chrono::month(static_cast<unsigned>(date.get_month())),
          std::chrono::day(static_cast<unsigned>(date.get_day_of_month()))));
      following_ = true;
      dateText_.set_text(model_->dueField());
      following_ = false;
      describeDay();
    });
    dateRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    dateRow_->set_margin(12);
    auto* dateLabel = makeText("Fecha registrada");
    dateLabel->set_name("new-task-date-label");
    dateRow_->append(*dateLabel);
    dateRow_->append(dateText_);
    dateRow_->append(calendar_);
    task->append(*dateRow_);
    // The rows only hold the fields: no stop of their own, each read by its caption.
    for (auto* row = task->get_first_child(); row; row = row->get_next_sibling()) {
      row->set_focusable(false);
      if (auto* item = dynamic_cast<Gtk::ListBoxRow*>(row)) item->set_activatable(false);
    }
    setAccessibleLabel(*title_.get_parent()->get_parent(), "Qué hay que hacer");
    setAccessibleLabel(*datedRow->get_parent(), "Añadir fecha");
    setAccessibleLabel(*dateRow_->get_parent(), "Fecha registrada");
    form->append(*task);

    // Second section, without header: the note and the failure.
    auto* notes = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    notes->set_margin_top(12);
    notes->append(
        *makeText("La fecha organiza el trabajo. No calcula ni confirma un plazo procesal.",
                  "caption dim-label"));
    // The failure is read out as it shows.
    error_.set_name("new-task-error");
    error_.set_visible(false);
    error_.add_css_class("error");
    error_.set_wrap(true);
    error_.set_xalign(0);
    notes->append(error_);
    form->append(*notes);
    set_child(*form);
    form_ = form;

    // The platform's own ways of closing stay closed once something is typed or while saving.
    // Closing hides the sheet (its owner keeps it), as Escape and a save do; the empty form goes.
    signal_close_request().connect(
        [this] {
          if (model_->allowsInteractiveDismissal()) model_->cancel();
          return true;
        },
        false);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
          if (key != GDK_KEY_Escape || !model_->allowsInteractiveDismissal()) return false;
          model_->cancel();
          return true;
        },
        false);
    add_controller(keys);

    changed_ = model_->changed.subscribe([this] { refresh(); });
    refresh();
    // Typing right after it opens goes into the title, after what it already holds.
    set_focus(title_);
    title_.select_region(-1, -1);
    if (shieldedNow) followShield(true);
  }

  ~NewTaskSheet() override {
    shield_.cancel();
    changed_.cancel();
    model_->release(this);
  }

 private:
  // A form row: the control under its visible label.
  static Gtk::Box* labelled(const char* text, const char* name, Gtk::Widget& control) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    row->set_margin(12);
    auto* label = makeText(text);
    label->set_name(name);
    row->append(*label);
    control.set_hexpand(true);
    row->append(control);
    return row;
  }

  void followShield(bool shown) {
    if (!form_) return;
    if (shown) {
      shieldedFocus_.take(gtk_root_get_focus(GTK_ROOT(gobj())), *form_);
      unset_focus();
    }
    form_->set_opacity(shown ? 0 : 1);
    form_->set_sensitive(!shown);
    form_->set_can_target(!shown);
    platform::hideFromAccessibility(*form_, shown);
    if (!shown) shieldedFocus_.giveBack();
  }

  void showOnCalendar() {
    const auto day = model_->due();
    following_ = true;
    calendar_.select_day(Glib::DateTime::create_local(
        static_cast<int>(day.year()), static_cast<int>(unsigned(day.month())),
        static_cast<int>(unsigned(day.day())), 12, 0, 0));
    following_ = false;
    describeDay();
  }

  // The calendar's hint is the chosen day, written out.
  void describeDay() {
    static const char* const months[] = {"enero",      "febrero", "marzo",     "abril",
                                         "mayo",       "junio",   "julio",     "agosto",
                                         "septiembre", "octubre", "noviembre", "diciembre"};
    const auto day = model_->due();
    platform::setAccessibleDescription(calendar_, std::to_string(unsigned(day.day())) + " de " +
                                                      months[(unsigned(day.month()) + 11) % 12] +
                                                      " de " + std::to_string(int(day.year())));
  }

  // GTK's month and year arrows, in the order it builds them, are read by what they do.
  void readCalendarArrows() {
    static const char* const names[] = {"Mes anterior", "Mes siguiente", "Año anterior",
                                        "Año siguiente"};
    std::size_t next = 0;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (GTK_IS_BUTTON(child->gobj())) {
          if (next < std::size(names)) setAccessibleLabel(*child, names[next++]);
          if (auto* image = child->get_first_child()) platform::hideFromAccessibility(*image);
          continue;
        }
        visit(*child);
      }
    };
    visit(calendar_);
  }

  void refresh() {
    save_.set_sensitive(model_->canSave());
    cancel_.set_sensitive(model_->canCancel());
    // The field gives up the keyboard before it turns insensitive (its cursor would blink on).
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    // Read through GTK: wrapping the focus could meet a widget whose wrapper is already gone.
    GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window->gobj())) : nullptr;
    GtkWidget* title = GTK_WIDGET(title_.gobj());
    if (model_->busy() && focus && (focus == title || gtk_widget_is_ancestor(focus, title))) {
      window->unset_focus();
    }
    title_.set_sensitive(!model_->busy());
    // The list row holding the date, not only the calendar, comes and goes.
    if (auto* row = dateRow_->get_parent()) row->set_visible(model_->dated());
    const bool wrongDay = model_->dated() && !model_->dueValid();
    if (wrongDay) {
      dateText_.add_css_class("error");
    } else {
      dateText_.remove_css_class("error");
    }
    gtk_accessible_update_state(
        GTK_ACCESSIBLE(dateText_.gobj()), GTK_ACCESSIBLE_STATE_INVALID,
        wrongDay ? GTK_ACCESSIBLE_INVALID_TRUE : GTK_ACCESSIBLE_INVALID_FALSE, -1);
    error_.say(model_->error());
  }

  std::shared_ptr<NewTaskModel> model_;
  Gtk::Button cancel_;
  Gtk::Button save_;
  Gtk::Entry title_;
  Gtk::CheckButton dated_;
  Gtk::Entry dateText_;
  Gtk::Calendar calendar_;
  bool following_ = false;
  Gtk::Box* dateRow_ = nullptr;
  platform::AlertLabel error_;
  Gtk::Box* form_ = nullptr;
  platform::KeyboardSpot shieldedFocus_;
  core::Subscription changed_;
  core::Subscription shield_;
};

}  // namespace

std::unique_ptr<Gtk::Window> makeNewTaskSheet(std::shared_ptr<store::WorkspaceStore> store,
                                              std::optional<core::Uuid> matterID,
                                              Gtk::Window* parent, std::function<void()> saved) {
  auto sheet = std::make_unique<NewTaskSheet>(std::move(store), matterID, std::move(saved));
  if (parent) sheet->set_transient_for(*parent);
  sheet->present();
  return sheet;
}

}  // namespace quorvel::app
