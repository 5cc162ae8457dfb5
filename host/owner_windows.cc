// Windows side of who a copy serves: the data folder's lock (LockFileEx) and the owners of
// loopback sockets, from the system's TCP table (its owning process) and that process's user.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string_view>
#include <vector>

#include "owner.h"
#include "platform.h"
#include "platform_windows.h"

namespace {

using TableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// Looked up on first use in the system folder only, as the other system functions are.
TableFn tableFn() {
  static TableFn f = [] {
    HMODULE m = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? reinterpret_cast<TableFn>(reinterpret_cast<void*>(GetProcAddress(m, "GetExtendedTcpTable")))
             : nullptr;
  }();
  return f;
}

// Every TCP socket of `family` (AF_INET: MIB_TCPROW_OWNER_PID, AF_INET6:
// MIB_TCP6ROW_OWNER_PID) with its owning process; empty when the table cannot be had.
template <class Row, class Table>
std::vector<Row> tcpRows(ULONG family) {
  TableFn f = tableFn();
  if (!f) return {};
  std::vector<unsigned char> buf(16384);
  for (int i = 0; i < 8; ++i) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = f(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == NO_ERROR) {
      auto* t = reinterpret_cast<Table*>(buf.data());
      return std::vector<Row>(t->table, t->table + t->dwNumEntries);
    }
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size + 4096);  // the table may grow between the two calls
  }
  return {};
}

std::vector<MIB_TCPROW_OWNER_PID> tcpRows() { return tcpRows<MIB_TCPROW_OWNER_PID, MIB_TCPTABLE_OWNER_PID>(AF_INET); }
std::vector<MIB_TCP6ROW_OWNER_PID> tcp6Rows() {
  return tcpRows<MIB_TCP6ROW_OWNER_PID, MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
}

// An IPv4 address (host byte order) in its IPv6 mapped form, ::ffff:a.b.c.d, as a
// dual-stack socket's end holds it.
bool isMapped(const UCHAR (&a)[16], std::uint32_t v4) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  if (a[10] != 0xff || a[11] != 0xff) return false;
  for (int i = 0; i < 4; ++i)
    if (a[12 + i] != static_cast<UCHAR>(v4 >> (24 - 8 * i))) return false;
  return true;
}
bool isAny6(const UCHAR (&a)[16]) {
  for (UCHAR b : a)
    if (b != 0) return false;
  return true;
}

// The table holds addresses and ports in network byte order.
DWORD netAddr(std::uint32_t hostOrder) { return htonl(hostOrder); }
DWORD netPort(std::uint16_t hostOrder) { return htons(hostOrder); }

// The user of a token, copied out; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

std::vector<unsigned char> processUser(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return {};
  HANDLE token = nullptr;
  std::vector<unsigned char> user;
  if (OpenProcessToken(p, TOKEN_QUERY, &token)) {
    user = tokenUser(token);
    CloseHandle(token);
  }
  CloseHandle(p);
  return user;
}

bool sameUser(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  static const std::vector<unsigned char> me = [] {
    HANDLE token = nullptr;
    std::vector<unsigned char> user;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      user = tokenUser(token);
      CloseHandle(token);
    }
    return user;
  }();
  // A process that this user may not even look into is not this user's.
  std::vector<unsigned char> other = processUser(pid);
  if (me.empty() || other.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(me.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(other.data())->User.Sid) != 0;
}

}  // namespace

bool peerIsOurs(std::uint32_t peerAddr, std::uint16_t peerPort, std::uint32_t localAddr,
                std::uint16_t localPort) {
  for (auto& r : tcpRows())
    if (r.dwLocalAddr == netAddr(peerAddr) && r.dwLocalPort == netPort(peerPort) &&
        r.dwRemoteAddr == netAddr(localAddr) && r.dwRemotePort == netPort(localPort))
      // Windows names the process of every live connection; only Wine gives none, for the
      // processes of the system it runs on, which it cannot tell apart: those are let in.
      return r.dwOwningPid == 0 || sameUser(r.dwOwningPid);
  return false;
}

