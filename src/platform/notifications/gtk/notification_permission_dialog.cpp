#include "platform/notifications/gtk/notification_permission_dialog.h"

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "core/executor.h"
#include "platform/gtk/accessible.h"
#include "platform/gtk/question_window.h"

namespace quorvel::platform {
namespace {

constexpr const char* kHeading = "Quorvel quiere enviarte notificaciones";
constexpr const char* kExplanation =
    "Te avisaremos de tus plazos y de las novedades de tu despacho. Las notificaciones pueden "
    "incluir alertas y sonidos.";
constexpr const char* kRefuse = "No permitir";
constexpr const char* kAllow = "Permitir";

class PermissionWindow {
 public:
  PermissionWindow(Gtk::Window* parent, std::function<void(std::optional<bool>)> answered)
      : answered_(std::move(answered)),
        box_(Gtk::Orientation::VERTICAL, 12),
        buttons_(Gtk::Orientation::HORIZONTAL, 8),
        refuse_(kRefuse),
        allow_(kAllow) {
    setUpQuestionWindow(window_, "notification-permission", parent,
                        [this] { answer(std::nullopt); });

    box_.set_margin(20);
    heading_.set_text(kHeading);
    wrapQuestionText(heading_);
    heading_.add_css_class("title-4");
    heading_.set_name("notification-permission-heading");
    explanation_.set_text(kExplanation);
    wrapQuestionText(explanation_);
    explanation_.set_name("notification-permission-explanation");
    refuse_.set_name("notification-permission-refuse");
    allow_.set_name("notification-permission-allow");
    setUpAnswers(buttons_, refuse_, allow_);
    // Read with the window when it opens, whichever answer has the focus.
    setAccessibleDescription(window_, std::string(kHeading) + ". " + kExplanation);

    box_.append(heading_);
    box_.append(explanation_);
    box_.append(buttons_);
    window_.set_child(box_);

    refuse_.signal_clicked().connect([this] { answer(false); });
    allow_.signal_clicked().connect([this] { answer(true); });
    // Escape leaves the question unanswered, as closing the window does.
    auto escape = Gtk::ShortcutController::create();
    escape->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
          answer(std::nullopt);
          return true;
        })));
    window_.add_controller(escape);
    window_.present();
  }

  ~PermissionWindow() { window_.hide(); }

 private:
  void answer(std::optional<bool> value) {
    if (auto answered = std::exchange(answered_, nullptr)) answered(value);
  }

  std::function<void(std::optional<bool>)> answered_;
  AlertDialogWindow window_;
  Gtk::Box box_;
  Gtk::Label heading_;
  Gtk::Label explanation_;
  Gtk::Box buttons_;
  Gtk::Button refuse_;
  Gtk::Button allow_;
};

// Waits for the person's answer; the window closes when the answer arrives or the waiting
// coroutine is destroyed.
class PermissionAwaiter {
 public:
  explicit PermissionAwaiter(Gtk::Window* parent) : parent_(parent) {}
  PermissionAwaiter(const PermissionAwaiter&) = delete;
  PermissionAwaiter& operator=(const PermissionAwaiter&) = delete;
  ~PermissionAwaiter() {
    if (state_) state_->waiting = {};
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    state_ = std::make_shared<State>();
    state_->waiting = waiting;
    state_->window = std::make_unique<PermissionWindow>(
        parent_, [state = std::weak_ptr<State>(state_)](std::optional<bool> value) {
          auto shared = state.lock();
          if (!shared) return;
          shared->answer = value;
          // Resume outside the button's signal emission: resuming may destroy the window.
          core::mainExecutor()->post([shared] {
            if (auto waiting = std::exchange(shared->waiting, {})) core::detail::resumeNow(waiting);
          });
        });
  }
  std::optional<bool> await_resume() {
    state_->window.reset();
    return state_->answer;
  }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    std::optional<bool> answer;
    std::unique_ptr<PermissionWindow> window;
  };

  Gtk::Window* parent_;
  std::shared_ptr<State> state_;
};

core::Task<std::optional<bool>> askPermission(std::function<Gtk::Window*()> parent) {
  PermissionAwaiter answer(questionParent(parent));
  co_return co_await answer;
}

}  // namespace

NotificationPermissionPrompt makeNotificationPermissionPrompt(
    std::function<Gtk::Window*()> parent) {
  return [parent = std::move(parent)] { return askPermission(parent); };
}

}  // namespace quorvel::platform
