#include "platform/gtk/accessible.h"

#include <gtk/gtk.h>
#include <gtkmm/root.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::platform {

namespace {

void alertDialogRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
}

void dialogRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_DIALOG);
}

void alertRole(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_ALERT);
}

}  // namespace

void setAccessibleLabel(Gtk::Widget& widget, std::string_view label) {
  const std::string text(label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
}

namespace {

// The description given through setAccessibleDescription, kept to be given back after a message
// borrowed it (GTK has no getter).
constexpr const char* ownDescriptionKey = "quorvel-own-description";

}  // namespace

void setAccessibleDescription(Gtk::Widget& widget, std::string_view description) {
  const std::string text(description);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
  g_object_set_data_full(G_OBJECT(widget.gobj()), ownDescriptionKey, g_strdup(text.c_str()),
                         g_free);
}

void setLabelledBy(Gtk::Widget& widget, Gtk::Widget& label) {
  gtk_accessible_update_relation(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 label.gobj(), nullptr, -1);
}

namespace {

void collectTexts(GtkWidget* widget, std::string& into) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(widget));
    if (text.empty()) return;
    if (!into.empty()) into += ' ';
    into += text;
    return;
  }
  for (auto* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    collectTexts(child, into);
  }
}

}  // namespace

void readByItsText(Gtk::Widget& widget) {
  std::string text;
  collectTexts(widget.gobj(), text);
  setAccessibleLabel(widget, text);
}

void hideFromAccessibility(Gtk::Widget& widget, bool hidden) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                              hidden ? TRUE : FALSE, -1);
}

void showDecoration(Gtk::Widget& widget, bool shown) {
  widget.set_visible(shown);
  hideFromAccessibility(widget);
}

Gtk::Image* decorativeImage(const char* iconName) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName);
  hideFromAccessibility(*image);
  return image;
}

namespace {

// Once the application's window is up, a window of a class derived from these can get its
// accessible object while it is still being built, before its class applies: GTK gives that
// object the generic role (read back through GTK the role still looks right), and a screen
// reader meets a panel where a dialog was meant. Setting the role on the window itself, before
// it is shown and on the bus, gives its accessible object the role.
void keepRole(Gtk::Window& window, GtkAccessibleRole role) {
  g_object_set(window.gobj(), "accessible-role", role, nullptr);
}

// GTK 4.8 tells the bus about the focus only when it moves: the answer that had the focus before
// the window was on the bus is never announced. Each time the window gets the keyboard, the focus
// is given again, so that a screen reader hears where it is.
void announceFocusWhenActive(Gtk::Window& window) {
  window.property_is_active().signal_changed().connect([&window] {
    if (!window.is_active()) return;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window.gobj()));
    if (!focus || !gtk_widget_get_mapped(focus)) return;
    g_object_ref(focus);
    window.unset_focus();
    // What the user typed in a field stays as it was: coming back to the window selects nothing.
    grabFocusKeepingCaret(focus);
    g_object_unref(focus);
  });
}

// A text field takes the keyboard without GTK selecting its whole text: selecting and putting the
// selection back would pass the desktop's primary selection to and fro, and its late answer
// clears the selection.
bool grabKeepingCaret(GtkWidget* widget, std::optional<TextCaret> caret) {
  bool grabbed = false;
  if (GTK_IS_TEXT(widget)) {
    grabbed = gtk_text_grab_focus_without_selecting(GTK_TEXT(widget));
  } else if (GTK_IS_ENTRY(widget)) {
    grabbed = gtk_entry_grab_focus_without_selecting(GTK_ENTRY(widget));
  } else {
    grabbed = gtk_widget_grab_focus(widget);
  }
  if (!grabbed) return false;
  if (caret && textCaretOf(widget) != caret) setTextCaret(widget, *caret);
  return true;
}

}  // namespace

AlertDialogWindow::AlertDialogWindow()
    : Glib::ObjectBase("QuorvelAlertDialogWindow"), Glib::ExtraClassInit(alertDialogRole) {
  keepRole(*this, GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
  announceFocusWhenActive(*this);
}

DialogWindow::DialogWindow()
    : Glib::ObjectBase("QuorvelDialogWindow"), Glib::ExtraClassInit(dialogRole) {
  keepRole(*this, GTK_ACCESSIBLE_ROLE_DIALOG);
  announceFocusWhenActive(*this);
}

void groupRoleClassInit(void* klass, void*) {
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_GROUP);
}

void readShownPageOnly(Gtk::Stack& stack) {
  const auto follow = [&stack] {
    auto* shown = stack.get_visible_child();
    for (auto* page = stack.get_first_child(); page; page = page->get_next_sibling()) {
      hideFromAccessibility(*page, page != shown);
    }
  };
  stack.property_visible_child().signal_changed().connect(follow);
  follow();
}

