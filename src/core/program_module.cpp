#include "core/program_module.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace quorvel::core {

struct ProgramModule::Handle {
  std::once_flag opened;
  void* library = nullptr;
};

ProgramModule::ProgramModule(std::filesystem::path file)
    : file_(std::move(file)), handle_(std::make_shared<Handle>()) {}

void* ProgramModule::symbol(const std::string& name) const {
  std::call_once(handle_->opened, [this] {
    // Never closed: a worker may still be inside it. Local, so that its copies of our own
    // code never stand in for the program's.
    handle_->library = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
  });
  return handle_->library != nullptr ? ::dlsym(handle_->library, name.c_str()) : nullptr;
}

namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::filesystem::path companionProgramPath(std::string_view name,
                                           const std::filesystem::path& buildTreeFile) {
  const std::filesystem::path installed = std::filesystem::path(QUORVEL_PROGRAMS_INSTALL_DIR);
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return installed / name;
  if (isInside(program, QUORVEL_BUILD_ROOT)) return buildTreeFile;
  const auto beside = program.parent_path() / name;
  if (std::filesystem::exists(beside, error)) return beside;
  return installed / name;
}

std::filesystem::path programModulePath(std::string_view name) {
  const std::filesystem::path installed = std::filesystem::path(QUORVEL_MODULES_INSTALL_DIR);
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return installed / name;
  if (isInside(program, QUORVEL_BUILD_ROOT)) {
    return std::filesystem::path(QUORVEL_MODULES_BUILD_DIR) / name;
  }
  const auto beside =
      (program.parent_path() / QUORVEL_MODULES_FROM_BINDIR / name).lexically_normal();
  if (std::filesystem::exists(beside, error)) return beside;
  return installed / name;
}

std::filesystem::path programDataPath(const std::filesystem::path& program, std::string_view name) {
  if (isInside(program, QUORVEL_BUILD_ROOT)) return {};
  std::error_code error;
  const auto beside = (program.parent_path() / QUORVEL_DATA_FROM_BINDIR / name).lexically_normal();
  if (std::filesystem::exists(beside, error)) return beside;
  return std::filesystem::path(QUORVEL_DATA_INSTALL_DIR) / name;
}

std::filesystem::path programDataPath(std::string_view name) {
  std::error_code error;
  // The real file: a version of a self-updating installation is reached through its link.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path(QUORVEL_DATA_INSTALL_DIR) / name;
  return programDataPath(program, name);
}

}  // namespace quorvel::core
