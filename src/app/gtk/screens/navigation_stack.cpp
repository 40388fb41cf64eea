#include "app/gtk/screens/navigation_stack.h"

#include <utility>

#include "app/gtk/screens/screen_widgets.h"
#include "platform/gtk/accessible.h"

namespace quorvel::app {

// A weak reference: the opener may go before the page it opened.
struct NavigationStack::Opener {
  explicit Opener(GtkWidget* widget) { g_weak_ref_init(&ref, widget); }
  ~Opener() { g_weak_ref_clear(&ref); }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  GWeakRef ref;
};

NavigationStack::NavigationStack()
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bar_(Gtk::Orientation::HORIZONTAL, 8),
      toolbar_(Gtk::Orientation::HORIZONTAL, 6) {
  add_css_class("quorvel-navigation");
  bar_.add_css_class("quorvel-navigation-bar");
  bar_.set_margin(8);
  back_.set_icon_name("go-previous-symbolic");
  back_.set_tooltip_text("Atrás");
  back_.set_name("navigation-back");
  setAccessibleLabel(back_, "Atrás");
  // GTK gives the tooltip as the hint too: the name would be read twice over.
  gtk_accessible_reset_property(GTK_ACCESSIBLE(back_.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  back_.signal_clicked().connect([this] { pop(); });
  title_.set_name("navigation-title");
  title_.add_css_class("heading");
  title_.set_hexpand(true);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::EllipsizeMode::END);
  bar_.append(back_);
  bar_.append(title_);
  bar_.append(toolbar_);
  append(bar_);
  stack_.set_vexpand(true);
  stack_.set_hexpand(true);
  stack_.set_transition_type(Gtk::StackTransitionType::SLIDE_LEFT_RIGHT);
  append(stack_);
  // GTK keeps a stack's hidden pages in the accessible tree: a screen reader would read the list
  // behind a detail.
  platform::readShownPageOnly(stack_);
  showTop();
}

NavigationStack::~NavigationStack() {
  while (!pages_.empty()) {
    stack_.remove(*pages_.back().widget);
    pages_.pop_back();
  }
}

void NavigationStack::setRoot(std::unique_ptr<Gtk::Widget> root, const std::string& title) {
  while (!pages_.empty()) {
    stack_.remove(*pages_.back().widget);
    pages_.pop_back();
  }
  push(std::move(root), title);
}

void NavigationStack::setRootTitle(const std::string& title) {
  if (pages_.empty()) return;
  pages_.front().title = title;
  showTop();
}

void NavigationStack::push(std::unique_ptr<Gtk::Widget> page, const std::string& title) {
  if (!page) return;
  Page entry{std::move(page), title, "page-" + std::to_string(++next_), nullptr};
  if (auto* root = gtk_widget_get_root(GTK_WIDGET(stack_.gobj()))) {
    GtkWidget* focus = gtk_root_get_focus(root);
    if (focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(stack_.gobj())))
      entry.opener = std::make_shared<Opener>(focus);
  }
  stack_.add(*entry.widget, entry.name);
  pages_.push_back(std::move(entry));
  showTop();
}

void NavigationStack::pop() {
  if (pages_.size() <= 1) return;
  // The keyboard moves only when it was in this column (a pop from elsewhere leaves it).
  auto* root = gtk_widget_get_root(GTK_WIDGET(gobj()));
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  const bool ours = root && (!focus || gtk_widget_is_ancestor(focus, GTK_WIDGET(gobj())));
  auto leaving = std::move(pages_.back());
  pages_.pop_back();
  showTop();
  stack_.remove(*leaving.widget);
  if (!ours) return;
  // The keyboard goes back to what opened the page (the "Atrás" button it was on is gone), else
  // into the page now shown.
  GtkWidget* opener =
      leaving.opener ? static_cast<GtkWidget*>(g_weak_ref_get(&leaving.opener->ref)) : nullptr;
  const bool back = opener && gtk_widget_is_ancestor(opener, pages_.back().widget->gobj()) &&
                    gtk_widget_grab_focus(opener);
  if (opener) g_object_unref(opener);
  if (!back) pages_.back().widget->child_focus(Gtk::DirectionType::TAB_FORWARD);
}

const std::string& NavigationStack::title() const {
  static const std::string none;
  return pages_.empty() ? none : pages_.back().title;
}

void NavigationStack::showTop() {
  back_.set_visible(pages_.size() > 1);
  toolbar_.set_visible(pages_.size() <= 1);
  title_.set_text(title());
  if (!pages_.empty()) stack_.set_visible_child(pages_.back().name);
}

}  // namespace quorvel::app