void readShownPagesOnly(Gtk::Widget& widget) {
  if (auto* stack = dynamic_cast<Gtk::Stack*>(&widget)) readShownPageOnly(*stack);
  for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    readShownPagesOnly(*child);
  }
}

AlertBox::AlertBox(Gtk::Orientation orientation, int spacing)
    : Glib::ObjectBase("QuorvelAlertBox"),
      Glib::ExtraClassInit(alertRole),
      Gtk::Box(orientation, spacing) {}

namespace {

// The line shows first, empty, and takes its text after: once a screen reader has read the line,
// the bus reports its new name.
void showAlert(Gtk::Widget& alert, const std::function<void(const Glib::ustring&)>& setText,
               const Glib::ustring& text) {
  if (text.empty()) {
    alert.set_visible(false);
    setText(text);
    return;
  }
  if (!alert.get_visible()) setText("");
  alert.set_visible(true);
  setText(text);
}

// A line is heard once as it shows or changes: a view that shows it again as it refreshes
// (at every key typed into a field) leaves it, and what carries it, alone.
bool alreadySaid(const Gtk::Widget& alert, const Glib::ustring& current,
                 const Glib::ustring& text) {
  return !text.empty() && alert.get_visible() && current == text;
}

}  // namespace

namespace {

// The element on the bus for what has the keyboard in `root`: a field's text part is not on the
// bus, the field is. Null when nothing shown has it.
GtkWidget* focusCarrier(GtkRoot* root) {
  GtkWidget* focus = gtk_root_get_focus(root);
  if (GtkWidget* parent = focus ? gtk_widget_get_parent(focus) : nullptr;
      parent && GTK_IS_EDITABLE(parent) && GTK_IS_EDITABLE(focus) &&
      gtk_editable_get_delegate(GTK_EDITABLE(parent)) == GTK_EDITABLE(focus)) {
    focus = parent;
  }
  return focus && gtk_widget_get_mapped(focus) ? focus : nullptr;
}

}  // namespace

MessageCarrier::MessageCarrier(Hold hold) : hold_(hold) {
  g_weak_ref_init(&carrier_, nullptr);
  g_weak_ref_init(&watched_, nullptr);
}

MessageCarrier::~MessageCarrier() {
  giveBack();
  g_weak_ref_clear(&carrier_);
  g_weak_ref_clear(&watched_);
}

void MessageCarrier::focusMoved(GObject* root, GParamSpec*, gpointer self) {
  auto* carrier = static_cast<MessageCarrier*>(self);
  auto* held = static_cast<GtkWidget*>(g_weak_ref_get(&carrier->carrier_));
  // Given back as the keyboard leaves: the control is no longer what a screen reader reads, so
  // the change is not read out.
  const bool left = focusCarrier(GTK_ROOT(root)) != held;
  if (held) g_object_unref(held);
  if (left) carrier->giveBack();
}

void MessageCarrier::giveBack() {
  if (auto* watched = static_cast<GObject*>(g_weak_ref_get(&watched_))) {
    g_signal_handler_disconnect(watched, watch_);
    g_object_unref(watched);
  }
  g_weak_ref_set(&watched_, nullptr);
  watch_ = 0;
  auto* carrier = static_cast<GtkWidget*>(g_weak_ref_get(&carrier_));
  if (!carrier) return;
  g_weak_ref_set(&carrier_, nullptr);
  const auto* own =
      static_cast<const char*>(g_object_get_data(G_OBJECT(carrier), ownDescriptionKey));
  if (own) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(carrier), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   own, -1);
  } else {
    gtk_accessible_reset_property(GTK_ACCESSIBLE(carrier), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  }
  g_object_unref(carrier);
}

