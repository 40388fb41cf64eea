#pragma once

// What a screen reader needs from our GTK views that GTK 4.8 does not give by itself: a name for
// a control whose text sits in child widgets, pictures that only decorate left out of the tree,
// roles that GTK takes only when a widget is built, a line read out when it shows, and the
// keyboard focus kept when the control holding it is disabled.

#include <glibmm/extraclassinit.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <functional>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace quorvel::platform {

// The name a screen reader reads for `widget`, when its own text does not name it.
void setAccessibleLabel(Gtk::Widget& widget, std::string_view label);
// A hint read after the name.
void setAccessibleDescription(Gtk::Widget& widget, std::string_view description);
// `widget` is named by what `label` shows, as a field by its caption.
void setLabelledBy(Gtk::Widget& widget, Gtk::Widget& label);
// `widget` is named by the texts it shows (a row or a button built of several labels): GTK
// would read it by its type.
void readByItsText(Gtk::Widget& widget);
// Leaves `widget` and what it holds out of the accessible tree: a picture that only decorates,
// a part that is not shown although GTK still counts it as visible.
void hideFromAccessibility(Gtk::Widget& widget, bool hidden = true);
// Shows or hides a part that only decorates (a mark, a spinner beside a text that says what
// runs). GTK 4.8 puts a widget back into the accessible tree each time it is shown: it is left
// out again.
void showDecoration(Gtk::Widget& widget, bool shown);
// A managed image of a named icon that only decorates.
Gtk::Image* decorativeImage(const char* iconName);

// GTK fixes a widget's role with its type. The role of these comes with a type of their own: a
// class derived from one names its type too, with `Glib::ObjectBase("...")` in its constructor
// (the most derived class sets the type).

// A window read as a dialog whose message must be answered (alerts and questions).
class AlertDialogWindow : public Glib::ExtraClassInit, public Gtk::Window {
 public:
  AlertDialogWindow();
};

// A window read as a dialog (the sheets over the main window).
class DialogWindow : public Glib::ExtraClassInit, public Gtk::Window {
 public:
  DialogWindow();
};

// Gives a GTK class the group role (its class init function).
void groupRoleClassInit(void* klass, void* data);

// A container of GTK's read as a group: what it holds is read, not the container (GTK reads a
// plain overlay or paned by its type name).
template <class Base>
class AsGroup : public Glib::ExtraClassInit, public Base {
 public:
  template <class... Args>
  explicit AsGroup(Args&&... args)
      : Glib::ObjectBase(typeid(AsGroup)),
        Glib::ExtraClassInit(groupRoleClassInit),
        Base(std::forward<Args>(args)...) {}
};

using GroupOverlay = AsGroup<Gtk::Overlay>;

// GTK keeps the pages a stack does not show in the accessible tree: this keeps them out, page by
// page as the stack changes.
void readShownPageOnly(Gtk::Stack& stack);
// The same for every stack inside `widget` (GTK's own, as in a menu with submenus).
void readShownPagesOnly(Gtk::Widget& widget);

// GTK 4.8 has no announcement, and an element a screen reader has not read yet reports no
// change: a line that shows for the first time is silent. While the line shows, its text is
// also the description of the control that has the keyboard (or of the window without one),
// which is on the bus and reports the change; the control gets its own description back after.
class MessageCarrier {
 public:
  // How long the control keeps the message: while it shows (a failure about the field that has
  // the keyboard describes it), or until the keyboard moves on (news about nothing the control
  // does: it is heard once, and the control is read by its own hint when the keyboard comes back).
  enum class Hold { whileShown, untilFocusMoves };

  explicit MessageCarrier(Hold hold = Hold::whileShown);
  ~MessageCarrier();
  MessageCarrier(const MessageCarrier&) = delete;
  MessageCarrier& operator=(const MessageCarrier&) = delete;

  // Carries `text` from `line`'s window (empty: gives the description back).
  void carry(Gtk::Widget& line, const Glib::ustring& text);

 private:
  void giveBack();
  static void focusMoved(GObject* root, GParamSpec*, gpointer self);
  Hold hold_;
  GWeakRef carrier_;
  // While a message waits for the keyboard to move on: the window it watches.
  GWeakRef watched_;
  gulong watch_ = 0;
};

