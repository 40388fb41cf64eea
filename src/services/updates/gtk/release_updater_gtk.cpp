#include "services/updates/gtk/release_updater_gtk.h"

#include <glibmm/spawn.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <memory>

#include "core/http_client.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/release_updater.h"

namespace quorvel::services {

namespace {

// The updater's own window: progress while it downloads and installs, and what went wrong.
class GtkUpdateUserDriver final : public UpdateUserDriver {
 public:
  explicit GtkUpdateUserDriver(Gtk::Application* application) : application_(application) {}
  ~GtkUpdateUserDriver() override {
    if (window_) window_->destroy();
  }

  void showDownloading(const UpdateItem& item) override {
    show("Descargando e instalando Quorvel " + item.displayVersion + "…", true);
  }
  void showUpToDate() override { show(std::string(update_text::upToDate), false); }
  void showInstallFailed(std::string_view message) override { show(std::string(message), false); }

  void relaunch(const std::filesystem::path& executable) override {
    try {
      Glib::spawn_async("", std::vector<std::string>{executable.string()},
                        Glib::SpawnFlags::DEFAULT);
    } catch (const Glib::Error&) {
      show("La actualización está instalada. Vuelve a abrir Quorvel para usarla.", false);
      return;
    }
    if (application_) application_->quit();
  }

 private:
  void show(const std::string& text, bool busy) {
    if (!window_) {
      window_ = std::make_unique<Gtk::Window>();
      window_->set_title("Quorvel");
      window_->set_modal(true);
      window_->set_resizable(false);
      window_->set_hide_on_close(true);
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
      box->set_margin(24);
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
      row->append(spinner_);
      label_.set_wrap(true);
      label_.set_max_width_chars(48);
      label_.set_xalign(0);
      row->append(label_);
      box->append(*row);
      close_.set_label("Aceptar");
      close_.set_halign(Gtk::Align::END);
      close_.signal_clicked().connect([this] { window_->set_visible(false); });
      box->append(close_);
      window_->set_child(*box);
    }
    if (application_) {
      if (auto* parent = application_->get_active_window()) window_->set_transient_for(*parent);
    }
    label_.set_text(text);
    spinner_.set_visible(busy);
    spinner_.set_spinning(busy);
    close_.set_visible(!busy);
    window_->set_deletable(!busy);
    window_->present();
  }

  Gtk::Application* application_;
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Spinner spinner_;
  Gtk::Label label_;
  Gtk::Button close_;
};

std::int64_t runningBuild(const core::BuildSettings& settings) {
  const auto text = settings.value(core::setting::buildNumber);
  if (!text) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  return end && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

UpdaterControllerFactory releaseUpdaterFactory(const core::BuildSettings& settings,
                                               Gtk::Application* application) {
  return [&settings, application](UpdaterDelegate& delegate) -> std::unique_ptr<UpdaterController> {
    const auto key = decodeSignerKey(settings.valueOr(core::setting::releaseSignerKey, ""));
    const auto feed = settings.value(core::setting::releaseFeedURL);
    if (!key || !feed) return nullptr;
    ReleaseUpdaterOptions options{*feed, *key, runningBuild(settings), core::HttpClient(settings),
                                  ReleaseInstallation::ofExecutable("/proc/self/exe")};
    return std::make_unique<ReleaseUpdater>(std::move(options), delegate,
                                            std::make_shared<GtkUpdateUserDriver>(application));
  };
}

}  // namespace quorvel::services
