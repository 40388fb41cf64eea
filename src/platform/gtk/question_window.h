#pragma once

// What the platform's small questions to the person share: they open over the application's
// window, and look alike: a modal window titled "Quorvel" of a fixed width, wrapped texts in a
// column, and the answers in a row at its end, the suggested one last.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>

namespace quorvel::platform {

// The window a question opens over: the one `parent` gives, or else the application's active
// window; null when there is neither.
Gtk::Window* questionParent(const std::function<Gtk::Window*()>& parent);

// Makes `window` such a question, named `name`, over `parent` when there is one. Closing it runs
// `closed` and leaves the window to its owner.
void setUpQuestionWindow(Gtk::Window& window, const char* name, Gtk::Window* parent,
                         std::function<void()> closed);

// A text that wraps at the question's width.
void wrapQuestionText(Gtk::Label& label);

// The row of answers at the end of the question.
void setUpAnswers(Gtk::Box& row, Gtk::Button& other, Gtk::Button& suggested);

}  // namespace quorvel::platform
