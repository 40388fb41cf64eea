#include "app/gtk/screens/root_view.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <string>
#include <utility>

#include "app/gtk/screens/login_view.h"
#include "app/gtk/screens/screen_style.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/gtk/screens/workspace_view.h"
#include "app/gtk/symbol_icons.h"
#include "workspace/gtk/brand_mark.h"

namespace quorvel::app {

RootView::RootView(std::shared_ptr<store::WorkspaceStore> store,
                   std::function<void()> manageAccount, ScreenEnvironment environment)
    : Glib::ObjectBase("QuorvelNativeRoot"),
      store_(std::move(store)),
      manageAccount_(std::move(manageAccount)),
      environment_(std::move(environment)),
      model_(store_),
      holder_(Gtk::Orientation::VERTICAL),
      shield_(Gtk::Orientation::VERTICAL, 16) {
  installScreenStyle();
  set_name("native-root");
  holder_.set_hexpand(true);
  holder_.set_vexpand(true);
  set_child(holder_);

  // The shield: brand navy over everything, the mark, the name and the lock label.
  shield_.set_name("privacy-shield");
  shield_.add_css_class("quorvel-shield");
  shield_.set_hexpand(true);
  shield_.set_vexpand(true);
  shield_.set_can_target(true);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  content->set_valign(Gtk::Align::CENTER);
  content->set_halign(Gtk::Align::CENTER);
  content->set_vexpand(true);
  auto* mark = Gtk::make_managed<Gtk::Image>();
  workspace::showBrandMark(*mark, 84);
  platform::hideFromAccessibility(*mark);
  content->append(*mark);
  auto* title = Gtk::make_managed<Gtk::Label>(std::string(RootModel::shieldTitle));
  title->add_css_class("quorvel-shield-title");
  content->append(*title);
  auto* label =
      makeSymbolLabel(RootModel::shieldLabel, RootModel::shieldSymbol, "quorvel-shield-label");
  label->set_halign(Gtk::Align::CENTER);
  content->append(*label);
  shield_.append(*content);
  add_overlay(shield_);

  revision_ = model_.revision.subscribe([this](const auto&) { redraw_.schedule(); });
  refresh();
}

RootView::~RootView() {
  revision_.cancel();
  if (screen_) holder_.remove(*screen_);
  screen_.reset();
}

void RootView::refresh() {
  shield_.set_visible(model_.shieldShown());
  // A field under the shield gives up the keyboard first: a text that loses the focus by
  // becoming insensitive keeps blinking for nobody.
  // Read through GTK directly: the window may still name a widget of a screen already gone,
  // and wrapping that one again is refused.
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window->gobj())) : nullptr;
  if (model_.shieldShown() && focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(holder_.gobj()))) {
    shieldedFocus_.take(focus, holder_);
    window->unset_focus();
  }
  // Out of the keyboard's reach and hidden from assistive technology with everything below it
  // while shown: a screen reader, or any program reading the accessibility bus, finds the shield
  // alone, as it finds the lock screen alone while locked.
  holder_.set_can_focus(!model_.shieldShown());
  holder_.set_sensitive(!model_.shieldShown());
  platform::hideFromAccessibility(holder_, model_.shieldShown());
  const auto wanted = model_.screen();
  if (shown_ == wanted) {
    if (!model_.shieldShown()) shieldedFocus_.giveBack();
    return;
  }
  shown_ = wanted;
  // The keyboard in the screen that goes moves to the one that comes, never staying on a widget
  // no longer shown (the window would keep it, and a screen reader read nothing).
  const bool keyboardInScreen = screen_ && focus &&
                                (focus == GTK_WIDGET(screen_->gobj()) ||
                                 gtk_widget_is_ancestor(focus, GTK_WIDGET(screen_->gobj())));
  if (keyboardInScreen) window->unset_focus();
  if (screen_) holder_.remove(*screen_);
  screen_.reset();
  switch (wanted) {
    case RootScreen::signIn:
      screen_ = std::make_unique<LoginView>(store_, environment_);
      break;
    case RootScreen::lock:
      screen_ = std::make_unique<LockView>(store_);
      break;
    case RootScreen::workspace:
      screen_ = std::make_unique<WorkspaceView>(store_, manageAccount_, environment_);
      break;
  }
  screen_->set_hexpand(true);
  screen_->set_vexpand(true);
  holder_.append(*screen_);
  if (keyboardInScreen) screen_->child_focus(Gtk::DirectionType::TAB_FORWARD);
}

LockView::LockView(std::shared_ptr<store::WorkspaceStore> store)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(store)) {
  set_name("lock-screen");
  auto* column = Gtk::make_managed<ColumnBox>(500, 24);
  column->set_margin(32);

  auto* symbol = makeSymbolImage(LockModel::symbol, 60);
  symbol->add_css_class("quorvel-lock-symbol");
  column->append(*symbol);
  auto* title = makeText(LockModel::title, "quorvel-screen-title");
  title->set_halign(Gtk::Align::CENTER);
  title->set_justify(Gtk::Justification::CENTER);
  markHeading(*title);
  column->append(*title);
  auto* subtitle = makeText(LockModel::subtitle, "quorvel-secondary");
  subtitle->set_halign(Gtk::Align::CENTER);
  column->append(*subtitle);

  auto* unlock = Gtk::make_managed<Gtk::Button>(std::string(LockModel::unlockTitle));
  unlock->set_name("unlock");
  unlock->add_css_class("suggested-action");
  unlock->set_halign(Gtk::Align::CENTER);
  unlock->signal_clicked().connect([this] { model_.unlock(); });
  column->append(*unlock);
  auto* signOut = Gtk::make_managed<Gtk::Button>(std::string(LockModel::signOutTitle));
  signOut->set_name("lock-sign-out");
  signOut->set_halign(Gtk::Align::CENTER);
  signOut->signal_clicked().connect([this] { model_.signOut(); });
  column->append(*signOut);

  // The failure is read out as it shows.
  message_ = Gtk::make_managed<platform::AlertLabel>();
  message_->set_wrap(true);
  message_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  message_->set_max_width_chars(120);
  message_->add_css_class("quorvel-secondary");
  message_->add_css_class("quorvel-callout");
  message_->set_visible(false);
  message_->set_name("lock-message");
  message_->set_halign(Gtk::Align::CENTER);
  message_->set_justify(Gtk::Justification::CENTER);
  column->append(*message_);
  auto& holder = column->centred();
  holder.set_valign(Gtk::Align::CENTER);
  holder.set_vexpand(true);
  append(holder);

  revision_ = model_.revision.subscribe([this](const auto&) { redraw_.schedule(); });
  refresh();
}

LockView::~LockView() {
  revision_.cancel();
}

void LockView::refresh() {
  message_->say(model_.message());
}

}  // namespace quorvel::app
