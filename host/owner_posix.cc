// POSIX side of who a copy serves: the data folder's lock (flock) and, on Linux, the owners
// of loopback sockets of both families as the kernel's socket query tells them, or
// /proc/net/tcp and tcp6 list them.
#include "owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <optional>

#include "platform.h"

namespace {

#ifdef __linux__
// An address as both tables and the socket query hold it: IPv4 as its IPv6 mapped form
// (::ffff:a.b.c.d), so a dual-stack socket's end compares equal to the IPv4 one it serves.
using Addr = std::array<std::uint8_t, 16>;

Addr mapped(std::uint32_t v4) {  // host byte order
  Addr a{};
  a[10] = a[11] = 0xff;
  for (unsigned i = 0; i < 4; ++i) a[12 + i] = static_cast<std::uint8_t>(v4 >> (24 - 8 * i));
  return a;
}

bool anyAddress(const Addr& a) { return a == Addr{} || a == mapped(0); }

struct TcpRow {
  Addr localAddr, remoteAddr;
  std::uint16_t localPort, remotePort;
  unsigned state;
  unsigned long uid;
};

// A table's address: 8 hex digits (IPv4) or 32 (IPv6), each group of 8 one 32-bit word as
// the kernel stores it, printed as a number of this machine's byte order.
bool readAddr(std::string_view hex, Addr& out) {
  if (hex.size() != 8 && hex.size() != 32) return false;
  Addr raw{};
  for (std::size_t w = 0; w < hex.size() / 8; ++w) {
    std::uint32_t word = 0;
    for (char c : hex.substr(w * 8, 8)) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      word = word << 4 | std::uint32_t(d);
    }
    std::memcpy(raw.data() + 4 * w, &word, 4);  // back to the kernel's bytes
  }
  if (hex.size() == 8) {
    std::uint32_t v4;
    std::memcpy(&v4, raw.data(), 4);
    out = mapped(ntohl(v4));
  } else {
    out = raw;
  }
  return true;
}

// The first row of /proc/net/tcp or /proc/net/tcp6 (this network's sockets of both
// families) that `want` takes.
template <class Want>
std::optional<TcpRow> findRow(Want want) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      char la[33], ra[33];
      unsigned lp, rp, st;
      unsigned long uid;
      // "sl: local rem st tx:rx tr:when retrnsmt uid ...", ports in host order.
      if (std::sscanf(line.c_str(), " %*u: %32[0-9A-Fa-f]:%4X %32[0-9A-Fa-f]:%4X %2X %*X:%*X %*X:%*X %*X %lu", la, &lp,
                      ra, &rp, &st, &uid) != 6)
        continue;
      TcpRow r{{}, {}, static_cast<std::uint16_t>(lp), static_cast<std::uint16_t>(rp), st, uid};
      if (!readAddr(la, r.localAddr) || !readAddr(ra, r.remoteAddr)) continue;
      if (want(r)) return r;
    }
  }
  return std::nullopt;
}

constexpr unsigned tcpListen = 0x0A;

enum class Asked { found, none, noAnswer };

// The user of the one TCP socket whose own end is `local` and far end `remote`, asked of the
// kernel by that exact pair as `family` holds it (an IPv6 socket serving IPv4 holds mapped
// addresses): one lookup, where the tables walk every bucket. noAnswer when the query
// cannot be made here (no netlink, a kernel without the socket query).
Asked askKernel(int family, const Addr& localAddr, std::uint16_t localPort, const Addr& remoteAddr,
                std::uint16_t remotePort, unsigned long& uid) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Asked::noAnswer;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = 1;
  ask.req.sdiag_family = static_cast<std::uint8_t>(family);
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  // An IPv4 pair takes the first word of each address, an IPv6 one all four.
  std::size_t at = family == AF_INET ? 12 : 0, n = family == AF_INET ? 4 : 16;
  std::memcpy(ask.req.id.idiag_src, localAddr.data() + at, n);
  std::memcpy(ask.req.id.idiag_dst, remoteAddr.data() + at, n);
  ask.req.id.idiag_sport = htons(localPort);
  ask.req.id.idiag_dport = htons(remotePort);
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Asked out = Asked::noAnswer;
  alignas(nlmsghdr) char buf[8192];
  if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof ask)) {
    // The kernel answers within the sending call, so nothing is waited for here.
    ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    if (got >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(h, std::size_t(got)) && h->nlmsg_seq == 1) {
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // No such socket is an answer; any other refusal leaves it to the tables.
        if (static_cast<nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) out = Asked::none;
      } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        // The same row the tables would show: this very pair, in either family's form, and
        // not a listening socket.
        Addr src{}, dst{};
        if (m->idiag_family == AF_INET) {
          src = mapped(ntohl(m->id.idiag_src[0]));
          dst = mapped(ntohl(m->id.idiag_dst[0]));
        } else {
          std::memcpy(src.data(), m->id.idiag_src, 16);
          std::memcpy(dst.data(), m->id.idiag_dst, 16);
        }
        bool same = src == localAddr && dst == remoteAddr && m->id.idiag_sport == htons(localPort) &&
                    m->id.idiag_dport == htons(remotePort) && m->idiag_state != tcpListen;
        out = same ? Asked::found : Asked::none;
        uid = m->idiag_uid;
      }
    }
  }
  close(fd);
  return out;
}

