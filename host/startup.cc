// Start-up and hand-over, as a second start of the program sees the first.
#include "startup.h"
#include "errorlog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <random>
#include <string_view>
#include <thread>

#include "app.h"
#include "gate.h"
#include "http_client.h"
#include "http_server.h"
#include "liveness.h"
#include "opened.h"
#include "owner.h"
#include "platform.h"
#include "random.h"
#include "storage.h"
#include "threads.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Profile app;
std::string token = newToken();
std::string addr;

namespace {
constexpr char servingStopped[] = "התוכנה הפסיקה לעבוד בגלל תקלה. אפשר לפתוח אותה שוב.";
constexpr auto probeLimit = std::chrono::seconds(3);
constexpr std::size_t probeBodyCap = 8388608;  // 8 MiB
constexpr int retries = 40;
constexpr int lockRetries = 4;
constexpr char alreadyOpen[] = "התוכנה כבר פתוחה אבל לא עונה. אפשר לחכות רגע ולנסות שוב, או להפעיל מחדש את המחשב.";
constexpr auto retryWait = std::chrono::milliseconds(250);
constexpr auto windowDelay = std::chrono::milliseconds(150);

// The text between `prefix` and the next '"' at the first place where it is one or more
// characters that `allowed` takes; empty when there is none. Plain scanning: a pattern
// engine's recursion could overflow the stack on a hostile page.
template <class Allowed>
std::string firstMatch(std::string_view body, std::string_view prefix, Allowed allowed) {
  for (std::size_t at = body.find(prefix); at != std::string_view::npos; at = body.find(prefix, at + 1)) {
    std::size_t begin = at + prefix.size(), end = begin;
    while (end < body.size() && allowed(body[end])) ++end;
    if (end > begin && end < body.size() && body[end] == '"') return std::string(body.substr(begin, end - begin));
  }
  return "";
}

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool versionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool lowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string holderID(std::string_view body) { return firstMatch(body, "data-app=\"", letter); }
std::string holderVersion(std::string_view body) { return firstMatch(body, "data-version=\"", versionChar); }
std::string holderToken(std::string_view body) { return firstMatch(body, "var TOKEN = \"", lowerHex); }

// Whether a listener or a connection's server is this user's: as the system names its user,
// or, where the system names none (Wine), when the copy that holds this user's own folder
// lock noted that it serves at `addr`. Anything else is foreign.
bool ourCopy(PortOwner owner) {
  return owner == PortOwner::ours || (owner == PortOwner::unknown && lockedCopyAt(configDir(), addr));
}

// Only a server of this user's is believed: the probe's own connection is checked, so a
// listener of another user's that the port check missed (one that came since) never gets
// to show its page.
bool ourServer(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t serverAddr, std::uint16_t serverPort) {
  return ourCopy(serverOwner(localAddr, localPort, serverAddr, serverPort));
}

#ifdef _WIN32
// SO_EXCLUSIVEADDRUSE as a socket option of Asio's own kind (level, name, data and size).
struct ExclusiveAddress {
  int value = 1;
  template <class Protocol> int level(const Protocol&) const { return SOL_SOCKET; }
  template <class Protocol> int name(const Protocol&) const { return SO_EXCLUSIVEADDRUSE; }
  template <class Protocol> const int* data(const Protocol&) const { return &value; }
  template <class Protocol> std::size_t size(const Protocol&) const { return sizeof value; }
};
#endif

bool listen(tcp::acceptor& a, unsigned short port) {
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  a.open(ep.protocol(), ec);
  if (ec) return false;
  // Where the system allows it without letting two listeners share the port, a port left
  // in TIME_WAIT by the copy that just quit must not send us to another port.
  if (listenerReusesAddress) a.set_option(asio::socket_base::reuse_address(true), ec);
#ifdef _WIN32
  // No other socket may bind the port while this one holds it, whatever options it sets; a
  // listener that cannot have that is not taken.
  a.set_option(ExclusiveAddress{}, ec);
  if (ec) {
    a.close(ec);
    return false;
  }
#endif
  a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    a.close(ec);
    return false;
  }
  return true;
}
}  // namespace

std::string newToken() { return randomHex(24); }

Holder running(const std::string& address) {
  // Reading stops once the page has told all three, or that it is not ours.
  auto enough = [](std::string_view body) {
    std::string id = holderID(body);
    return (!id.empty() && id != app.ID) || (!id.empty() && !holderVersion(body).empty() && !holderToken(body).empty());
  };
  auto reply = loopbackRequest("GET", address, "/", "", {}, probeLimit, probeBodyCap, enough, ourServer);
  if (!reply) return {};
  std::string id = holderID(reply->body);
  if (id.empty() || id != app.ID) return {};
  return {true, holderVersion(reply->body), holderToken(reply->body)};
}

void askToQuit(const std::string& address, const std::string& holderToken) {
  loopbackRequest("POST", address, "/api/quit", "{}", {{"X-Token", holderToken}}, probeLimit, 0);
}

void openMain() { openApp("http://" + addr + "/", 1400, 900, true); }

int run(const std::string& opened) {
  // First of all: the descriptors the connections and files of the whole run may take.
  const int descriptors = useAllDescriptors();
#ifdef __GLIBC__
  // Each thread that allocates would otherwise get an arena of its own, each reserving 64 MiB
  // of address space: under an address-space limit a few threads then leave no room for a
  // body. Two arenas are contended little at this host's rate of allocation.
  mallopt(M_ARENA_MAX, 2);
#endif
  asio::io_context ioc;
  tcp::acceptor listener(ioc);
  addr = "127.0.0.1:" + std::to_string(app.Port);
  bool held = listen(listener, static_cast<unsigned short>(app.Port));
  // Only a holder of this user's own may be a copy to hand over to; another user's, or one
  // whose user the system cannot tell, is foreign and is never asked anything.
  if (!held && ourCopy(portOwner(static_cast<std::uint16_t>(app.Port)))) {
    Holder h = running(addr);
    if (h.same && h.version == app.Version) {
      if (!opened.empty()) handOpened(addr, h.token, opened);
      openMain();
      return 0;
    }
    if (h.same && !h.token.empty()) {
      askToQuit(addr, h.token);
      for (int i = 0; i < retries && !held; ++i) {
        std::this_thread::sleep_for(retryWait);
        held = listen(listener, static_cast<unsigned short>(app.Port));
      }
    }
  }
  if (!held) {
    if (!listen(listener, 0)) {
      logError("start failed", "no loopback port could be listened on");
      messageBox("התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.");
      return 0;
    }
    addr = "127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  }
  // One copy per data folder: a second one would let two copies overwrite each other's saves.
  // A copy that just quit frees it with its port, so a held lock is asked for a while.
  FolderLock lock = lockFolder(configDir(), addr);
  for (int i = 0; i < lockRetries && lock == FolderLock::held; ++i) {
    std::this_thread::sleep_for(retryWait);
    lock = lockFolder(configDir(), addr);
  }
  if (lock == FolderLock::failed) logError("start failed", "the data folder " + configDir() + " cannot be locked");
  if (lock == FolderLock::held) {
    messageBox(alreadyOpen);
    return 0;
  }
  if (!opened.empty()) keepOpened(opened);
  startThread([] {
    std::this_thread::sleep_for(windowDelay);
    openMain();
  });
  Handler h = handler([] { quitNow(); });
  startThread([] { watchWindows(); });
  if (serve(listener, std::move(h), descriptors)) return 0;
  // Serving cannot go on: the windows would only show errors from now on.
  logError("serving stopped", "the loopback service could not go on");
  messageBox(servingStopped);
  return 1;
}
