#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::core {

// A shared module of this program's own, opened on first use from any thread and kept open for
// the life of the process (code from it may still run on another thread). Its symbols stay
// local to it.
class ProgramModule {
 public:
  explicit ProgramModule(std::filesystem::path file);

  // The address of `name` in the module; null when the module cannot be opened or lacks it.
  void* symbol(const std::string& name) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  struct Handle;
  std::filesystem::path file_;
  std::shared_ptr<Handle> handle_;
};

// Where this program's module `fileName` is: the build tree's module folder when the program
// runs from the build tree, else the folder beside the program as installed (an installed tree
// moved elsewhere), else the installed module folder.
std::filesystem::path programModuleFile(std::string_view fileName);

}  // namespace quorvel::core
