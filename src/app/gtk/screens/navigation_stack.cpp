#include "app/gtk/screens/navigation_stack.h"

#include <utility>

#include "app/gtk/screens/screen_widgets.h"

namespace quorvel::app {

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
  Page entry{std::move(page), title, "page-" + std::to_string(++next_)};
  stack_.add(*entry.widget, entry.name);
  pages_.push_back(std::move(entry));
  showTop();
}

void NavigationStack::pop() {
  if (pages_.size() <= 1) return;
  auto leaving = std::move(pages_.back());
  pages_.pop_back();
  showTop();
  stack_.remove(*leaving.widget);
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
