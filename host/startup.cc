// Start-up and hand-over, as a second start of the program sees the first.
#include "startup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <random>
#include <regex>
#include <thread>

#include "app.h"
#include "gate.h"
#include "http_client.h"
#include "liveness.h"
#include "platform.h"
#include "random.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Profile app;
std::string token = newToken();
std::string addr;

namespace {
constexpr auto probeLimit = std::chrono::seconds(3);
constexpr std::size_t probeBodyCap = 8388608;  // 8 MiB
constexpr int retries = 40;
constexpr auto retryWait = std::chrono::milliseconds(250);
constexpr auto windowDelay = std::chrono::milliseconds(150);

const std::regex appPattern(R"re(data-app="([A-Za-z]+)")re");
const std::regex versionPattern(R"re(data-version="([0-9.]+)")re");
const std::regex tokenPattern(R"re(var TOKEN = "([0-9a-f]+)")re");

std::string firstMatch(const std::string& body, const std::regex& re) {
  std::smatch m;
  return std::regex_search(body, m, re) ? m[1].str() : "";
}

bool listen(tcp::acceptor& a, unsigned short port) {
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  a.open(ep.protocol(), ec);
  if (ec) return false;
  // Where the system allows it without letting two listeners share the port, a port left
  // in TIME_WAIT by the copy that just quit must not send us to another port.
  if (listenerReusesAddress) a.set_option(asio::socket_base::reuse_address(true), ec);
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
  auto reply = loopbackRequest("GET", address, "/", "", {}, probeLimit, probeBodyCap);
  if (!reply) return {};
  std::string id = firstMatch(reply->body, appPattern);
  if (id.empty() || id != app.ID) return {};
  return {true, firstMatch(reply->body, versionPattern), firstMatch(reply->body, tokenPattern)};
}

void askToQuit(const std::string& address, const std::string& holderToken) {
  loopbackRequest("POST", address, "/api/quit", "{}", {{"X-Token", holderToken}}, probeLimit, 0);
}

void openMain() { openApp("http://" + addr + "/", 1400, 900, true); }

void run() {
  asio::io_context ioc;
  tcp::acceptor listener(ioc);
  addr = "127.0.0.1:" + std::to_string(app.Port);
  bool held = listen(listener, static_cast<unsigned short>(app.Port));
  if (!held) {
    Holder h = running(addr);
    if (h.same && h.version == app.Version) {
      openMain();
      return;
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
      messageBox("התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.");
      return;
    }
    addr = "127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  }
  std::thread([] {
    std::this_thread::sleep_for(windowDelay);
    openMain();
  }).detach();
  Handler h = handler([] { quitNow(); });
  std::thread([] { watchWindows(); }).detach();
  serve(listener, std::move(h));
}
