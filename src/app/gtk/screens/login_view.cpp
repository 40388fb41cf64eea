/*
 * Builds the sign-in screen as a scrolled column bound to a LoginModel. Each entry's change signal
 * copies what was typed into the model, and buttons, Return and links call the model's actions.
 * The model's revision subscription then schedules refresh, which reads everything back from the
 * model: the subtitle, which step shows, field texts, button sensitivity, the spinner and the
 * error callout. Widgets are built in the constructor in screen order, and refresh runs last
 * there, once every pointer it uses is set.
 */
#include "app/gtk/screens/login_view.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include <string>

#include "app/gtk/screens/screen_widgets.h"
#include "app/gtk/symbol_icons.h"
#include "platform/gtk/secret_entry_buffer.h"
#include "workspace/gtk/brand_mark.h"

namespace quorvel::app {

namespace {

// Puts a field under its caption and stretches it across the column. The box is managed, so the
// container it is appended to owns it.
Gtk::Box* fieldGroup(std::string_view title, Gtk::Widget& field) {
  auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  group->append(*makeText(title, "quorvel-field-label"));
  field.set_hexpand(true);
  group->append(field);
  return group;
}

// A flat, link-styled button kept at the start edge. The widget name lets each link be found on
// its own.
Gtk::Button* linkButton(std::string_view title, std::string_view name) {
  auto* button = Gtk::make_managed<Gtk::Button>(std::string(title));
  button->add_css_class("link");
  button->add_css_class("flat");
  button->set_name(std::string(name));
  button->set_halign(Gtk::Align::START);
  return button;
}

// Writes a text into an entry only when it differs, so that typing keeps the cursor.
void showText(Gtk::Editable& field, const std::string& text) {
  if (field.get_text().raw() != text) field.set_text(text);
}

}  // namespace

LoginView::LoginView(std::shared_ptr<store::WorkspaceStore> store,
                     const ScreenEnvironment& environment)
    : model_(std::move(store), environment.links, environment.opener) {
  set_name("login-screen");
  // Only vertical scrolling: the column keeps its width, and a tall form scrolls.
  set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  auto* column = Gtk::make_managed<ColumnBox>(500, 24);
  column->set_margin(32);

  auto* mark = Gtk::make_managed<Gtk::Image>();
  workspace::showBrandMark(*mark, 80);
  mark->set_halign(Gtk::Align::START);
  platform::hideFromAccessibility(*mark);
  column->append(*mark);
  auto* heading = makeText(LoginModel::heading, "quorvel-large-title");
  markHeading(*heading);
  column->append(*heading);
  // Starts empty; refresh fills it from the model's current subtitle.
  subtitle_ = makeText("", "quorvel-secondary");
  subtitle_->set_name("login-subtitle");
  column->append(*subtitle_);

  // Credentials step.
  credentials_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 24);
  email_.set_name("login-email");
  email_.set_placeholder_text(std::string(LoginModel::emailPlaceholder));
  email_.set_input_purpose(Gtk::InputPurpose::EMAIL);
  email_.set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::LOWERCASE);
  setAccessibleLabel(email_, LoginModel::emailLabel);
  // refresh writes the model's email back through showText, which skips an equal text, so this
  // copy does not echo back into the entry.
  email_.signal_changed().connect([this] { model_.email = email_.get_text(); });
  credentials_->append(*fieldGroup(LoginModel::emailLabel, email_));
  password_.set_name("login-password");
  password_.property_placeholder_text() = std::string(LoginModel::passwordLabel);
  password_.set_show_peek_icon(true);
  // GTK's eye for showing the password takes clicks only, and reads as its type.
  for (auto* part = password_.get_first_child(); part; part = part->get_next_sibling()) {
    if (GTK_IS_IMAGE(part->gobj())) platform::hideFromAccessibility(*part);
  }
  setAccessibleLabel(password_, LoginModel::passwordLabel);
  // The firm's password: the accessibility bus hears only bullets; the model reads what was typed.
  platform::keepTypedSecretOffTheBus(GTK_WIDGET(password_.gobj()));
  // The model gets the text through typedSecret, not get_text, the same reading refresh compares
  // against.
  password_.signal_changed().connect(
      [this] { model_.password = platform::typedSecret(GTK_WIDGET(password_.gobj())); });
  // Return signs in, as the button does while it can.
  platform::onActivate(password_, [this] {
    // The check matters here because Return reaches the entry even while refresh has made the
    // button insensitive.
    if (model_.signInEnabled()) model_.signIn();
  });
  credentials_->append(*fieldGroup(LoginModel::passwordLabel, password_));

  auto* signInLabel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  signInLabel->append(progress_);
  auto* signInText = Gtk::make_managed<Gtk::Label>(std::string(LoginModel::signInTitle));
  signInText->set_hexpand(true);
  signInLabel->append(*signInText);
  signIn_.set_child(*signInLabel);
  signIn_.set_name("login-sign-in");
  signIn_.add_css_class("suggested-action");
  signIn_.add_css_class("pill");
  setAccessibleLabel(signIn_, LoginModel::signInTitle);
  // No guard is needed: refresh keeps the button insensitive whenever signInEnabled is false.
  signIn_.signal_clicked().connect([this] { model_.signIn(); });
  credentials_->append(signIn_);
  auto* recover = linkButton(LoginModel::recoverTitle, "login-recover");
  recover->signal_clicked().connect([this] { model_.recoverAccess(); });
  credentials_->append(*recover);
  column->append(*credentials_);

  // Code step.
  codeStep_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 24);
  code_.set_name("login-code");
  code_.set_placeholder_text(std::string(LoginModel::codePlaceholder));
  setAccessibleLabel(code_, LoginModel::codePlaceholder);
  code_.signal_changed().connect([this] { model_.code = code_.get_text(); });
  code_.signal_activate().connect([this] {
    // Return in the code field verifies only when the model allows it, matching the Verify
    // button's sensitivity.
    if (model_.verifyEnabled()) model_.verify();
  });
  codeStep_->append(code_);
  verify_.set_label(std::string(LoginModel::verifyTitle));
  verify_.set_name("login-verify");
  verify_.add_css_class("suggested-action");
  verify_.signal_clicked().connect([this] { model_.verify(); });
  codeStep_->append(verify_);
  auto* cancel = Gtk::make_managed<Gtk::Button>(std::string(LoginModel::cancelTitle));
  cancel->set_name("login-cancel");
  cancel->signal_clicked().connect([this] { model_.cancel(); });
  codeStep_->append(*cancel);
  column->append(*codeStep_);

  // The store's failure sentence, read out as it shows.
  error_ = Gtk::make_managed<platform::AlertBox>(Gtk::Orientation::HORIZONTAL, 8);
  error_->append(*makeSymbolImage(LoginModel::errorSymbol));
  errorText_ = makeText("");
  errorText_->set_hexpand(true);
  error_->append(*errorText_);
  error_->add_css_class("quorvel-error");
  error_->add_css_class("quorvel-callout");
  error_->set_name("login-error");
  column->append(*error_);

  column->append(*Gtk::make_managed<Gtk::Separator>());
  auto* links = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  links->add_css_class("quorvel-callout");
  auto* privacy = linkButton(LoginModel::privacyTitle, "login-privacy");
  privacy->signal_clicked().connect([this] { model_.openPrivacy(); });
  links->append(*privacy);
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  links->append(*space);
  auto* help = linkButton(LoginModel::helpTitle, "login-help");
  help->signal_clicked().connect([this] { model_.openHelp(); });
  links->append(*help);
  column->append(*links);
  column->append(*makeText(LoginModel::footnote, "quorvel-footnote quorvel-secondary"));

  set_child(column->centred());
  // A revision does not redraw inside the notification; it asks redraw_ to run refresh later.
  revision_ = model_.revision.subscribe([this](const auto&) { redraw_.schedule(); });
  // Sets the starting state before the screen shows: one step hidden, the buttons' sensitivity and
  // an empty or current error.
  refresh();
}

