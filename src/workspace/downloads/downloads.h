#pragma once

// Documents the page offers for download: each is written into a private folder of its own,
// where it waits, once complete, until the window's save dialog copies it or is cancelled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::workspace {

// For the announced length and for the finished file alike.
inline constexpr std::int64_t downloadSizeLimit = 52'428'800;

namespace download_text {
inline constexpr std::string_view tooLarge =
    "El archivo supera 50 MB. Puedes descargarlo desde la web.";
inline constexpr std::string_view folderFailed = "No se pudo preparar la descarga protegida.";
inline constexpr std::string_view prepareFailed =
    "No se pudo preparar la descarga. Vuelve a intentarlo desde el documento.";
inline constexpr std::string_view incomplete =
    "No se pudo completar la descarga. El documento original permanece en el despacho.";
}  // namespace download_text

// The name to offer for the page's suggestion: its last path component, or "Documento" when
// that is empty, "." or "..", or holds a NUL.
std::string downloadFileName(std::string_view suggested);

// Where the downloads' private folders go: "$XDG_RUNTIME_DIR/<application>/downloads", or the
// user's cache folder when there is no runtime folder.
std::filesystem::path defaultDownloadsDirectory(std::string_view application);

// Where the save dialog and printing to a file start: the user's download folder, or the home
// folder when the desktop names none or it is not there.
std::filesystem::path userDownloadFolder();

// Creates `parent` (owner-only where it is made) and a new folder inside it, mode 0700, whose
// name holds a new random UUID; none when either cannot be made.
std::optional<std::filesystem::path> makePrivateDownloadFolder(const std::filesystem::path& parent);

}  // namespace quorvel::workspace
