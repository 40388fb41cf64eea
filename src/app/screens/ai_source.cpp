#include "app/screens/ai_source.h"

#include <cctype>
#include <fstream>
#include <system_error>

#include "app/readers/source_readers.h"
#include "core/program_module.h"
#include "core/text.h"
#include "services/scanner/reader_module.h"
#include "store/native_error.h"

namespace quorvel::app {

namespace {

constexpr const char* kDocumentTooLarge = "El documento supera 5 MB.";
constexpr const char* kFileTooLarge = "El archivo supera 5 MB.";
constexpr const char* kFileUnreadable = "No se pudo leer el archivo.";
constexpr const char* kUnsupported =
    "Aporta un PDF con texto o un archivo TXT en UTF-8. Puedes preparar DOCX desde Quorvel web.";
constexpr const char* kTextOutOfBounds =
    "Comprueba el texto: debe contener al menos 100 caracteres y como máximo 120.000. Los PDF "
    "escaneados necesitan reconocimiento de texto previo.";

// Read in the readers module; when it cannot be opened the PDF cannot be read here.
std::string pdfText(std::string_view bytes) {
  const auto* readers =
      core::moduleTable<SourceReaders>(services::scanner::ReaderModule::installed().module(),
                                       sourceReadersSymbol, sourceReadersVersion);
  if (readers == nullptr) throw store::NativeError(kPdfUnavailable);
  auto outcome = readers->pdfText(bytes);
  if (!outcome.text) throw store::NativeError(outcome.error);
  return std::move(*outcome.text);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string extractSourceText(std::string_view bytes, std::string_view mimeType) {
  if (bytes.size() > maximumSourceBytes) throw store::NativeError(kDocumentTooLarge);
  std::string text;
  if (mimeType == "application/pdf") {
    text = pdfText(bytes);
  } else if (mimeType == "text/plain" && isValidUtf8(bytes)) {
    text.assign(bytes);
  } else {
    throw store::NativeError(kUnsupported);
  }
  if (core::utf16Length(text) > maximumSourceUnits ||
      readableCharacters(text) < minimumReadableCharacters)
    throw store::NativeError(kTextOutOfBounds);
  return text;
}

std::pair<std::string, std::string> importSource(const std::filesystem::path& file) {
  std::error_code failure;
  const auto size = std::filesystem::file_size(file, failure);
  if (failure) throw store::NativeError(kFileUnreadable);
  if (size > maximumSourceBytes) throw store::NativeError(kFileTooLarge);

  std::ifstream in(file, std::ios::binary);
  if (!in) throw store::NativeError(kFileUnreadable);
  // Read up to one byte past the limit: a file that grew since its size was read is still
  // refused, and never read whole.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(maximumSourceBytes + 1 < bytes.size()
                                                         ? maximumSourceBytes + 1
                                                         : bytes.size()));
  if (in.bad()) throw store::NativeError(kFileUnreadable);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > maximumSourceBytes) throw store::NativeError(kFileTooLarge);

  std::string extension = file.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* mimeType = extension == ".pdf" ? "application/pdf" : "text/plain";
  std::string text = extractSourceText(bytes, mimeType);
  return {std::move(text), core::prefixCharacters(file.filename().string(), sourceLabelCharacters)};
}

std::string exportText(const std::vector<store::AiResult>& answers,
                       const std::vector<store::ChatEntry>& history) {
  std::string text = "QUORVEL · Propuestas para revisión profesional\n\n";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) text += "\n\n———\n\n";
    if (2 * i < history.size()) {
      text += history[2 * i].content;
      text += "\n\n";
    }
    const auto& answer = answers[i];
    text += answer.body;
    text += "\n\nDatos pendientes:\n";
    for (std::size_t k = 0; k < answer.missingFacts.size(); ++k) {
      if (k > 0) text += '\n';
      text += answer.missingFacts[k];
    }
    text += "\n\nRevisión:\n";
    for (std::size_t k = 0; k < answer.reviewChecks.size(); ++k) {
      if (k > 0) text += '\n';
      text += answer.reviewChecks[k];
    }
  }
  return text;
}

}  // namespace quorvel::app
