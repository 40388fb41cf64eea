#pragma once

// The legal AI's PDF text, read in the readers module (see services/scanner/reader_module.h)
// so that the PDF library is loaded only when a source is read.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::app {

inline constexpr const char* kPdfUnavailable =
    "El PDF no está disponible, está protegido o supera 100 páginas.";
inline constexpr const char* kPdfTooLong = "El documento supera 120.000 caracteres.";
inline constexpr const char* kPdfUnreadable =
    "El PDF no contiene suficiente texto legible. Aplica reconocimiento de texto y comprueba el "
    "resultado antes de continuar.";

// The text of a PDF source, each page under a "[Página N]" header. Fails with a
// store::NativeError carrying one of the texts above.
std::string sourcePdfText(std::string_view bytes);

// The same as it crosses the module's edge: nothing is thrown across it.
struct SourceTextOutcome {
  std::optional<std::string> text;
  std::string error;
};

struct SourceReaders {
  int version = 0;
  SourceTextOutcome (*pdfText)(std::string_view bytes) = nullptr;
};

inline constexpr int sourceReadersVersion = 1;
inline constexpr const char* sourceReadersSymbol = "quorvel_source_readers";

}  // namespace quorvel::app