// A box read as an alert: a screen reader reads it out each time it shows.
class AlertBox : public Glib::ExtraClassInit, public Gtk::Box {
 public:
  explicit AlertBox(Gtk::Orientation orientation = Gtk::Orientation::HORIZONTAL, int spacing = 0);

  // Shows `text` (empty: hides the box). It is read out as it shows and when it changes; the
  // same text again while it shows is not.
  void say(Gtk::Label& line, const Glib::ustring& text);

 private:
  MessageCarrier carrier_;
};

// A line read as an alert: a screen reader reads it out each time it shows.
class AlertLabel : public Glib::ExtraClassInit, public Gtk::Label {
 public:
  AlertLabel();

  // Shows `text` (empty: hides the line). It is read out as it shows and when it changes; the
  // same text again while it shows is not.
  void say(const Glib::ustring& text);

 private:
  MessageCarrier carrier_;
};

// Whether the keyboard focus is on `widget` or inside it.
bool holdsFocus(Gtk::Widget& widget);

// A text field's caret, and the other end of its selection (the caret itself when nothing is
// selected).
struct TextCaret {
  int cursor = 0;
  int bound = 0;
  friend bool operator==(const TextCaret&, const TextCaret&) = default;
};
// None for a widget that is no text field.
std::optional<TextCaret> textCaretOf(GtkWidget* widget);
void setTextCaret(GtkWidget* widget, TextCaret caret);

// Gives `widget` the keyboard as it is: a text field keeps its caret and selection, where GTK
// would select its whole text (and the next key typed would replace it).
bool grabFocusKeepingCaret(GtkWidget* widget);

// Where the keyboard was inside a part of a window, with a text field's caret and selection:
// taken when something covers that part, given back as it was when the cover goes.
class KeyboardSpot {
 public:
  KeyboardSpot();
  ~KeyboardSpot();
  KeyboardSpot(const KeyboardSpot&) = delete;
  KeyboardSpot& operator=(const KeyboardSpot&) = delete;

  // Remembers `focus`, the window's focus now, when it lies inside `part`.
  void take(GtkWidget* focus, Gtk::Widget& part);
  // Gives the keyboard back to the remembered control while it is still shown and enabled, once;
  // false when there is none.
  bool giveBack();

 private:
  GWeakRef widget_;
  std::optional<TextCaret> caret_;
};

// Runs `activated` when Return is pressed in `field` (a password field: gtkmm does not offer
// its "activate" signal).
void onActivate(Gtk::Widget& field, std::function<void()> activated);

// Where the keyboard goes back to when a window, sheet or alert over `below` goes: the control
// that had it when that one opened, while it is still shown and enabled; else the nearest shown
// control holding it (the menu button of a pop-over that has closed meanwhile).
class FocusReturn {
 public:
  FocusReturn();
  // Remembers `below`'s focus now.
  explicit FocusReturn(Gtk::Window& below);
  ~FocusReturn();
  FocusReturn(FocusReturn&& other) noexcept;
  FocusReturn& operator=(FocusReturn&& other) noexcept;
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

  // Gives the keyboard back; false when no such control is left (the caller picks one).
  bool restore();

 private:
  GWeakRef window_;
  GWeakRef widget_;
};

// Keeps the keyboard focus while controls wait. GTK drops the focus of a control that is
// disabled: the focus waits on `fallback` instead (or nowhere, without one), and goes back to
// the control once it is enabled again, unless the user moved it meanwhile. The widgets belong
// to one view that outlives the keeper's use.
class FocusKeeper {
 public:
  explicit FocusKeeper(Gtk::Widget* fallback) : fallback_(fallback) {}
  explicit FocusKeeper(Gtk::Widget& fallback) : fallback_(&fallback) {}

  void setSensitive(Gtk::Widget& widget, bool sensitive);
  // For work that may end at once (a read that fails, an icon applied): a control that holds
  // the keyboard when it starts waiting keeps it, so that the focus does not jump away and
  // back. GTK would move the focus off a disabled control: this one stays enabled for GTK,
  // looks and reads disabled and refuses keys and the pointer, and is disabled for good once
  // the keyboard leaves it. The others are disabled.
  void setWaiting(Gtk::Widget& widget, bool waiting);

 private:
  Gtk::Widget* fallback_;
  GtkWidget* left_ = nullptr;  // the focused widget a disabled control held
};

}  // namespace quorvel::platform
