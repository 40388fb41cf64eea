/*
 * Provides the GTK side of the release updater: a user driver that shows one modal window for
 * progress, results and failures, and a factory that makes ReleaseUpdater controllers for
 * DesktopUpdates. The window is built on the first message and then reused, and show() switches it
 * between a busy state with "Cancelar" and a finished state with "Aceptar". A cancel callback
 * given to showDownloading is called at most once. The factory reads the signer key, feed and
 * running build number from the build settings on each call and returns no controller when the key
 * or feed is missing.
 */
#include "services/updates/gtk/release_updater_gtk.h"

#include <glibmm/spawn.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "core/http_client.h"
#include "platform/gtk/accessible.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/release_updater.h"

namespace quorvel::services {

namespace {

// The updater's own window: progress while it downloads and installs, with "Cancelar" (also
// Escape and the window's close button), and what went wrong.
class GtkUpdateUserDriver final : public UpdateUserDriver {
 public:
  // application may be null: then no parent window is set and relaunch does not quit.
  explicit GtkUpdateUserDriver(Gtk::Application* application) : application_(application) {}
  ~GtkUpdateUserDriver() override {
    // Destroys the window, if one was ever built, along with the driver.
    if (window_) window_->destroy();
  }

  void showDownloading(const UpdateItem& item, std::function<void()> cancel) override {
    // Held until a busy dismiss calls it or a finished message drops it.
    cancel_ = std::move(cancel);
    show("Descargando e instalando Quorvel " + item.displayVersion + "…", true);
  }
  void bringForward() override {
    // Only a running install comes forward; a hidden finished message stays hidden.
    if (window_ && busy_) window_->present();
  }
  void showUpToDate() override { show(std::string(update_text::upToDate), false); }
  void showInstallFailed(std::string_view message) override { show(std::string(message), false); }

  void relaunch(const std::filesystem::path& executable) override {
    try {
      // Starts the installed executable as a separate process without waiting; the running copy
      // quits only if that start succeeded.
      Glib::spawn_async("", std::vector<std::string>{executable.string()},
                        Glib::SpawnFlags::DEFAULT);
    } catch (const Glib::Error&) {
      // The spawn failed, so this copy stays open and tells the user to reopen.
      show("La actualización está instalada. Vuelve a abrir Quorvel para usarla.", false);
      return;
    }
    if (application_) application_->quit();
  }

 private:
  // Escape, "Cancelar" and the close button: an install stops, a message goes.
  void dismiss() {
    if (busy_) {
      busy_ = false;
      // The exchange clears cancel_ before the call, so a second dismiss or a re-entrant one
      // cannot cancel twice.
      if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }
    // Hidden, not destroyed, so show() can reuse it.
    window_->set_visible(false);
  }

  void build() {
    // A dialog named by its title and described by its message, read whole as it opens.
    window_ = std::make_unique<platform::AlertDialogWindow>();
    window_->set_name("release-updater");
    window_->set_title("Quorvel");
    platform::setAccessibleLabel(*window_, "Quorvel");
    window_->set_modal(true);
    window_->set_resizable(false);
    // Closing only hides, and the handler below routes it through dismiss so a running install is
    // cancelled.
    window_->set_hide_on_close(true);
    window_->signal_close_request().connect(
        [this] {
          dismiss();
          // Returning true stops GTK's own close handling.
          return true;
        },
        false);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
          // Other keys go on to the focused widget.
          if (key != GDK_KEY_Escape) return false;
          dismiss();
          return true;
        },
        false);
    window_->add_controller(keys);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
    box->set_margin(24);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    // The text beside it says what runs; GTK would read the spinner by its type.
    platform::hideFromAccessibility(spinner_);
    row->append(spinner_);
    label_.set_wrap(true);
    label_.set_max_width_chars(48);
    label_.set_xalign(0);
    label_.set_name("release-updater-text");
    row->append(label_);
    box->append(*row);
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    actions->set_halign(Gtk::Align::END);
    cancelButton_.set_label("Cancelar");
    cancelButton_.set_name("release-updater-cancel");
    cancelButton_.signal_clicked().connect([this] { dismiss(); });
    close_.set_label("Aceptar");
    close_.set_name("release-updater-close");
    close_.signal_clicked().connect([this] { dismiss(); });
    actions->append(cancelButton_);
    actions->append(close_);
    box->append(*actions);
    window_->set_child(*box);
  }

  void show(const std::string& text, bool busy) {
    if (!window_) build();
    // A finished message drops any pending cancel, so a later dismiss cannot cancel an install
    // that is done.
    if (!busy) cancel_ = nullptr;
    busy_ = busy;
    if (application_) {
      // Skips the updater's own window, which can be the active one and cannot be its own parent.
      if (auto* parent = application_->get_active_window(); parent && parent != window_.get()) {
        window_->set_transient_for(*parent);
      }
    }
    // True only when an open window gets different text: "Descargando…" replaced by the up-to-date
    // message while open is true; a first show is false.
    const bool changes = window_->get_visible() && label_.get_text().raw() != text;
    label_.set_text(text);
    platform::setAccessibleDescription(*window_, text);
    platform::showDecoration(spinner_, busy);
    spinner_.set_spinning(busy);
    cancelButton_.set_visible(busy);
    close_.set_visible(!busy);
    // Default and focus go to the one visible button, so Return presses "Cancelar" while busy and
    // "Aceptar" afterwards.
    Gtk::Button& action = busy ? cancelButton_ : close_;
    window_->set_default_widget(action);
    window_->present();
    action.grab_focus();
    // A window already open is not read again: its new message is heard with its answer.
    message_.carry(label_, changes ? Glib::ustring(text) : Glib::ustring());
  }

  Gtk::Application* application_;
  std::unique_ptr<platform::AlertDialogWindow> window_;
  Gtk::Spinner spinner_;
  Gtk::Label label_;
  Gtk::Button cancelButton_, close_;
  platform::MessageCarrier message_;
  bool busy_ = false;
  std::function<void()> cancel_;
};

// Yields 0 unless the whole setting is a positive decimal: "1520" gives 1520, "1520a" and "-3"
// give 0.
std::int64_t runningBuild(const core::BuildSettings& settings) {
  const auto text = settings.value(core::setting::buildNumber);
  if (!text) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  return end && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

std::shared_ptr<UpdateUserDriver> makeUpdateWindow(Gtk::Application* application) {
  return std::make_shared<GtkUpdateUserDriver>(application);
}

UpdaterControllerFactory releaseUpdaterFactory(const core::BuildSettings& settings,
                                               Gtk::Application* application) {
  // Captures settings by reference, so the settings must outlive the returned factory.
  return [&settings, application](UpdaterDelegate& delegate) -> std::unique_ptr<UpdaterController> {
    // The key is checked again here, so calling the factory directly still gives no controller
    // without a valid key.
    const auto key = decodeSignerKey(settings.valueOr(core::setting::releaseSignerKey, ""));
    const auto feed = settings.value(core::setting::releaseFeedURL);
    if (!key || !feed) return nullptr;
    // /proc/self/exe is Linux's link to the running executable, so the installation is the binary
    // now running.
    ReleaseUpdaterOptions options{*feed, *key, runningBuild(settings), core::HttpClient(settings),
                                  ReleaseInstallation::ofExecutable("/proc/self/exe")};
    return std::make_unique<ReleaseUpdater>(std::move(options), delegate,
                                            makeUpdateWindow(application));
  };
}

}  // namespace quorvel::services
