#pragma once

#include <string_view>

namespace quorvel::workspace {

// Asks the page, through the DOM event "quor:workspace-before-navigation", whether it holds
// unsaved changes or is in the middle of an operation.
inline constexpr std::string_view beforeNavigationCheck =
    "(()=>{const state={dirty:false,busy:false};window.dispatchEvent(new CustomEvent('quor:"
    "workspace-before-navigation',{detail:state}));return state.dirty||state.busy})()";

namespace command_text {
inline constexpr std::string_view saveBeforeUpdate =
    "Guarda los cambios antes de actualizar la app.";
inline constexpr std::string_view openFirmForTool =
    "Abre tu despacho para utilizar esta herramienta.";
}  // namespace command_text

}  // namespace quorvel::workspace
