#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::app {

// A column's navigation: a title bar (back button, title, the root's toolbar items) over the
// page on top. The root page is replaced as a whole; details are pushed over it and popped with
// the back button. Pages are owned here and destroyed when they leave. Only the page on top is in
// the accessible tree; popping a page gives the keyboard back to the control that pushed it.
class NavigationStack : public Gtk::Box {
 public:
  NavigationStack();
  ~NavigationStack() override;

  // Drops every page and shows `root` under `title`.
  void setRoot(std::unique_ptr<Gtk::Widget> root, const std::string& title);
  void setRootTitle(const std::string& title);
  void push(std::unique_ptr<Gtk::Widget> page, const std::string& title);
  void pop();
  std::size_t depth() const { return pages_.size(); }
  const std::string& title() const;
  // Items at the end of the title bar, shown while the root page is on top.
  Gtk::Box& toolbar() { return toolbar_; }

 private:
  struct Opener;
  struct Page {
    std::unique_ptr<Gtk::Widget> widget;
    std::string title;
    std::string name;
    // The widget below that had the keyboard when this page was pushed.
    std::shared_ptr<Opener> opener;
  };
  void showTop();

  Gtk::Box bar_;
  Gtk::Button back_;
  Gtk::Label title_;
  Gtk::Box toolbar_;
  Gtk::Stack stack_;
  std::vector<Page> pages_;
  unsigned next_ = 0;
};

}  // namespace quorvel::app