void MessageCarrier::carry(Gtk::Widget& line, const Glib::ustring& text) {
  giveBack();
  GtkRoot* root = gtk_widget_get_root(line.gobj());
  if (text.empty() || !root) return;
  GtkWidget* focus = focusCarrier(root);
  GtkWidget* carrier = focus ? focus : GTK_WIDGET(root);
  gtk_accessible_update_property(GTK_ACCESSIBLE(carrier), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
  g_weak_ref_set(&carrier_, carrier);
  if (hold_ == Hold::untilFocusMoves && focus && GTK_IS_WINDOW(root)) {
    watch_ = g_signal_connect(root, "notify::focus-widget", G_CALLBACK(focusMoved), this);
    g_weak_ref_set(&watched_, root);
  }
}

void AlertBox::say(Gtk::Label& line, const Glib::ustring& text) {
  if (alreadySaid(*this, line.get_text(), text)) return;
  showAlert(
      *this,
      [this, &line](const Glib::ustring& shown) {
        line.set_text(shown);
        setAccessibleLabel(*this, shown.raw());
      },
      text);
  carrier_.carry(*this, text);
}

AlertLabel::AlertLabel() : Glib::ObjectBase("QuorvelAlertLabel"), Glib::ExtraClassInit(alertRole) {}

void AlertLabel::say(const Glib::ustring& text) {
  if (alreadySaid(*this, get_text(), text)) return;
  showAlert(
      *this, [this](const Glib::ustring& shown) { set_text(shown); }, text);
  carrier_.carry(*this, text);
}

namespace {

// The window's focus read through GTK: the window may still name a widget already gone, and
// wrapping that one again is refused.
GtkWidget* focusOf(Gtk::Widget& widget) {
  auto* root = gtk_widget_get_root(widget.gobj());
  return root ? gtk_root_get_focus(root) : nullptr;
}

bool within(GtkWidget* focus, Gtk::Widget& widget) {
  return focus && (focus == widget.gobj() || gtk_widget_is_ancestor(focus, widget.gobj()));
}

}  // namespace

bool holdsFocus(Gtk::Widget& widget) {
  return within(focusOf(widget), widget);
}

std::optional<TextCaret> textCaretOf(GtkWidget* widget) {
  if (!widget || !GTK_IS_EDITABLE(widget)) return std::nullopt;
  auto* editable = GTK_EDITABLE(widget);
  TextCaret caret;
  caret.cursor = gtk_editable_get_position(editable);
  caret.bound = caret.cursor;
  int start = 0;
  int end = 0;
  // The bound is the end away from the caret: an entry's own property gives the selection's end,
  // whichever it is.
  if (gtk_editable_get_selection_bounds(editable, &start, &end)) {
    caret.bound = caret.cursor == start ? end : start;
  }
  return caret;
}

void setTextCaret(GtkWidget* widget, TextCaret caret) {
  // GTK puts the selection's bound at the start of the region and the caret at its end.
  if (widget && GTK_IS_EDITABLE(widget)) {
    gtk_editable_select_region(GTK_EDITABLE(widget), caret.bound, caret.cursor);
  }
}

bool grabFocusKeepingCaret(GtkWidget* widget) {
  return widget && grabKeepingCaret(widget, textCaretOf(widget));
}

KeyboardSpot::KeyboardSpot() {
  g_weak_ref_init(&widget_, nullptr);
}

KeyboardSpot::~KeyboardSpot() {
  g_weak_ref_clear(&widget_);
}

void KeyboardSpot::take(GtkWidget* focus, Gtk::Widget& part) {
  if (!within(focus, part)) return;
  g_weak_ref_set(&widget_, focus);
  caret_ = textCaretOf(focus);
}

bool KeyboardSpot::giveBack() {
  auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(&widget_));
  g_weak_ref_set(&widget_, nullptr);
  if (!widget) return false;
  bool given = false;
  if (gtk_widget_get_mapped(widget) && gtk_widget_is_sensitive(widget)) {
    given = grabKeepingCaret(widget, caret_);
  }
  g_object_unref(widget);
  return given;
}

void onActivate(Gtk::Widget& field, std::function<void()> activated) {
  g_signal_connect_data(
      field.gobj(), "activate", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      }),
      std::make_unique<std::function<void()>>(std::move(activated)).release(),
      [](gpointer data, GClosure*) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      },
      GConnectFlags(0));
}

FocusReturn::FocusReturn() {
  g_weak_ref_init(&window_, nullptr);
  g_weak_ref_init(&widget_, nullptr);
}

FocusReturn::FocusReturn(Gtk::Window& below) {
  g_weak_ref_init(&window_, below.gobj());
  g_weak_ref_init(&widget_, below.gobj() ? gtk_root_get_focus(GTK_ROOT(below.gobj())) : nullptr);
}

FocusReturn::~FocusReturn() {
  g_weak_ref_clear(&window_);
  g_weak_ref_clear(&widget_);
}

FocusReturn::FocusReturn(FocusReturn&& other) noexcept : FocusReturn() {
  *this = std::move(other);
}

FocusReturn& FocusReturn::operator=(FocusReturn&& other) noexcept {
  if (this == &other) return *this;
  for (auto [to, from] :
       {std::pair{&window_, &other.window_}, std::pair{&widget_, &other.widget_}}) {
    auto* object = static_cast<GObject*>(g_weak_ref_get(from));
    g_weak_ref_set(to, object);
    g_weak_ref_set(from, nullptr);
    if (object) g_object_unref(object);
  }
  return *this;
}

