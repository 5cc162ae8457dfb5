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
// The user of whoever listens on 127.0.0.1:`port`, as this user.
PortOwner portOwner(std::uint16_t port);

enum class FolderLock { taken, held, failed };
// Takes an exclusive lock on the folder `dir` (made when missing) for the rest of the
// process: held when another process has it, failed when the lock cannot be asked for.
FolderLock lockFolder(const std::string& dir);
