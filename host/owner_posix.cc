// POSIX side of who a copy serves: the data folder's lock (flock) and, on Linux, the owners
// of loopback sockets as /proc/net/tcp lists them.
#include "owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

FolderLock lockFolder(const std::string& dir) {
  if (makeFolders(dir)) return FolderLock::failed;
  // A file of its own in the folder: the lock goes with this descriptor, which no started
  // program inherits, and ends with the process however it ends.
  int fd = open((dir + "/host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return FolderLock::failed;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? FolderLock::held : FolderLock::failed;
  }
  return FolderLock::taken;
}
