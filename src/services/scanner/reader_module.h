#pragma once

// The document readers (PDF, images, text recognition) live in a module of their own, opened
// when a scan first needs them, so that their libraries are not loaded while nobody scans.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_module.h"
#include "services/scanner/document_reader.h"
#include "services/scanner/scan_preview.h"

namespace quorvel::services::scanner {

// A read's outcome as it crosses the module's edge: nothing is thrown across it.
struct ReadOutcome {
  std::optional<NativeScanResult> result;
  // The text to show when the read failed.
  std::string error;
  bool cancelled = false;
  // The read failed for another reason than one the reader states.
  bool unexpected = false;
};

// What the module hands over. Program and module come from one build; the version tells an
// older module installed beside a newer program.
struct ScannerReaders {
  int version = 0;
  ReadOutcome (*processDocument)(std::string_view data, std::string_view name,
                                 std::string_view mimeType, const CancelFlag& cancel) = nullptr;
  std::optional<std::string> (*captureJpeg)(std::string_view image) = nullptr;
  std::vector<RgbaImage> (*renderPreviewPages)(std::string_view data, std::string_view mimeType,
                                               int width) = nullptr;
};

inline constexpr int scannerReadersVersion = 1;
inline constexpr const char* scannerReadersSymbol = "quorvel_scanner_readers";
inline constexpr const char* readersModuleName = "quorvel-readers.so";

// The most threads text recognition may use (OpenMP's OMP_THREAD_LIMIT), unless the user set a
// limit of their own.
inline constexpr const char* recognitionThreadLimit = "2";

// Sets OMP_THREAD_LIMIT for the readers module, which reads it when it is first opened. Call it
// at the start of main, before any other thread runs: the environment is not thread-safe.
void limitRecognitionThreads();

// The readers through the module. When the module cannot be opened, a read fails as a reader
// failure does (not with a NativeError), a capture is unreadable and a preview stays empty.
class ReaderModule {
 public:
  explicit ReaderModule(std::filesystem::path file);
  // The module of this program (see core::programModulePath).
  static const ReaderModule& installed();

  bool available() const { return readers() != nullptr; }
  // The module itself, for the other tables it holds.
  const core::ProgramModule& module() const { return module_; }
  // As processDocument.
  NativeScanResult processDocument(std::string_view data, std::string_view name,
                                   std::string_view mimeType, const CancelFlag& cancel) const;
  // As captureJpeg.
  std::optional<std::string> captureJpeg(std::string_view image) const;
  // As renderPreviewPages.
  std::vector<RgbaImage> renderPreviewPages(std::string_view data, std::string_view mimeType,
                                            int width) const;

 private:
  const ScannerReaders* readers() const;

  core::ProgramModule module_;
};

}  // namespace quorvel::services::scanner
