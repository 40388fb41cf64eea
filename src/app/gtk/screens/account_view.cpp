#include "app/gtk/screens/account_view.h"

#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/frame.h>
#include <gtkmm/listbox.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include <string>
#include <utility>
#include <vector>

#include "app/gtk/screens/screen_widgets.h"
#include "app/gtk/symbol_icons.h"
#include "app/screens/account_screen.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

namespace {

class AccountView final : public Gtk::ScrolledWindow {
 public:
  AccountView(std::shared_ptr<store::WorkspaceStore> store, std::function<void()> manageAccount,
              const ScreenEnvironment& environment)
      : model_(std::move(store), std::move(manageAccount), environment.links, environment.opener),
        column_(640, 24) {
    set_name("account-view");
    add_css_class("quorvel-page");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    column_.set_margin(24);

    // Despacho.
    auto* firm = section(AccountModel::firmSection);
    firms_ = Gtk::StringList::create({});
    picker_.set_model(firms_);
    picker_.set_name("account-firm-picker");
    readDropDown(picker_, AccountModel::firmPickerTitle);
    picker_.property_selected().signal_changed().connect([this] { pickerChanged(); });
    auto* pickerTitle = makeText(AccountModel::firmPickerTitle);
    pickerTitle->set_wrap(false);
    firm->append(*row(pickerTitle, &picker_));
    firm->append(*row(makeText(AccountModel::firmFootnote, "quorvel-footnote quorvel-secondary")));

    // Seguridad.
    auto* security = section(AccountModel::securitySection);
    security->append(
        *row(makeSymbolLabel(AccountModel::keyringLabel, AccountModel::keyringSymbol)));
    security->append(*row(makeSymbolLabel(AccountModel::lockLabel, AccountModel::lockSymbol)));
    security->append(
        *row(button(AccountModel::lockNowTitle, "account-lock-now", [this] { model_.lockNow(); })));
    security->append(
        *row(makeText(AccountModel::securityFootnote, "quorvel-footnote quorvel-secondary")));

    // Ayuda y datos.
    auto* help = section(AccountModel::helpSection);
    help->append(
        *row(link(AccountModel::helpTitle, "account-help", [this] { model_.openHelp(); })));
    help->append(*row(
        link(AccountModel::privacyTitle, "account-privacy", [this] { model_.openPrivacy(); })));
    help->append(*row(link(AccountModel::workspaceTitle, "account-workspace",
                           [this] { model_.openWorkspace(); })));
    help->append(*row(makeText(model_.contactText(), "quorvel-callout")));

    // Sign-out, without header.
    auto* signOut = section("");
    auto* signOutButton =
        button(AccountModel::signOutTitle, "account-sign-out", [this] { model_.askToSignOut(); });
    signOutButton->add_css_class("destructive-action");
    signOut->append(*row(signOutButton));

    // Tu cuenta.
    auto* account = section(AccountModel::accountSection);
    auto* deleteButton =
        button(AccountModel::deleteTitle, "account-delete", [this] { model_.deleteAccount(); });
    deleteButton->add_css_class("destructive-action");
    account->append(*row(deleteButton));
    account->append(
        *row(makeText(AccountModel::deleteFootnote, "quorvel-footnote quorvel-secondary")));

    readRows();
    set_child(column_.centred());
    revision_ = model_.revision.subscribe([this](const auto&) { redraw_.schedule(); });
    refresh();
  }

  ~AccountView() override {
    revision_.cancel();
    if (dialog_) dialog_->hide();
  }

 private:
  Gtk::ListBox* section(std::string_view header) {
    if (!header.empty()) {
      auto* title = makeText(header, "heading");
      title->set_margin_start(4);
      column_.append(*title);
    }
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    if (!header.empty()) platform::setLabelledBy(*list, *column_.get_last_child());
    list->add_css_class("boxed-list");
    list->add_css_class("quorvel-surface");
    column_.append(*list);
    return list;
  }

