// POSIX side of who a copy serves: the data folder's lock (flock) and, on Linux, the owners
// of loopback sockets as the kernel's socket query tells them, or /proc/net/tcp lists them.
#include "owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <arpa/inet.h>
#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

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

enum class Asked { ours, notOurs, noAnswer };

// The owner of the one IPv4 TCP socket whose own end is `local` and far end `remote` (host
// byte order), asked of the kernel by that exact pair: one lookup, where /proc/net/tcp walks
// every socket table bucket. noAnswer when the query cannot be made here (no netlink, a
// kernel without the socket query), so the caller reads the table instead.
Asked askKernel(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t remoteAddr,
                std::uint16_t remotePort) {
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
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_src[0] = htonl(localAddr);
  ask.req.id.idiag_sport = htons(localPort);
  ask.req.id.idiag_dst[0] = htonl(remoteAddr);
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
        // No such socket is an answer; any other refusal leaves it to the table.
        if (static_cast<nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) out = Asked::notOurs;
      } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        // The same row the table would show: this very pair, and not a listening socket.
        bool same = m->idiag_family == AF_INET && m->id.idiag_src[0] == htonl(localAddr) &&
                    m->id.idiag_sport == htons(localPort) && m->id.idiag_dst[0] == htonl(remoteAddr) &&
                    m->id.idiag_dport == htons(remotePort) && m->idiag_state != tcpListen;
        out = same && m->idiag_uid == geteuid() ? Asked::ours : Asked::notOurs;
      }
    }
  }
  close(fd);
  return out;
}
#endif

}  // namespace

bool peerIsOurs(std::uint32_t peerAddr, std::uint16_t peerPort, std::uint32_t localAddr,
                std::uint16_t localPort) {
#ifdef __linux__
  // The connecting socket is the one whose own end is the peer and whose far end is ours.
  Asked asked = askKernel(peerAddr, peerPort, localAddr, localPort);
  if (asked != Asked::noAnswer) return asked == Asked::ours;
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
