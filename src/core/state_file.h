#pragma once

// Reading a small file that the program keeps for itself under its own folders (settings,
// notification bookkeeping, placed widgets, markers). Someone who can plant a link there must
// not make the program read another file, and a huge file must not cost its memory: a link is
// refused, only a regular file is read, and never more than a cap.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel::core {

// The most a state file of ours may hold; a larger one counts as damaged.
inline constexpr std::uint64_t stateFileSizeLimit = 4 * 1024 * 1024;

enum class StateFileStatus {
  read,            // `contents` holds the whole file
  missing,         // nothing at the path
  notRegularFile,  // a link, a folder, a FIFO, a device...: never opened for reading
  tooLarge,        // a regular file over the cap; `contents` is empty
  failed,          // it could not be read
};

struct StateFile {
  StateFileStatus status = StateFileStatus::failed;
  std::string contents;
};

// $XDG_STATE_HOME/quorvel, with ~/.local/state when XDG_STATE_HOME is unset or not absolute.
std::filesystem::path stateFolder();

// Opens `file` without following a link at its last component and without waiting (a FIFO
// would block a reader forever), checks what was opened, and reads it whole when it is a
// regular file of at most `limit` bytes.
StateFile readStateFile(const std::filesystem::path& file,
                        std::uint64_t limit = stateFileSizeLimit);

}  // namespace quorvel::core
