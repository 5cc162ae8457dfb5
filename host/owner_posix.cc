// POSIX side of who a copy serves: the data folder's lock (flock) and, on Linux, the owners
// of loopback sockets as /proc/net/tcp lists them.
#include "owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <fstream>
#include <optional>

#include "platform.h"

namespace {

#ifdef __linux__
struct TcpRow {
  std::uint32_t localAddr, remoteAddr;  // host byte order
  std::uint16_t localPort, remotePort;
  unsigned state;
  unsigned long uid;
};

// The first row of /proc/net/tcp (this network's IPv4 sockets) that `want` takes.
template <class Want>
std::optional<TcpRow> findRow(Want want) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    unsigned la, lp, ra, rp, st;
    unsigned long uid;
    // "sl: local rem st tx:rx tr:when retrnsmt uid ..."; addresses as the kernel stores
    // them (network order read as one number), ports in host order.
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &la, &lp, &ra, &rp, &st,
                    &uid) != 6)
      continue;
    TcpRow r{ntohl(la), ntohl(ra), static_cast<std::uint16_t>(lp), static_cast<std::uint16_t>(rp), st, uid};
    if (want(r)) return r;
  }
  return std::nullopt;
}

constexpr unsigned tcpListen = 0x0A;
#endif

}  // namespace

bool peerIsOurs(std::uint32_t peerAddr, std::uint16_t peerPort, std::uint32_t localAddr,
                std::uint16_t localPort) {
#ifdef __linux__
  // The connecting socket is the row whose own end is the peer and whose far end is ours.
  auto row = findRow([&](const TcpRow& r) {
    return r.localAddr == peerAddr && r.localPort == peerPort && r.remoteAddr == localAddr &&
           r.remotePort == localPort && r.state != tcpListen;
  });
  return row && row->uid == geteuid();
#else
  // No socket table to ask here: every local connection is taken as this user's.
  (void)peerAddr, (void)peerPort, (void)localAddr, (void)localPort;
  return true;
#endif
}

PortOwner portOwner(std::uint16_t port) {
#ifdef __linux__
  auto row = findRow([&](const TcpRow& r) {
    return r.state == tcpListen && r.localPort == port && (r.localAddr == 0x7f000001 || r.localAddr == 0);
  });
  if (!row) return PortOwner::unknown;
  return row->uid == geteuid() ? PortOwner::ours : PortOwner::other;
#else
  (void)port;
  return PortOwner::unknown;
#endif
}

FolderLock lockFolder(const std::string& dir) {
  if (makeFolders(dir, Access::owner)) return FolderLock::failed;
  // A file of its own in the folder, held open for reading only (a disk with a file open for
  // writing cannot be made read-only): the lock goes with this descriptor, which no started
  // program inherits, and ends with the process however it ends.
  std::string path = dir + "/host.lock";
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FolderLock::failed;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? FolderLock::held : FolderLock::failed;
  }
  // Its one line names the copy that holds it, for whoever looks. A flock stays with its own
  // descriptor, so writing and closing another one leaves it in place.
  int w = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (w >= 0) {
    std::string pid = std::to_string(getpid()) + "\n";
    if (write(w, pid.data(), pid.size()) < 0) {
    }
    close(w);
  }
  return FolderLock::taken;
}
