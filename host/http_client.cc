// Loopback client over Beast; the I/O runs under one deadline on a private context.
#include "http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>

#include "http_wire.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<ClientReply> loopbackRequest(const std::string& method, const std::string& address,
                                           const std::string& target, const std::string& body,
                                           const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::chrono::milliseconds limit, std::size_t maxBody,
                                           const Enough& enough, const Trusted& trusted) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  beast::error_code ec;
  auto ip = asio::ip::make_address(address.substr(0, colon), ec);
  if (ec) return std::nullopt;
  unsigned long port = std::strtoul(address.c_str() + colon + 1, nullptr, 10);
  if (port == 0 || port > 65535) return std::nullopt;

  asio::io_context ioc;
  // The deadline is the context's own: a plain socket, with no timer of its own.
  tcp::socket stream(ioc);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, address);
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  std::string head = headerText(req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(maxBody);
  bool ok = false;
  int status = 0;
  std::string got;

  // The body comes in parts, so a caller that has what it needs stops reading there.
  std::size_t asked = 0;
  bool checked = false;
  std::function<void(beast::error_code)> onPart;
  // One handler for every part, so the read is instantiated once.
  auto readPart = [&] {
    http::async_read_some(stream, buffer, parser, [&](beast::error_code e, std::size_t) { onPart(e); });
  };
  onPart = [&](beast::error_code e) {
    // A body past the cap is cut there; what was read still counts.
    bool cut = e == http::error::body_limit;
    if (e && !cut) return;
    // Asked once the server has answered, so it has taken the connection as its own: before
    // that its end may not tell its user yet. Nothing of the answer is used before.
    if (trusted && !checked) {
      checked = true;
      beast::error_code le, re;
      auto local = stream.local_endpoint(le), remote = stream.remote_endpoint(re);
      if (le || re || !local.address().is_v4() || !remote.address().is_v4() ||
          !trusted(local.address().to_v4().to_uint(), local.port(), remote.address().to_v4().to_uint(),
                   remote.port()))
        return;
    }
    bool done = cut || parser.is_done();
    // Asked whenever more has come: the parts are up to 64 KiB, so even a body at the cap
    // costs a bounded number of passes.
    if (!done && enough && parser.is_header_done() && parser.get().body().size() > asked) {
      asked = parser.get().body().size();
      done = enough(parser.get().body());
    }
    if (!done) return readPart();
    ok = true;
    status = static_cast<int>(parser.get().result_int());
    got = std::move(parser.get().body());
  };
  stream.async_connect(tcp::endpoint(ip, static_cast<unsigned short>(port)), [&](beast::error_code e) {
    if (e) return;
    // Never chunked: the header's bytes, then the body's as they are.
    std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(req.body())};
    asio::async_write(stream, parts, [&](beast::error_code e2, std::size_t) {
      if (e2) return;
      readPart();
    });
  });
  ioc.run_for(limit);
  if (!ok) return std::nullopt;
  return ClientReply{status, std::move(got)};
}
