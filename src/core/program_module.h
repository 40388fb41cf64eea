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

// The table of functions that the module's entry point `entry` answers, or null when the module
// cannot be opened, lacks the entry or answers a table of another version (an older module
// installed beside a newer program). Tables start with their `int version`.
template <typename Table>
const Table* moduleTable(const ProgramModule& module, const std::string& entry, int version) {
  using Entry = const Table* (*)();
  const auto answer = reinterpret_cast<Entry>(module.symbol(entry));
  const Table* table = answer != nullptr ? answer() : nullptr;
  return table != nullptr && table->version == version ? table : nullptr;
}

// Where this program's module `name` (a file, or a folder of them) is: the build tree's module
// folder when the program runs from the build tree, else the folder beside the program as
// installed (an installed tree moved elsewhere), else the installed module folder.
std::filesystem::path programModulePath(std::string_view name);

// Where this program's companion executable `name` is, found the same way: `buildTreeFile` when
// the program runs from the build tree, else beside the program as installed, else the installed
// executables' folder.
std::filesystem::path companionProgramPath(std::string_view name,
                                           const std::filesystem::path& buildTreeFile);
// Where the shared data `name` (a file or folder under the data folder, such as "icons") of the
// program at `program` is: the data folder beside it as installed (an installed tree moved
// elsewhere, or one version of a self-updating installation), else the installed data folder.
// Empty for a program in the build tree, which has no data folder.
std::filesystem::path programDataPath(const std::filesystem::path& program, std::string_view name);
// The same for this program.
std::filesystem::path programDataPath(std::string_view name);

}  // namespace quorvel::core
