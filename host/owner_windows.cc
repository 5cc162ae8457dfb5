// Windows side of who a copy serves: the data folder's lock (LockFileEx) and the owners of
// loopback sockets, from the system's TCP table (its owning process) and that process's user.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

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

// Every IPv4 TCP socket with its owning process; empty when the table cannot be had.
std::vector<MIB_TCPROW_OWNER_PID> tcpRows() {
  TableFn f = tableFn();
  if (!f) return {};
  std::vector<unsigned char> buf(16384);
  for (int i = 0; i < 8; ++i) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = f(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == NO_ERROR) {
      auto* t = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buf.data());
      return std::vector<MIB_TCPROW_OWNER_PID>(t->table, t->table + t->dwNumEntries);
    }
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size + 4096);  // the table may grow between the two calls
  }
  return {};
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

PortOwner portOwner(std::uint16_t port) {
  for (auto& r : tcpRows())
    if (r.dwState == MIB_TCP_STATE_LISTEN && r.dwLocalPort == netPort(port) &&
        (r.dwLocalAddr == netAddr(0x7f000001) || r.dwLocalAddr == 0))
      // Some systems (Wine among them) name no process for a listener: that tells nothing.
      return r.dwOwningPid == 0 ? PortOwner::unknown : sameUser(r.dwOwningPid) ? PortOwner::ours : PortOwner::other;
  return PortOwner::unknown;
}

FolderLock lockFolder(const std::string& dir) {
  if (makeFolders(dir, Access::owner)) return FolderLock::failed;
  // Not inherited by started programs; the system drops the lock when the process ends.
  HANDLE h = CreateFileW(wide(joinWindows(dir, "host.lock")).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FolderLock::failed;
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return FolderLock::taken;
  DWORD err = GetLastError();
  CloseHandle(h);
  return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? FolderLock::held : FolderLock::failed;
}