  static bool holdsControl(GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget) || GTK_IS_DROP_DOWN(widget)) return true;
    for (auto* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
      if (holdsControl(child)) return true;
    }
    return false;
  }

  // A row with a control leaves the keyboard to it; every row is read by its text (a list item
  // is read by its name alone, and is nameless otherwise). A list without a heading is read by
  // what it shows.
  void readRows() {
    for (auto* list = column_.get_first_child(); list; list = list->get_next_sibling()) {
      if (!GTK_IS_LIST_BOX(list->gobj())) continue;
      bool named = list->get_prev_sibling() && GTK_IS_LABEL(list->get_prev_sibling()->gobj());
      if (!named) platform::readByItsText(*list);
      for (auto* row = list->get_first_child(); row; row = row->get_next_sibling()) {
        if (holdsControl(row->gobj())) {
          row->set_focusable(false);
          if (auto* item = dynamic_cast<Gtk::ListBoxRow*>(row)) item->set_activatable(false);
        }
        platform::readByItsText(*row);
      }
    }
  }

  static Gtk::Box* row(Gtk::Widget* start, Gtk::Widget* end = nullptr) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    box->set_margin(12);
    start->set_hexpand(true);
    box->append(*start);
    if (end) box->append(*end);
    return box;
  }

  template <typename Action>
  static Gtk::Button* button(std::string_view title, std::string_view name, Action action) {
    auto* button = Gtk::make_managed<Gtk::Button>(std::string(title));
    button->set_name(std::string(name));
    button->set_halign(Gtk::Align::START);
    button->signal_clicked().connect(std::move(action));
    return button;
  }

  template <typename Action>
  static Gtk::Button* link(std::string_view title, std::string_view name, Action action) {
    auto* link = button(title, name, std::move(action));
    link->add_css_class("link");
    link->add_css_class("flat");
    return link;
  }

  void refresh() {
    const auto options = model_.firmOptions();
    std::vector<Glib::ustring> names;
    for (const auto& option : options) names.emplace_back(option.name);
    updating_ = true;
    firms_->splice(0, firms_->get_n_items(), names);
    firmIds_.clear();
    for (const auto& option : options) firmIds_.push_back(option.firmId);
    const auto selected = model_.selectedOption();
    picker_.set_selected(selected ? static_cast<guint>(*selected) : GTK_INVALID_LIST_POSITION);
    updating_ = false;
    showConfirmation(model_.confirmLogout.get());
  }

  void pickerChanged() {
    if (updating_) return;
    const auto index = picker_.get_selected();
    if (index < firmIds_.size()) model_.chooseFirm(firmIds_[index]);
  }

  void showConfirmation(bool shown) {
    if (!shown) {
      if (dialog_) {
        dialog_->hide();
        dialog_.reset();
      }
      return;
    }
    if (dialog_) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    dialog_ = std::make_unique<Gtk::MessageDialog>(std::string(AccountModel::confirmTitle), false,
                                                   Gtk::MessageType::QUESTION,
                                                   Gtk::ButtonsType::NONE, true);
    dialog_->set_name("account-sign-out-confirmation");
    if (window) dialog_->set_transient_for(*window);
    dialog_->add_button("Cancelar", Gtk::ResponseType::CANCEL);
    auto* confirm =
        dialog_->add_button(std::string(AccountModel::signOutTitle), Gtk::ResponseType::ACCEPT);
    confirm->set_name("account-sign-out-confirm");
    confirm->add_css_class("destructive-action");
    dialog_->signal_response().connect([this](int response) {
      // The dialog closes whichever button closed it; the model decides what follows.
      if (response == Gtk::ResponseType::ACCEPT) {
        model_.confirmSignOut();
      } else {
        model_.dismissConfirmation();
      }
    });
    dialog_->show();
  }

  AccountModel model_;
  ColumnBox column_;
  Glib::RefPtr<Gtk::StringList> firms_;
  Gtk::DropDown picker_;
  std::vector<core::Uuid> firmIds_;
  bool updating_ = false;
  std::unique_ptr<Gtk::MessageDialog> dialog_;
  IdleRefresh redraw_{[this] { refresh(); }};
  core::Subscription revision_;
};

}  // namespace

std::unique_ptr<Gtk::Widget> makeAccountView(std::shared_ptr<store::WorkspaceStore> store,
                                             std::function<void()> manageAccount,
                                             const ScreenEnvironment& environment) {
  return std::make_unique<AccountView>(std::move(store), std::move(manageAccount), environment);
}

}  // namespace quorvel::app
