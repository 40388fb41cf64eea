#pragma once

#include <string_view>

namespace quorvel::workspace::forget_text {

inline constexpr std::string_view pushStillRegistered =
    "Conecta el dispositivo para retirar sus avisos antes de cerrar este acceso.";
inline constexpr std::string_view keyringRefused =
    "No se pudo eliminar el acceso del llavero. Mantén la app bloqueada y revisa la seguridad "
    "del dispositivo.";

}  // namespace quorvel::workspace::forget_text
