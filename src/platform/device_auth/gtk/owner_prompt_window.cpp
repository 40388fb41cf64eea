#include "platform/device_auth/gtk/owner_prompt_window.h"

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <utility>

#include "core/build_settings.h"
#include "platform/device_auth/linux/pam_authentication.h"
#include "platform/gtk/question_window.h"

namespace quorvel::platform {

namespace {

constexpr const char* kAcceptTitle = "Aceptar";

class OwnerPromptWindow final : public OwnerPrompt {
 public:
  OwnerPromptWindow(Gtk::Window* parent, const std::string& reason, const std::string& cancelTitle,
                    std::function<void()> cancelled)
      : cancelled_(std::move(cancelled)),
        box_(Gtk::Orientation::VERTICAL, 12),
        buttons_(Gtk::Orientation::HORIZONTAL, 8),
        cancel_(cancelTitle),
        accept_(kAcceptTitle) {
    setUpQuestionWindow(window_, "device-owner-prompt", parent, [this] { cancel(); });

    box_.set_margin(20);
    reason_.set_text(reason);
    wrapQuestionText(reason_);
    reason_.set_name("device-owner-reason");
    wrapQuestionText(message_);
    message_.set_name("device-owner-message");
    message_.set_visible(false);
    question_.set_xalign(0);
    question_.set_name("device-owner-question");
    question_.set_visible(false);
    answer_.set_name("device-owner-answer");
    answer_.set_visible(false);
    cancel_.set_name("device-owner-cancel");
    accept_.set_name("device-owner-accept");
    accept_.set_sensitive(false);
    setUpAnswers(buttons_, cancel_, accept_);

    box_.append(reason_);
    box_.append(message_);
    box_.append(question_);
    box_.append(answer_);
    box_.append(buttons_);
    window_.set_child(box_);

    cancel_.signal_clicked().connect([this] { cancel(); });
    accept_.signal_clicked().connect([this] { submit(); });
    answer_.signal_activate().connect([this] { submit(); });
    window_.present();
  }

  ~OwnerPromptWindow() override {
    answer_.set_text("");
    window_.hide();
  }

  void showMessage(const std::string& text, bool error) override {
    message_.set_text(text);
    message_.set_visible(!text.empty());
    if (error) {
      message_.add_css_class("error");
    } else {
      message_.remove_css_class("error");
    }
  }

  void ask(const std::string& prompt, bool secret,
           std::function<void(std::string)> answered) override {
    answered_ = std::move(answered);
    question_.set_text(prompt);
    question_.set_visible(!prompt.empty());
    answer_.set_visibility(!secret);
    answer_.set_input_purpose(secret ? Gtk::InputPurpose::PASSWORD : Gtk::InputPurpose::FREE_FORM);
    answer_.set_text("");
    answer_.set_visible(true);
    answer_.set_sensitive(true);
    accept_.set_sensitive(true);
    answer_.grab_focus();
  }

 private:
  void submit() {
    if (!answered_) return;
    auto answered = std::exchange(answered_, nullptr);
    std::string answer = answer_.get_text();
    answer_.set_text("");
    // Nothing to answer until the system asks again.
    answer_.set_sensitive(false);
    accept_.set_sensitive(false);
    answered(std::move(answer));
  }

  void cancel() {
    answered_ = nullptr;
    if (auto cancelled = std::exchange(cancelled_, nullptr)) cancelled();
  }

  std::function<void()> cancelled_;
  std::function<void(std::string)> answered_;
  Gtk::Window window_;
  Gtk::Box box_;
  Gtk::Label reason_;
  Gtk::Label message_;
  Gtk::Label question_;
  Gtk::Entry answer_;
  Gtk::Box buttons_;
  Gtk::Button cancel_;
  Gtk::Button accept_;
};

}  // namespace

GtkOwnerPromptFactory::GtkOwnerPromptFactory(std::function<Gtk::Window*()> parent)
    : parent_(std::move(parent)) {}

std::unique_ptr<OwnerPrompt> GtkOwnerPromptFactory::open(const std::string& reason,
                                                         const std::string& cancelTitle,
                                                         std::function<void()> cancelled) {
  return std::make_unique<OwnerPromptWindow>(questionParent(parent_), reason, cancelTitle,
                                             std::move(cancelled));
}

std::shared_ptr<DeviceOwnerAuthenticator> makeSystemDeviceOwnerAuthenticator(
    const core::BuildSettings& settings, std::function<Gtk::Window*()> parent) {
  return std::make_shared<PamDeviceOwnerAuthenticator>(
      settings.valueOr(core::setting::pamService, "quorvel"),
      std::make_shared<GtkOwnerPromptFactory>(std::move(parent)));
}

}  // namespace quorvel::platform
