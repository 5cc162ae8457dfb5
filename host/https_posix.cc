// POSIX side of the HTTPS client: Asio's OpenSSL stream with Beast's HTTP/1.1 parser, the
// whole exchange run on a private context that stops at the deadline.
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "http_wire.h"
#include "https.h"
#include "url.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// getaddrinfo cannot be cancelled, and Asio's own resolver would make the context's
// shutdown wait for it; a thread of its own is left behind instead when the deadline passes.
std::optional<std::vector<tcp::endpoint>> lookUp(const Url& p,
                                                 std::chrono::steady_clock::time_point deadline) {
  unsigned short port = static_cast<unsigned short>(std::stoi(p.port));
  beast::error_code ec;
  auto ip = asio::ip::make_address(p.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(ip, port)};

  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<tcp::endpoint> found;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, host = p.host, service = p.port] {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::error_code e;
    auto results = resolver.resolve(host, service, tcp::resolver::numeric_service, e);
    std::vector<tcp::endpoint> found;
    if (!e)
      for (const auto& r : results) found.push_back(r.endpoint());
    std::lock_guard lock(shared->m);
    shared->found = std::move(found);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->m);
  if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) return std::nullopt;
  if (shared->found.empty()) return std::nullopt;
  return std::move(shared->found);
}

using Stream = ssl::stream<tcp::socket>;

struct Exchange {
  Stream& stream;
  const Url& place;
  const HttpsHeaders& headers;
  std::size_t maxBytes;
  const BodySink& sink;
  std::optional<HttpsAnswer>& out;
};

asio::awaitable<void> run(Exchange x, std::vector<tcp::endpoint> endpoints) {
  beast::error_code ec;
  auto use = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_connect(x.stream.next_layer(), endpoints, use);
  if (ec) co_return;
  co_await x.stream.async_handshake(ssl::stream_base::client, use);
  if (ec) co_return;

  http::request<http::empty_body> req{http::verb::get, x.place.target, 11};
  req.set(http::field::host, x.place.authority);
  for (const auto& [name, value] : x.headers) req.set(name, value);
  // No body: the header's bytes are the whole request.
  std::string head = headerText(req);
  co_await asio::async_write(x.stream, asio::buffer(head), use);
  if (ec) co_return;

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // the cap is counted below, so a long body can be cut
  co_await http::async_read_header(x.stream, buffer, parser, use);
  if (ec) co_return;
  HttpsAnswer a;
  a.status = static_cast<int>(parser.get().result_int());
  if (isRedirect(a.status)) a.location = std::string(parser.get()[http::field::location]);
  if (a.status != 200) {
    x.out = std::move(a);
    co_return;
  }

  std::vector<char> piece(16384);
  std::size_t taken = 0;
  bool cut = false;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    // Some at a time, so the sink sees each piece as it comes and can stop early.
    co_await http::async_read_some(x.stream, buffer, parser, use);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return;
    std::size_t got = piece.size() - parser.get().body().size;
    if (got == 0) continue;
    if (taken + got > x.maxBytes) {
      x.sink(std::string_view(piece.data(), x.maxBytes - taken));
      cut = true;
      break;
    }
    taken += got;
    if (x.sink(std::string_view(piece.data(), got))) break;
  }
  a.ended = parser.is_done() && !cut;
  x.out = std::move(a);
}

}  // namespace

std::optional<HttpsAnswer> httpsGet(const std::string& url, const HttpsHeaders& headers,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::size_t maxBytes, const BodySink& sink,
                                    const std::string& caFile) {
  auto place = splitUrl(url);
  if (!place) return std::nullopt;
  auto endpoints = lookUp(*place, deadline);
  if (!endpoints) return std::nullopt;

  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  beast::error_code ec;
  if (!SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION)) return std::nullopt;
  ctx.set_verify_mode(ssl::verify_peer, ec);
  if (caFile.empty())
    ctx.set_default_verify_paths(ec);
  else
    ctx.load_verify_file(caFile, ec);
  if (ec) return std::nullopt;

  Stream stream(ioc, ctx);
  stream.set_verify_callback(ssl::host_name_verification(place->host), ec);
  if (ec) return std::nullopt;
  // SNI carries names only; an IP address is checked against the certificate all the same.
  asio::ip::make_address(place->host, ec);
  if (ec && !SSL_set_tlsext_host_name(stream.native_handle(), place->host.c_str()))
    return std::nullopt;

  std::optional<HttpsAnswer> out;
  asio::co_spawn(ioc, run(Exchange{stream, *place, headers, maxBytes, sink, out}, std::move(*endpoints)),
                 asio::detached);
  ioc.run_until(deadline);
  if (!ioc.stopped()) {
    // Past the deadline: closing the socket fails whatever is pending, and the exchange
    // unwinds before the stream it refers to goes away. Its answer no longer counts.
    stream.next_layer().close(ec);
    ioc.restart();
    ioc.run();
    return std::nullopt;
  }
  return out;
}
