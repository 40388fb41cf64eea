#include "services/scanner/document_reader.h"

#include <string>
#include <vector>

#include "core/text.h"
#include "services/scanner/media_type.h"
#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

namespace {

constexpr int jpegQuality = 90;

[[noreturn]] void fail(const std::string& text) {
  throw store::NativeError(text);
}

struct Output {
  std::string data;
  std::string name;
  std::string mimeType;
};

std::vector<std::string> readPdfPages(std::string_view data, const CancelFlag& cancel) {
  PdfDocument pdf(data);
  const int count = pdf.pageCount();
  if (pdf.opening() != PdfDocument::Opening::opened || count < 1 || count > maxPdfPages) {
    fail("Abre un PDF sin contraseña de hasta 20 páginas.");
  }
  std::vector<std::string> entries;
  std::size_t units = 0;
  for (int i = 0; i < count; ++i) {
    stopIfCancelled(cancel);
    auto own = pdf.pageText(i);
    // A page the library does not give is left out; later pages keep their numbers.
    if (!own) continue;
    std::string text = core::trimWhitespace(*own);
    if (core::characterCount(text) < minPageTextCharacters) {
      int dpi = 0;
      auto render = pdf.renderPage(i, pageRenderWidth, pageRenderHeight, &dpi);
      if (!render) fail("No se pudo leer la página " + std::to_string(i + 1) + ".");
      auto bitmap = grayBitmap(*render);
      render.reset();
      bitmap.dpi = dpi;
      text = recognizeText(bitmap, cancel);
    }
    entries.push_back("[Página " + std::to_string(i + 1) + "]\n" + text);
    // Stops a long document as soon as it is too long rather than after its last page.
    units += core::utf16Length(entries.back());
    if (units > maxTextUnits) fail("El texto supera 120.000 caracteres. Divide el documento.");
  }
  return entries;
}

}  // namespace

void stopIfCancelled(const CancelFlag& cancel) {
  if (cancel.cancelled()) throw ReadCancelled();
}

std::string convertedImageName(std::string_view name) {
  std::string_view last = name;
  if (const auto slash = last.rfind('/'); slash != std::string_view::npos) {
    last = last.substr(slash + 1);
  }
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) {
    last = last.substr(0, dot);
  }
  static constexpr std::string_view extension = ".jpg";
  // The cut applies to the stem, so that the name keeps saying what the bytes are.
  return core::prefixCharacters(last, maxFileNameCharacters - extension.size()) +
         std::string(extension);
}

NativeScanResult processDocument(std::string_view data, std::string_view name,
                                 std::string_view mimeType, const CancelFlag& cancel) {
  if (data.empty() || data.size() > maxDocumentBytes) {
    fail("El archivo debe ocupar menos de 15 MB.");
  }
  std::vector<std::string> entries;
  Output output;
  // Re-encoded as JPEG: the page gets another type than the bytes it was given, even when the
  // type named with them was already "image/jpeg".
  bool converted = false;
  if (mimeType == "application/pdf") {
    entries = readPdfPages(data, cancel);
    output = {std::string(data), std::string(name), std::string(mimeType)};
  } else {
    auto render = decodeUprightImage(data, imageRenderSide);
    if (!render) fail("Selecciona una imagen JPG, PNG o HEIC de una página, o un PDF.");
    entries.push_back(recognizeText(grayBitmap(render.get()), cancel));
    // Handed on as they came only when the bytes are what the type says: a photo in another
    // format carrying a ".png" name or type is converted like any other.
    const std::string actual = sniffMediaType(data);
    if ((mimeType == "image/jpeg" || mimeType == "image/png") && actual == mimeType) {
      output = {std::string(data), std::string(name), std::string(mimeType)};
    } else {
      auto encoding = encodeJpeg(render.get(), jpegQuality);
      if (encoding.failure == JpegEncoding::Failure::noEncoder) {
        fail("No se pudo convertir la imagen a JPEG.");
      }
      if (encoding.failure != JpegEncoding::Failure::none ||
          encoding.jpeg.size() > maxDocumentBytes) {
        fail("No se pudo preparar una imagen de menos de 15 MB.");
      }
      output = {std::move(encoding.jpeg), convertedImageName(name), "image/jpeg"};
      converted = true;
    }
  }

  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += entries[i];
  }
  if (core::utf16Length(text) > maxTextUnits) fail("El texto supera 120.000 caracteres.");

  NativeScanResult result;
  result.convertedImage = converted;
  result.data = std::move(output.data);
  result.mimeType = std::move(output.mimeType);
  result.fileName = core::prefixCharacters(output.name, maxFileNameCharacters);
  result.text = std::move(text);
  result.pages = static_cast<int>(entries.size());
  return result;
}

}  // namespace quorvel::services::scanner
