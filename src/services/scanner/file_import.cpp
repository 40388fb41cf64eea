#include "services/scanner/file_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/scanner/document_reader.h"
#include "services/scanner/media_type.h"

namespace quorvel::services::scanner {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ImportedFile readImportedFile(const std::string& path) {
  const std::string name = lastComponent(path);
  const std::string tooLarge = "El archivo supera 15 MB.";
  const std::string unreadable = "No se pudo abrir el archivo «" + name + "».";
  // Non-blocking, so that opening a pipe returns at once; it is refused just below.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) throw store::NativeError(unreadable);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || status.st_size < 0 ||
      (S_ISREG(status.st_mode) &&
       static_cast<unsigned long long>(status.st_size) > maxDocumentBytes)) {
    throw store::NativeError(tooLarge);
  }
  // A pipe, a device or a folder is no document, whatever its size would say.
  if (!S_ISREG(status.st_mode)) throw store::NativeError(unreadable);
  ImportedFile imported;
  imported.name = name;
  // The size may change while we read: never take more than the limit and one byte.
  imported.data.resize(maxDocumentBytes + 1);
  std::size_t filled = 0;
  while (filled < imported.data.size()) {
    const auto got =
        ::read(file.get(), imported.data.data() + filled, imported.data.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw store::NativeError(unreadable);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxDocumentBytes) throw store::NativeError(tooLarge);
  imported.data.resize(filled);
  imported.data.shrink_to_fit();
  imported.mimeType = sniffMediaType(imported.data);
  return imported;
}

}  // namespace quorvel::services::scanner
