#pragma once

// What the files of the window's shell view share: the toolbar's and the menu's texts, the
// sheets' sizes, small widget helpers and the file exporter's state.

#include <gio/gio.h>
#include <giomm/menuitem.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/widget.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/accessible.h"
#include "workspace/gtk/workspace_shell_view.h"
#include "workspace/shell/shell_symbols.h"

namespace quorvel::workspace {
namespace shell_view {

// The toolbar's and the menu's texts.
namespace text {
inline constexpr std::string_view back = "Atrás";
inline constexpr std::string_view backHelp = "Volver a la página anterior";
inline constexpr std::string_view forward = "Adelante";
inline constexpr std::string_view forwardHelp = "Ir a la página siguiente";
inline constexpr std::string_view refresh = "Actualizar despacho";
inline constexpr std::string_view refreshHelp = "Actualizar el despacho";
inline constexpr std::string_view options = "Opciones de la app";
inline constexpr std::string_view tools = "Herramientas";
inline constexpr std::string_view scanDocument = "Escanear documento";
inline constexpr std::string_view scanIdentity = "Escanear DNI o NIE";
inline constexpr std::string_view thisDevice = "Este dispositivo";
inline constexpr std::string_view appearance = "Apariencia";
inline constexpr std::string_view updates = "Actualizaciones";
inline constexpr std::string_view notifications = "Notificaciones";
inline constexpr std::string_view connectWidgets = "Conectar widgets";
inline constexpr std::string_view disconnectWidgets = "Desconectar widgets";
inline constexpr std::string_view lock = "Bloquear despacho";
inline constexpr std::string_view deleteAccount = "Eliminar mi cuenta";
inline constexpr std::string_view more = "Más opciones";
inline constexpr std::string_view nativeScreens = "Vista de consulta";
inline constexpr std::string_view forget = "Cerrar sesión aquí";
inline constexpr std::string_view window = "Ventana";
inline constexpr std::string_view closeWindow = "Cerrar ventana";
inline constexpr std::string_view quit = "Salir de Quorvel";
inline constexpr std::string_view updatesTitle = "Actualizaciones";
inline constexpr std::string_view appearanceTitle = "Apariencia de la app";
inline constexpr std::string_view scannerTitle = "Escanear documento";
}  // namespace text

inline constexpr int sheetMinWidth = 320;
inline constexpr int sheetMinHeight = 480;
// "Vista de consulta" and the scanner open nearly as large as the window, so that each screen's
// main action and its error line show without scrolling: this far inside the window on each
// side.
inline constexpr int nativeSheetInsetX = 40;
inline constexpr int nativeSheetInsetY = 24;

inline std::string str(std::string_view value) {
  return std::string(value);
}

// The descendant of `root` named `name`.
inline Gtk::Widget* findNamed(Gtk::Widget& root, std::string_view name) {
  if (root.get_name() == Glib::ustring(str(name))) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

inline void setAccessibleLabel(Gtk::Widget& widget, std::string_view label) {
  const std::string value(label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 value.c_str(), -1);
}

// Kept as the control's own, so that it comes back after a message the control carried.
inline void setAccessibleDescription(Gtk::Widget& widget, std::string_view description) {
  platform::setAccessibleDescription(widget, description);
}

inline void setHidden(Gtk::Widget& widget, bool hidden) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                              hidden ? TRUE : FALSE, -1);
}

inline void obscure(Gtk::Widget& widget, bool obscured) {
  widget.set_opacity(obscured ? 0 : 1);
  widget.set_sensitive(!obscured);
  widget.set_can_target(!obscured);
  setHidden(widget, obscured);
}

inline void toolButton(Gtk::Button& button, std::string_view identifier, std::string_view title,
                       std::string_view symbol, std::string_view help, std::string_view action) {
  button.set_name(str(identifier));
  button.set_icon_name(str(iconForSymbol(symbol)));
  button.set_tooltip_text(str(help));
  button.set_action_name("shell." + str(action));
  setAccessibleLabel(button, title);
  setAccessibleDescription(button, help);
}

// An item drawn by the shell itself: GTK's menu drops the symbol of a plain item, and a menu
// model cannot style one item as destructive.
inline Glib::RefPtr<Gio::MenuItem> customItem(std::string_view id) {
  auto item = Gio::MenuItem::create("", "");
  item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(str(id)));
  return item;
}

}  // namespace shell_view

struct WorkspaceShellView::Exporter {
  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<GtkFileChooserNative, Unref> chooser;
  WorkspaceShellView* view = nullptr;
  // What the dialog offers: the name it shows and the file copied where the user chooses.
  std::string name;
  std::optional<std::filesystem::path> file;

  static void responded(GtkNativeDialog*, int response, gpointer data) {
    static_cast<Exporter*>(data)->view->endExport(response);
  }
};

}  // namespace quorvel::workspace