// The user of the connected socket whose own end is `local` and far end `remote`, whichever
// family made it; nullopt when there is none or it cannot be told.
std::optional<unsigned long> socketUser(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t remoteAddr,
                                        std::uint16_t remotePort) {
  const Addr l = mapped(localAddr), r = mapped(remoteAddr);
  unsigned long uid = 0;
  bool answered = true;
  for (int family : {AF_INET, AF_INET6}) {
    Asked a = askKernel(family, l, localPort, r, remotePort, uid);
    if (a == Asked::found) return uid;
    if (a == Asked::noAnswer) answered = false;
  }
  if (answered) return std::nullopt;
  auto row = findRow([&](const TcpRow& t) {
    return t.localAddr == l && t.localPort == localPort && t.remoteAddr == r && t.remotePort == remotePort &&
           t.state != tcpListen;
  });
  if (!row) return std::nullopt;
  return row->uid;
}
#endif

}  // namespace

bool peerIsOurs(std::uint32_t peerAddr, std::uint16_t peerPort, std::uint32_t localAddr,
                std::uint16_t localPort) {
#ifdef __linux__
  // The connecting socket is the one whose own end is the peer and whose far end is ours.
  auto uid = socketUser(peerAddr, peerPort, localAddr, localPort);
  return uid && *uid == geteuid();
#else
  // No socket table to ask here: every local connection is taken as this user's.
  (void)peerAddr, (void)peerPort, (void)localAddr, (void)localPort;
  return true;
#endif
}

PortOwner serverOwner(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t serverAddr,
                      std::uint16_t serverPort) {
#ifdef __linux__
  // The server's end of this connection, the socket its listener accepted: its own end is the
  // server's, its far end ours. It is made as the listener's user, whatever the listener's family.
  auto uid = socketUser(serverAddr, serverPort, localAddr, localPort);
  if (!uid) return PortOwner::unknown;
  return *uid == geteuid() ? PortOwner::ours : PortOwner::other;
#else
  (void)localAddr, (void)localPort, (void)serverAddr, (void)serverPort;
  return PortOwner::unknown;
#endif
}

PortOwner portOwner(std::uint16_t port) {
#ifdef __linux__
  // Every listener a connection to 127.0.0.1:port may reach: IPv4 on that address or on all,
  // IPv6 on all (dual stack) or on the mapped loopback address. One of another user's among
  // them makes the port theirs.
  const Addr loopback = mapped(0x7f000001);
  bool ours = false;
  auto other = findRow([&](const TcpRow& r) {
    if (r.state != tcpListen || r.localPort != port || !(r.localAddr == loopback || anyAddress(r.localAddr)))
      return false;
    if (r.uid == geteuid()) ours = true;
    return r.uid != geteuid();
  });
  if (other) return PortOwner::other;
  return ours ? PortOwner::ours : PortOwner::unknown;
#else
  (void)port;
  return PortOwner::unknown;
#endif
}

namespace {
// The lock file of `dir`, opened for reading without following a link, making it only when
// `make`; -1 unless it is a plain file of this user's own in a folder of this user's own.
// The folder matters as much as the file: in a folder another user may write to (the shared
// temporary folder), they could swap the file under us.
int openLockFile(const std::string& dir, bool make) {
  if (!ownFolder(dir)) return -1;
  std::string path = dir + "/host.lock";
  // Never waits on a pipe planted in its place.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (make ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

FolderLock lockFolder(const std::string& dir, const std::string& address) {
  if (makeFolders(dir, Access::owner)) return FolderLock::failed;
  // A file of its own in the folder, held open for reading only (a disk with a file open for
  // writing cannot be made read-only): the lock goes with this descriptor, which no started
  // program inherits, and ends with the process however it ends.
  int fd = openLockFile(dir, true);
  if (fd < 0) return FolderLock::failed;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? FolderLock::held : FolderLock::failed;
  }
  // Its one line names the copy that holds it and the address it serves, for whoever looks
  // and for a later start that cannot tell a listener's user otherwise. Written through a
  // second descriptor, which must be the very file locked; a flock stays with its own
  // descriptor, so closing this one leaves it in place.
  int w = open((dir + "/host.lock").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat held, got;
  if (w >= 0 && fstat(fd, &held) == 0 && fstat(w, &got) == 0 && held.st_dev == got.st_dev &&
      held.st_ino == got.st_ino && ftruncate(w, 0) == 0) {
    std::string line = std::to_string(getpid()) + " " + address + "\n";
    if (write(w, line.data(), line.size()) < 0) {
    }
  }
  if (w >= 0) close(w);
  return FolderLock::taken;
}

bool lockedCopyAt(const std::string& dir, const std::string& address) {
  int fd = openLockFile(dir, false);
  if (fd < 0) return false;
  bool held = false;
  int rc;
  while ((rc = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    held = errno == EWOULDBLOCK;
  } else {
    flock(fd, LOCK_UN);
  }
  char buf[128];
  ssize_t n = held ? pread(fd, buf, sizeof buf, 0) : -1;
  close(fd);
  if (n <= 0) return false;
  std::string_view line(buf, std::size_t(n));
  auto space = line.find(' '), end = line.find('\n');
  return space != std::string_view::npos && end != std::string_view::npos && space < end &&
         line.substr(space + 1, end - space - 1) == address;
}
