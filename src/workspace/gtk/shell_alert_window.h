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

// A modal window of the main window with a title, a text, an optional text field and a row of
// buttons. It answers once: with the index of the pressed button, or -1 when it was closed
// another way. Escape presses the choice with the cancel role, or the only choice there is. A
// screen reader meets it as an alert dialog and reads its text.
class ShellAlert : public platform::AlertDialogWindow {
 public:
  struct Choice {
    std::string label;
    bool destructive = false;
    bool suggested = false;
    bool cancel = false;
  };

  ShellAlert(Gtk::Window& parent, const std::string& title, const std::string& body,
             std::vector<Choice> choices, std::optional<std::string> placeholder,
             std::function<void(int)> answered);
  ~ShellAlert() override;

  void setBody(const std::string& body);
  std::string body() const { return body_.get_text(); }
  std::string heading() const { return title_.get_text(); }
  Gtk::Button* button(std::string_view label);
  Gtk::Entry* entry() { return entry_ ? entry_.get() : nullptr; }
  // Presses `label`'s button; false when the alert has none.
  bool press(std::string_view label);

 private:
  void answer(int index);

  Gtk::Box box_;
  Gtk::Label title_;
  Gtk::Label body_;
  std::unique_ptr<Gtk::Entry> entry_;
  Gtk::Box buttons_;
  std::vector<std::unique_ptr<Gtk::Button>> choices_;
  std::function<void(int)> answered_;
  bool done_ = false;
};

}  // namespace quorvel::workspace
