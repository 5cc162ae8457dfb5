// Who a copy serves: connections of its own user only, and one copy per data folder.
#pragma once
#include <cstdint>
#include <string>

// Whether the process at the other end of a loopback TCP connection runs as this process's
// user. Addresses are IPv4 in host byte order; the peer is the connecting side. False when
// the owner cannot be told.
bool peerIsOurs(std::uint32_t peerAddr, std::uint16_t peerPort, std::uint32_t localAddr,
                std::uint16_t localPort);

enum class PortOwner { ours, other, unknown };
// The user of whoever listens where a connection to 127.0.0.1:`port` may land (IPv4, or an
// IPv6 listener on all addresses or the mapped loopback one), as this user: other when any
// of them is another user's, unknown when none is found or the system cannot tell.
PortOwner portOwner(std::uint16_t port);
// The user of the process that holds the server's end of this process's connection from
// `local` to `server` (IPv4, host byte order): the listener's user, whichever family it
// listens with; unknown when it cannot be told.
PortOwner serverOwner(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t serverAddr,
                      std::uint16_t serverPort);

enum class FolderLock { taken, held, failed };
// Takes an exclusive lock on the folder `dir` (made when missing) for the rest of the
// process and notes `address`, the address this copy serves, beside it: held when another
// process has it, failed when the lock cannot be asked for or the folder or its lock file
// is not this user's own.
FolderLock lockFolder(const std::string& dir, const std::string& address);
// Whether another process holds the lock of `dir`, a folder of this user's own, and noted
// `address` with it: then a copy of this user's serves there, since no other user may
// write in the folder.
bool lockedCopyAt(const std::string& dir, const std::string& address);
