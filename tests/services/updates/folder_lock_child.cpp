// Holds the lock of a folder as any program that can open the folder could: writes "held" once
// it holds it, and lets go when its standard input closes. Used by the updater's tests.
//
//   folder_lock_child <folder> <seconds>
//
// After <seconds> it lets go anyway and exits 1, so that a test whose updater waits on the lock
// fails instead of hanging.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::flock(folder, LOCK_EX) != 0) return 3;
  if (::write(STDOUT_FILENO, "held\n", 5) != 5) return 4;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, std::atoi(argv[2]) * 1000);
  return ready > 0 ? 0 : 1;
}
