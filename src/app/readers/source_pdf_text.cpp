#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <string>

#include "app/readers/source_readers.h"
#include "app/screens/ai_source.h"
#include "core/text.h"
#include "store/native_error.h"

namespace quorvel::app {

namespace {

// Poppler writes its complaints about broken files to stderr; the program writes no log.
void silencePoppler() {
  static const bool silenced = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)silenced;
}

// Poppler ends each page with a form feed, and a page may carry other control characters:
// none of them is text to edit or to send. Tab and line feed stay. In UTF-8 these bytes stand
// only for themselves, so they can be dropped byte by byte.
void dropControlCharacters(std::string& text) {
  std::erase_if(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\t' && byte != '\n';
  });
}

}  // namespace

std::string sourcePdfText(std::string_view bytes) {
  silencePoppler();
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked() || document->pages() > maximumSourcePages)
    throw store::NativeError(kPdfUnavailable);
  const int pages = document->pages();
  if (pages <= 0) throw store::NativeError(kPdfUnreadable);

  std::size_t readable = 0;
  std::size_t budget = 0;
  std::string text;
  for (int index = 0; index < pages; ++index) {
    std::string pageText;
    if (std::unique_ptr<poppler::page> page(document->create_page(index)); page) {
      poppler::byte_array utf8 = page->text().to_utf8();
      pageText.assign(utf8.begin(), utf8.end());
    }
    dropControlCharacters(pageText);
    readable += readableCharacters(pageText);
    budget += core::utf16Length(pageText) + 30;
    if (budget > maximumSourceUnits) throw store::NativeError(kPdfTooLong);
    if (index > 0) text += "\n\n";
    text += "[Página " + std::to_string(index + 1) + "]\n";
    text += pageText;
  }
  if (readable < minimumReadableCharacters) throw store::NativeError(kPdfUnreadable);
  return text;
}

}  // namespace quorvel::app