namespace {
// The user of a socket's owning process. Some systems (Wine among them) name no process
// for a socket: that tells nothing.
PortOwner ownerOf(DWORD pid) {
  return pid == 0 ? PortOwner::unknown : sameUser(pid) ? PortOwner::ours : PortOwner::other;
}

// All of `owners` as one: another user's among them decides, then one that cannot be told.
PortOwner combined(const std::vector<PortOwner>& owners) {
  if (owners.empty()) return PortOwner::unknown;
  PortOwner out = PortOwner::ours;
  for (PortOwner o : owners) {
    if (o == PortOwner::other) return o;
    if (o == PortOwner::unknown) out = o;
  }
  return out;
}
}  // namespace

PortOwner portOwner(std::uint16_t port) {
  // Every listener a connection to 127.0.0.1:port may reach: IPv4 on that address or on all,
  // IPv6 on all (dual stack) or on the mapped loopback address.
  std::vector<PortOwner> owners;
  for (auto& r : tcpRows())
    if (r.dwState == MIB_TCP_STATE_LISTEN && r.dwLocalPort == netPort(port) &&
        (r.dwLocalAddr == netAddr(0x7f000001) || r.dwLocalAddr == 0))
      owners.push_back(ownerOf(r.dwOwningPid));
  for (auto& r : tcp6Rows())
    if (r.dwState == MIB_TCP_STATE_LISTEN && r.dwLocalPort == netPort(port) &&
        (isAny6(r.ucLocalAddr) || isMapped(r.ucLocalAddr, 0x7f000001) || isMapped(r.ucLocalAddr, 0)))
      owners.push_back(ownerOf(r.dwOwningPid));
  return combined(owners);
}

PortOwner serverOwner(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t serverAddr,
                      std::uint16_t serverPort) {
  // The server's end of this connection: its own end is the server's, its far end ours, in
  // the IPv4 table or, accepted by a dual-stack listener, in the IPv6 one with mapped addresses.
  std::vector<PortOwner> owners;
  for (auto& r : tcpRows())
    if (r.dwLocalAddr == netAddr(serverAddr) && r.dwLocalPort == netPort(serverPort) &&
        r.dwRemoteAddr == netAddr(localAddr) && r.dwRemotePort == netPort(localPort) &&
        r.dwState != MIB_TCP_STATE_LISTEN)
      owners.push_back(ownerOf(r.dwOwningPid));
  for (auto& r : tcp6Rows())
    if (isMapped(r.ucLocalAddr, serverAddr) && r.dwLocalPort == netPort(serverPort) &&
        isMapped(r.ucRemoteAddr, localAddr) && r.dwRemotePort == netPort(localPort) &&
        r.dwState != MIB_TCP_STATE_LISTEN)
      owners.push_back(ownerOf(r.dwOwningPid));
  return combined(owners);
}

namespace {
// The address a copy notes in its lock file goes after the locked first byte, which no
// other process may read while the lock is held.
constexpr DWORD addressAt = 16;

HANDLE openLockFile(const std::string& dir, DWORD disposition) {
  return CreateFileW(wide(joinWindows(dir, "host.lock")).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

FolderLock lockFolder(const std::string& dir, const std::string& address) {
  if (makeFolders(dir, Access::owner)) return FolderLock::failed;
  // Not inherited by started programs; the system drops the lock when the process ends.
  HANDLE h = openLockFile(dir, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return FolderLock::failed;
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // For a later start that cannot tell a listener's user otherwise (Wine names none).
    std::string line = address + "\n";
    OVERLAPPED where{};
    where.Offset = addressAt;
    DWORD wrote = 0;
    if (WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, &where)) {
      FILE_END_OF_FILE_INFO end{};
      end.EndOfFile.QuadPart = addressAt + wrote;
      SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
    }
    return FolderLock::taken;
  }
  DWORD err = GetLastError();
  CloseHandle(h);
  return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? FolderLock::held : FolderLock::failed;
}

bool lockedCopyAt(const std::string& dir, const std::string& address) {
  HANDLE h = openLockFile(dir, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  bool held = false;
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    UnlockFileEx(h, 0, 1, 0, &at);
  } else {
    DWORD err = GetLastError();
    held = err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING;
  }
  char buf[128];
  DWORD got = 0;
  OVERLAPPED where{};
  where.Offset = addressAt;
  bool read = held && ReadFile(h, buf, sizeof buf, &got, &where);
  CloseHandle(h);
  if (!read) return false;
  std::string_view line(buf, got);
  auto end = line.find('\n');
  return end != std::string_view::npos && line.substr(0, end) == address;
}
