#pragma once

// What the window's shell presents but does not build itself: the sheets' contents and the
// update and appearance services, filled in by the application. A factory left empty is a
// feature this build does not have yet: its menu item stays disabled, and a scan request is
// answered as cancelled.

#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <optional>

#include "workspace/bridge/native_scan.h"

namespace quorvel::workspace {

struct ShellSheets {
  // Scanner sheet content for one request. `complete` is called once with a result or none
  // ("Cancelar"). The widget never closes itself; the shell ends the presentation. While the
  // window is locked or shielded the shell makes the sheet insensitive and hidden from
  // assistive technology.
  std::function<std::unique_ptr<Gtk::Widget>(
      NativeScanRequest request, std::function<void(std::optional<NativeScanResult>)> complete)>
      scanner;
  // "Vista de consulta": the native screens' root view; `manageAccount` is handed down to the
  // account screen. The shell puts it in a sheet (at least 320 x 480) with the "Volver al
  // despacho completo" button.
  std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> manageAccount)> nativeScreens;
  // The "Actualizaciones" settings sheet and the "Apariencia" sheet; `dismiss` closes the sheet
  // ("Listo").
  std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> dismiss)> updateSettings;
  std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> dismiss)> appearance;
  // The update banner; it draws nothing while no update is available.
  std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> install)> updateNotice;
  // First display: configure the update driver; restore the saved icon preset. The scene
  // became active: apply the saved preset again.
  std::function<void()> configureUpdates;
  std::function<void()> restoreAppearance;
  std::function<void()> reapplyAppearance;
  // The update driver's install (it reads `available` itself), called by the guarded install
  // command.
  std::function<void()> installUpdate;
  std::function<bool()> updateAvailable;
};

}  // namespace quorvel::workspace