LoginView::~LoginView() {
  // Cancelled first, so no later revision can schedule a refresh on a view being torn down.
  revision_.cancel();
}

void LoginView::refresh() {
  subtitle_->set_text(std::string(model_.subtitle()));
  // The keyboard in the step that goes moves to the first field of the one that comes.
  const bool stepChanges = codeStep_->get_visible() != model_.codeStep();
  const bool keyboardInStep =
      stepChanges && platform::holdsFocus(model_.codeStep() ? *credentials_ : *codeStep_);
  credentials_->set_visible(!model_.codeStep());
  codeStep_->set_visible(model_.codeStep());
  // Focus moves only after the new step is visible, since a hidden widget cannot take the
  // keyboard.
  if (keyboardInStep) (model_.codeStep() ? code_ : email_).grab_focus();
  showText(email_, model_.email.get());
  // The comparison uses the typed secret, as the change handler does, so an unchanged password is
  // not rewritten and the cursor stays put.
  if (platform::typedSecret(GTK_WIDGET(password_.gobj())) != model_.password.get())
    password_.set_text(model_.password.get());
  showText(code_, model_.code.get());
  // A button that waits gives the keyboard to its field (GTK would drop it): after a failure the
  // user is there to type again.
  if (!model_.signInEnabled() && platform::holdsFocus(signIn_)) password_.grab_focus();
  signIn_.set_sensitive(model_.signInEnabled());
  // The spinner beside the Sign In text shows and spins together, only while the model reports
  // progress.
  progress_.set_visible(model_.progressShown());
  progress_.set_spinning(model_.progressShown());
  if (!model_.verifyEnabled() && platform::holdsFocus(verify_)) code_.grab_focus();
  verify_.set_sensitive(model_.verifyEnabled());
  // The alert box sets the label to the model's message and announces it as the comment at its
  // construction describes.
  error_->say(*errorText_, model_.message());
}

}  // namespace quorvel::app