bool FocusReturn::restore() {
  auto* window = static_cast<GObject*>(g_weak_ref_get(&window_));
  auto* widget = static_cast<GObject*>(g_weak_ref_get(&widget_));
  bool restored = false;
  if (window && widget && gtk_widget_get_root(GTK_WIDGET(widget)) == GTK_ROOT(window)) {
    // The control itself, or the nearest shown one around it: an item of a closed pop-over
    // gives way to the pop-over's menu button.
    for (auto* at = GTK_WIDGET(widget); at && at != GTK_WIDGET(window);
         at = gtk_widget_get_parent(at)) {
      if (!gtk_widget_get_mapped(at) || !gtk_widget_is_sensitive(at)) continue;
      if (!gtk_widget_grab_focus(at)) continue;
      GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
      if (focus && gtk_widget_get_mapped(focus)) {
        restored = true;
        break;
      }
    }
  }
  if (widget) g_object_unref(widget);
  if (window) g_object_unref(window);
  return restored;
}

void FocusKeeper::setSensitive(Gtk::Widget& widget, bool sensitive) {
  if (!sensitive) {
    if (widget.get_sensitive() && holdsFocus(widget)) {
      left_ = focusOf(widget);
      if (fallback_) fallback_->grab_focus();
    }
    widget.set_sensitive(false);
    return;
  }
  widget.set_sensitive(true);
  if (within(left_, widget)) {
    const bool waiting = fallback_ ? holdsFocus(*fallback_) : widget.get_root() && !focusOf(widget);
    if (waiting) gtk_widget_grab_focus(left_);
    left_ = nullptr;
  }
}

namespace {

// A control that waits with the keyboard on it (FocusKeeper::setWaiting).
constexpr const char* waitingKey = "quorvel-waiting";

struct Waiting {
  GtkWidget* widget;  // which holds this
  GtkEventController* keys;
  GtkEventController* focus;
  GtkEventController* pointer;
};

gboolean refuseActivation(GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer) {
  switch (key) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return TRUE;
    default:
      return FALSE;
  }
}

void stopWaiting(GtkWidget* widget) {
  auto* waiting = static_cast<Waiting*>(g_object_get_data(G_OBJECT(widget), waitingKey));
  if (!waiting) return;
  for (auto* controller : {waiting->keys, waiting->focus, waiting->pointer}) {
    gtk_widget_remove_controller(widget, controller);
  }
  gtk_widget_remove_css_class(widget, "dim-label");
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_DISABLED, FALSE, -1);
  g_object_set_data(G_OBJECT(widget), waitingKey, nullptr);
}

void keyboardLeft(GtkEventControllerFocus* controller, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  // Only a move to another control counts: the window going inactive keeps its focus where it
  // is, and a window given the focus again (for the bus) has none for an instant.
  GtkRoot* root = gtk_widget_get_root(widget);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus || focus == widget || gtk_widget_is_ancestor(focus, widget)) return;
  stopWaiting(widget);
  gtk_widget_set_sensitive(widget, FALSE);
}

}  // namespace

void FocusKeeper::setWaiting(Gtk::Widget& widget, bool waiting) {
  GtkWidget* raw = widget.gobj();
  const bool held = g_object_get_data(G_OBJECT(raw), waitingKey) != nullptr;
  if (!waiting) {
    stopWaiting(raw);
    widget.set_sensitive(true);
    return;
  }
  if (held) return;
  if (!widget.get_sensitive() || !holdsFocus(widget)) {
    widget.set_sensitive(false);
    return;
  }
  auto* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(refuseActivation), nullptr);
  auto* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(keyboardLeft), nullptr);
  // Presses end here, before the control's own gesture sees them.
  auto* pointer = GTK_EVENT_CONTROLLER(gtk_gesture_click_new());
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(pointer), 0);
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  g_signal_connect(pointer, "pressed",
                   G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer) {
                     gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                   }),
                   nullptr);
  for (auto* controller : {keys, focus, pointer}) gtk_widget_add_controller(raw, controller);
  g_object_set_data_full(
      G_OBJECT(raw), waitingKey,
      std::make_unique<Waiting>(Waiting{raw, keys, focus, pointer}).release(),
      [](gpointer data) { std::unique_ptr<Waiting>(static_cast<Waiting*>(data)); });
  gtk_widget_add_css_class(raw, "dim-label");
  gtk_accessible_update_state(GTK_ACCESSIBLE(raw), GTK_ACCESSIBLE_STATE_DISABLED, TRUE, -1);
}

}  // namespace quorvel::platform
