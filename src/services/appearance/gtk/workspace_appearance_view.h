#pragma once

// "Apariencia de la app": the sheet in which the user picks the icon preset. It observes the
// model and redraws when its tracked fields change; its colours follow the desktop's light or
// dark preference.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <array>
#include <functional>
#include <memory>

#include "core/observable.h"
#include "platform/gtk/accessible.h"
#include "services/appearance/workspace_appearance_model.h"
#include "workspace/gtk/width_clamp.h"

namespace quorvel::services {

namespace appearance_sheet_text {
inline constexpr std::string_view title = "Apariencia de la app";
inline constexpr std::string_view done = "Listo";
inline constexpr std::string_view kicker = "TU QUORVEL";
inline constexpr std::string_view heading = "Un icono a tu manera.";
inline constexpr std::string_view lead = "Elige cómo reconocer tu despacho en este dispositivo.";
inline constexpr std::string_view applying = "Aplicando icono…";
inline constexpr std::string_view note =
    "La selección cambia el icono de la barra de tareas y del lanzador, y se recupera al abrir la "
    "app. El gestor de archivos también la muestra si dibuja el lanzador con el icono del tema; el "
    "archivo del icono instalado no cambia.";
inline constexpr std::string_view selectedValue = "Seleccionado";
}  // namespace appearance_sheet_text

class WorkspaceAppearanceView final : public Gtk::Box {
 public:
  WorkspaceAppearanceView(WorkspaceAppearanceModel& appearance, std::function<void()> dismiss);
  ~WorkspaceAppearanceView() override;

  // The sheet's colours: the dark column when the desktop prefers a dark appearance.
  bool dark() const { return dark_; }

 private:
  struct Cell {
    WorkspaceIconPreset preset{};
    Gtk::Button* button = nullptr;
    Gtk::DrawingArea* mark = nullptr;
  };

  void redraw();
  void followScheme();
  // Grows the sheet's window when a line that appears would push the rest out of view.
  void fitWindow();

  WorkspaceAppearanceModel& appearance_;
  std::function<void()> dismiss_;
  bool dark_ = false;
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
  Gtk::Label title_;
  Gtk::Button done_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box content_{Gtk::Orientation::VERTICAL, 24};
  // The content at most 600 wide, centred in the sheet.
  workspace::WidthClamp clamp_{600};
  Gtk::Box heading_{Gtk::Orientation::VERTICAL, 10};
  Gtk::Label kicker_, headline_, lead_;
  Gtk::FlowBox grid_;
  std::array<Cell, 4> cells_{};
  Gtk::Box progress_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Spinner spinner_;
  Gtk::Label progressLabel_;
  platform::AlertBox error_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label errorLabel_;
  platform::AlertBox status_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label statusLabel_;
  Gtk::Label note_;
  platform::FocusKeeper focus_{done_};
  std::vector<core::Subscription> subscriptions_;
  sigc::connection schemeWatch_;
};

}  // namespace quorvel::services
