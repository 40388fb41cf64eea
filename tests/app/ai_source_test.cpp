// Source text from PDFs and plain text for the legal AI, the import of a picked file and the
// export text of a conversation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/screens/ai_source.h"
#include "core/text.h"
#include "standin/seed.h"
#include "store/native_error.h"

namespace quorvel::app {
namespace {

constexpr const char* kUnsupported =
    "Aporta un PDF con texto o un archivo TXT en UTF-8. Puedes preparar DOCX desde Quorvel web.";
constexpr const char* kOutOfBounds =
    "Comprueba el texto: debe contener al menos 100 caracteres y como máximo 120.000. Los PDF "
    "escaneados necesitan reconocimiento de texto previo.";
constexpr const char* kPdfUnreadable =
    "El PDF no contiene suficiente texto legible. Aplica reconocimiento de texto y comprueba el "
    "resultado antes de continuar.";
constexpr const char* kPdfUnavailable =
    "El PDF no está disponible, está protegido o supera 100 páginas.";

// A PDF whose pages hold the given ASCII texts, in lines of at most 100 characters set small
// enough that 40,000 characters fit on a page.
std::string makePdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const std::size_t fontObject = 3;
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  for (const auto& text : pages) {
    std::string content = "BT /F1 4 Tf 10 830 Td 2 TL\n";
    for (std::size_t at = 0; at < text.size(); at += 100)
      content += "(" + text.substr(at, 100) + ") Tj T*\n";
    content += "ET\n";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
    const std::size_t contentObject = objects.size();
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
        "<< /F1 " +
        std::to_string(fontObject) + " 0 R >> >> /Contents " + std::to_string(contentObject) +
        " 0 R >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return standin::pdfFile(objects);
}

std::string failureOf(std::string_view bytes, std::string_view mimeType) {
  try {
    extractSourceText(bytes, mimeType);
  } catch (const store::NativeError& error) {
    return error.text();
  }
  return "(no failure)";
}

std::string letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST(AiSource, PlainTextLimits) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* mimeType;
    const char* failure;  // none: the text comes back unchanged
  };
  const std::string readable = letters(100);
  std::string emoji;
  for (int i = 0; i < 10; ++i) emoji += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"100 readable characters", readable, "text/plain", nullptr},
      {"blank lines around stay", "\n\n" + readable + "\n\n", "text/plain", nullptr},
      {"99 readable characters", "  " + letters(99) + "  \n", "text/plain", kOutOfBounds},
      {"120000 units", letters(120'000), "text/plain", nullptr},
      {"120001 units", letters(120'001), "text/plain", kOutOfBounds},
      // Ten emoji are 10 characters but 20 units.
      {"emoji count as characters", std::string(90, 'x') + emoji, "text/plain", nullptr},
      {"not UTF-8", readable + "\xff", "text/plain", kUnsupported},
      {"truncated sequence", readable + "\xc3", "text/plain", kUnsupported},
      {"surrogate half", readable + "\xed\xa0\x80", "text/plain", kUnsupported},
      {"word-processor type", readable, "application/msword", kUnsupported},
      {"PDF type with parameters", readable, "application/pdf; charset=binary", kUnsupported},
      {"plain type in capitals", readable, "TEXT/PLAIN", kUnsupported},
      {"one byte over 5 MB", std::string(5'242'881, 'a'), "text/plain",
       "El documento supera 5 MB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) {
      EXPECT_EQ(failureOf(c.bytes, c.mimeType), c.failure);
    } else {
      EXPECT_EQ(extractSourceText(c.bytes, c.mimeType), c.bytes);
    }
  }
  // Exactly 5 MB passes the size check and then fails the length check only.
  EXPECT_EQ(failureOf(std::string(5'242'880, 'a'), "text/plain"), kOutOfBounds);
}

TEST(AiSource, PdfPagesBecomeHeadedBlocks) {
  const std::string first = letters(60);
  const std::string second = letters(40);
  const std::string text = extractSourceText(makePdf({first, second}), "application/pdf");
  EXPECT_TRUE(text.starts_with("[Página 1]\n")) << text;
  EXPECT_NE(text.find(first), std::string::npos);
  EXPECT_NE(text.find("\n\n[Página 2]\n"), std::string::npos) << text;
  EXPECT_NE(text.find(second), std::string::npos);
}

TEST(AiSource, PdfLimits) {
  struct Case {
    const char* name;
    std::string pdf;
    const char* failure;
  };
  const Case cases[] = {
      {"99 readable characters", makePdf({letters(50), letters(49)}), kPdfUnreadable},
      {"no text layer", makePdf({"", ""}), kPdfUnreadable},
      {"100 pages", makePdf(std::vector<std::string>(100, letters(2))), nullptr},
      {"101 pages", makePdf(std::vector<std::string>(101, letters(2))), kPdfUnavailable},
      {"40000 units a page", makePdf(std::vector<std::string>(3, letters(40'000))),
       "El documento supera 120.000 caracteres."},
      {"not a PDF", "%PDF-1.4 roto", kPdfUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) {
      EXPECT_EQ(failureOf(c.pdf, "application/pdf"), c.failure);
    } else {
      EXPECT_NO_THROW(extractSourceText(c.pdf, "application/pdf"));
    }
  }
}

TEST(AiSource, PdfTextHoldsNoControlCharactersButTabAndLineFeed) {
  // Poppler ends every page with a form feed; a page may carry other controls as well.
  const std::string first = letters(60);
  const std::string text = extractSourceText(
      makePdf({first, letters(30) + "\x01\x1b" + letters(30)}), "application/pdf");
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\t') << "control " << int{byte};
  }
  // Each page's text ends with the line feed of its last line.
  EXPECT_EQ(text, "[Página 1]\n" + first + "\n\n\n[Página 2]\n" + letters(30) + letters(30) + "\n");
}

TEST(AiSource, EachPdfPageAddsThirtyUnitsToItsBudget) {
  // 100 pages of 1,170 letters (12 lines) hold about 118,300 units: with the page headers the
  // text stays under 120,000, and only the 30 units each page adds take the budget past it.
  const auto pdf = makePdf(std::vector<std::string>(100, letters(1'170)));
  EXPECT_EQ(failureOf(pdf, "application/pdf"), "El documento supera 120.000 caracteres.");
  // Ten pages fewer stay within the budget.
  EXPECT_NO_THROW(
      extractSourceText(makePdf(std::vector<std::string>(90, letters(1'170))), "application/pdf"));
}

class ImportTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string failureOf(const std::filesystem::path& path) {
    try {
      importSource(path);
    } catch (const store::NativeError& error) {
      return error.text();
    }
    return "(no failure)";
  }
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("quorvel-import-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(ImportTest, KindFollowsTheExtensionAndTheLabelIsTheName) {
  const std::string text = letters(120);
  auto [pdfText, pdfLabel] = importSource(write("Sentencia.PDF", makePdf({text})));
  EXPECT_TRUE(pdfText.starts_with("[Página 1]\n"));
  EXPECT_EQ(pdfLabel, "Sentencia.PDF");

  for (const char* name : {"notas.txt", "notas.md", "notas"}) {
    SCOPED_TRACE(name);
    auto [plain, label] = importSource(write(name, text));
    EXPECT_EQ(plain, text);
    EXPECT_EQ(label, name);
  }
  EXPECT_EQ(failureOf(write("notas.txt", text + "\xff")), kUnsupported);
  // A PDF under another extension is read as text, and is not UTF-8.
  EXPECT_EQ(failureOf(write("sentencia.bin", makePdf({text}) + "\xff")), kUnsupported);
}

TEST_F(ImportTest, SizeAndLabelLimits) {
  EXPECT_EQ(failureOf(write("grande.txt", std::string(5'242'881, 'a'))), "El archivo supera 5 MB.");
  EXPECT_EQ(failureOf(folder_ / "no-existe.txt"), "No se pudo leer el archivo.");

  const std::string longName = std::string(196, 'n') + ".txt";  // 200 characters
  auto [text, label] = importSource(write(longName, letters(100)));
  EXPECT_EQ(label, longName.substr(0, 180));
}

TEST(AiSource, ExportText) {
  store::AiResult first{"Título", "Respuesta uno", {"Fecha de notificación"}, {"Cita", "Plazo"}};
  store::AiResult second{"Otro", "Respuesta dos", {}, {}};
  const std::vector<store::ChatEntry> history = {{"user", "Pregunta uno"},
                                                 {"assistant", "Respuesta uno"},
                                                 {"user", "Pregunta dos"},
                                                 {"assistant", "Respuesta dos"}};
  EXPECT_EQ(exportText({}, history), "QUORVEL · Propuestas para revisión profesional\n\n");
  EXPECT_EQ(exportText({first, second}, history),
            "QUORVEL · Propuestas para revisión profesional\n\n"
            "Pregunta uno\n\nRespuesta uno\n\nDatos pendientes:\nFecha de notificación"
            "\n\nRevisión:\nCita\nPlazo"
            "\n\n———\n\n"
            "Pregunta dos\n\nRespuesta dos\n\nDatos pendientes:\n\n\nRevisión:\n");
  // Without the question in the history the block starts with the answer.
  EXPECT_EQ(exportText({second}, {}),
            "QUORVEL · Propuestas para revisión profesional\n\n"
            "Respuesta dos\n\nDatos pendientes:\n\n\nRevisión:\n");
}

}  // namespace
}  // namespace quorvel::app
