// Loaded into a host under test (LD_PRELOAD): the flush of a file whose full path matches a
// line of the file FAILFLUSH_LIST names (shell patterns, read afresh at each flush) fails
// with an input/output error, as a failing disk's would. Unlike a folder's permissions it
// binds root as well, and it lets a test fail the write of one file among several. With
// FAILFLUSH_NO_NETLINK set, netlink sockets are refused too, as a sandbox may refuse them.
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool listed(int fd) {
  const char* list = getenv("FAILFLUSH_LIST");
  if (!list) return false;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  FILE* f = fopen(list, "re");
  if (!f) return false;
  bool hit = false;
  char line[PATH_MAX];
  while (!hit && fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = 0;
    hit = line[0] && fnmatch(line, path, 0) == 0;
  }
  fclose(f);
  return hit;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (listed(fd)) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static Socket next = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_NETLINK && getenv("FAILFLUSH_NO_NETLINK")) {
    errno = EACCES;
    return -1;
  }
  return next(domain, type, protocol);
}
