#include "platform/device_auth/gtk/owner_prompt_window.h"

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <utility>

#include "core/build_settings.h"
#include "platform/device_auth/linux/pam_authentication.h"
#include "platform/gtk/accessible.h"
#include "platform/gtk/question_window.h"
#include "platform/gtk/secret_entry_buffer.h"

namespace quorvel::platform {

namespace {

constexpr const char* kAcceptTitle = "Aceptar";
// Shown from the answer until the system asks again or decides: the check takes seconds.
constexpr const char* kChecking = "Comprobando la contraseña…";

class OwnerPromptWindow final : public OwnerPrompt {
 public:
  OwnerPromptWindow(Gtk::Window* parent, const std::string& reason, const std::string& account,
                    const std::string& cancelTitle, std::function<void()> cancelled)
      : cancelled_(std::move(cancelled)),
        box_(Gtk::Orientation::VERTICAL, 12),
        checking_(Gtk::Orientation::HORIZONTAL, 8),
        buttons_(Gtk::Orientation::HORIZONTAL, 8),
        cancel_(cancelTitle),
        accept_(kAcceptTitle) {
    setUpQuestionWindow(window_, "device-owner-prompt", parent, [this] { cancel(); });

    box_.set_margin(20);
    reason_.set_text(reason);
    wrapQuestionText(reason_);
    reason_.set_name("device-owner-reason");
    account_.set_text(account);
    wrapQuestionText(account_);
    account_.set_name("device-owner-account");
    account_.add_css_class("dim-label");
    checkingText_.set_text(kChecking);
    checking_.set_name("device-owner-checking");
    hideFromAccessibility(spinner_);
    checking_.append(spinner_);
    checking_.append(checkingText_);
    checking_.set_visible(false);
    wrapQuestionText(message_);
    message_.set_name("device-owner-message");
    message_.set_visible(false);
    question_.set_xalign(0);
    question_.set_name("device-owner-question");
    question_.set_visible(false);
    // A secret answer goes into a password field: a screen reader reads neither its text nor
    // how it changes. The plain field is for a question whose answer is shown as typed.
    secret_.set_name("device-owner-answer");
    keepTypedSecretOffTheBus(GTK_WIDGET(secret_.gobj()));
    secret_.set_visible(false);
    plain_.set_name("device-owner-plain-answer");
    plain_.set_visible(false);
    // The field is read by the system's question ("Contraseña"), the window by its reason.
    setLabelledBy(secret_, question_);
    setLabelledBy(plain_, question_);
    setAccessibleDescription(window_, reason);
    cancel_.set_name("device-owner-cancel");
    accept_.set_name("device-owner-accept");
    accept_.set_sensitive(false);
    setUpAnswers(buttons_, cancel_, accept_);

    box_.append(reason_);
    box_.append(account_);
    box_.append(message_);
    box_.append(question_);
    box_.append(secret_);
    box_.append(plain_);
    box_.append(checking_);
    box_.append(buttons_);
    window_.set_child(box_);

    cancel_.signal_clicked().connect([this] { cancel(); });
    accept_.signal_clicked().connect([this] { submit(); });
    onActivate(secret_, [this] { submit(); });
    plain_.signal_activate().connect([this] { submit(); });
    // Escape is the cancel key, as the cancel button.
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
          cancel();
          return true;
        })));
    window_.add_controller(escape);
    window_.present();
  }

  ~OwnerPromptWindow() override {
    secret_.set_text("");
    plain_.set_text("");
    window_.hide();
  }

  void showMessage(const std::string& text, bool error) override {
    setChecking(false);
    // Read out as it shows: a refused password, the system's word.
    message_.say(text);
    if (error) {
      message_.add_css_class("error");
    } else {
      message_.remove_css_class("error");
    }
  }

  void ask(const std::string& prompt, bool secret,
           std::function<void(std::string)> answered) override {
    answered_ = std::move(answered);
    setChecking(false);
    question_.set_text(prompt);
    question_.set_visible(!prompt.empty());
    secret_.set_text("");
    plain_.set_text("");
    secret_.set_visible(secret);
    plain_.set_visible(!secret);
    Gtk::Widget& answer = secret ? static_cast<Gtk::Widget&>(secret_) : plain_;
    answer.set_sensitive(true);
    accept_.set_sensitive(true);
    answer.grab_focus();
  }

 private:
  void submit() {
    if (!answered_) return;
    auto answered = std::exchange(answered_, nullptr);
    const bool secret = secret_.get_visible();
    std::string answer =
        secret ? typedSecret(GTK_WIDGET(secret_.gobj())) : std::string(plain_.get_text());
    // Wipes the typed characters.
    secret_.set_text("");
    plain_.set_text("");
    // Nothing to answer until the system asks again; the keyboard stays on "Cancelar".
    cancel_.grab_focus();
    secret_.set_sensitive(false);
    plain_.set_sensitive(false);
    accept_.set_sensitive(false);
    setChecking(true);
    answered(std::move(answer));
  }

  void setChecking(bool checking) {
    checking_.set_visible(checking);
    if (checking) {
      spinner_.start();
    } else {
      spinner_.stop();
    }
  }

  void cancel() {
    answered_ = nullptr;
    if (auto cancelled = std::exchange(cancelled_, nullptr)) cancelled();
  }

  std::function<void()> cancelled_;
  std::function<void(std::string)> answered_;
  AlertDialogWindow window_;
  Gtk::Box box_;
  Gtk::Label reason_;
  Gtk::Label account_;
  AlertLabel message_;
  Gtk::Label question_;
  Gtk::PasswordEntry secret_;
  Gtk::Entry plain_;
  Gtk::Box checking_;
  Gtk::Spinner spinner_;
  Gtk::Label checkingText_;
  Gtk::Box buttons_;
  Gtk::Button cancel_;
  Gtk::Button accept_;
};

}  // namespace

GtkOwnerPromptFactory::GtkOwnerPromptFactory(std::function<Gtk::Window*()> parent)
    : parent_(std::move(parent)) {}

std::unique_ptr<OwnerPrompt> GtkOwnerPromptFactory::open(const std::string& reason,
                                                         const std::string& account,
                                                         const std::string& cancelTitle,
                                                         std::function<void()> cancelled) {
  return std::make_unique<OwnerPromptWindow>(questionParent(parent_), reason, account, cancelTitle,
                                             std::move(cancelled));
}

std::shared_ptr<DeviceOwnerAuthenticator> makeSystemDeviceOwnerAuthenticator(
    const core::BuildSettings& settings, std::function<Gtk::Window*()> parent) {
  return std::make_shared<PamDeviceOwnerAuthenticator>(
      settings.valueOr(core::setting::pamService, "quorvel"),
      std::make_shared<GtkOwnerPromptFactory>(std::move(parent)));
}

}  // namespace quorvel::platform
