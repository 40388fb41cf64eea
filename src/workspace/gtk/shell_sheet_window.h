#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/accessible.h"

namespace quorvel::workspace {

// A modal window of the main window showing one sheet's content under a header bar with the
// sheet's buttons. `closed` runs when the user closes it other than by a button; without it the
// sheet cannot be closed that way. Escape runs `escape`, or else `closed`. A screen reader meets
// it as a dialog named by its title.
class ShellSheet : public platform::DialogWindow {
 public:
  ShellSheet(Gtk::Window& parent, const std::string& title, Gtk::Widget& content,
             std::function<void()> closed, int minWidth = -1, int minHeight = -1,
             std::function<void()> escape = nullptr);
  ~ShellSheet() override;

  Gtk::Button& addButton(const std::string& label, std::function<void()> pressed);
  Gtk::Button* button(std::string_view label);
  void setHeading(const std::string& title);
  Gtk::Widget& content() { return content_; }

 private:
  Gtk::HeaderBar header_;
  Gtk::Label heading_;
  Gtk::Widget& content_;
  std::vector<std::unique_ptr<Gtk::Button>> buttons_;
  std::function<void()> closed_;
  std::function<void()> escape_;
};

}  // namespace quorvel::workspace
