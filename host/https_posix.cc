// POSIX side of the HTTPS client: Asio's OpenSSL stream with Beast's HTTP/1.1 parser, the
// whole exchange run on a private context that stops at the deadline.
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <memory>
#include <thread>

#include "http_wire.h"
#include "https.h"
#include "locks.h"
#include "url.h"
#include "threads.h"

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
    Mutex m;
    CondVar cv;
    bool done GUARDED_BY(m) = false;
    std::vector<tcp::endpoint> found GUARDED_BY(m);
  };
  auto shared = std::make_shared<Shared>();
  startThread([shared, host = p.host, service = p.port] {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::error_code e;
    auto results = resolver.resolve(host, service, tcp::resolver::numeric_service, e);
    std::vector<tcp::endpoint> found;
    if (!e)
      for (const auto& r : results) found.push_back(r.endpoint());
    Lock lock(shared->m);
    shared->found = std::move(found);
    shared->done = true;
    shared->cv.notify_all();
  });
  Lock lock(shared->m);
  while (!shared->done)
    if (shared->cv.wait_until(shared->m, deadline) == std::cv_status::timeout) break;
  if (!shared->done) return std::nullopt;
  if (shared->found.empty()) return std::nullopt;
  return std::move(shared->found);
}

using Stream = ssl::stream<tcp::socket>;

// The exchange's steps, each begun from the completion of the one before, all on the
// private context; the first failure ends it with no answer. Plain handlers rather than a
// coroutine: the steps are few and fixed, and each stays one instantiation of its operation.
struct Exchange {
  Exchange(Stream& s, const Url& p, const HttpsHeaders& h, std::size_t m, const BodySink& k,
           std::optional<HttpsAnswer>& o, std::vector<tcp::endpoint> e)
      : stream(s), place(p), headers(h), maxBytes(m), sink(k), out(o), endpoints(std::move(e)) {}

  Stream& stream;
  const Url& place;
  const HttpsHeaders& headers;
  std::size_t maxBytes;
  const BodySink& sink;
  std::optional<HttpsAnswer>& out;
  std::vector<tcp::endpoint> endpoints;

  std::string head;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::vector<char> piece = std::vector<char>(16384);
  std::size_t taken = 0;
  bool headerDone = false;
  HttpsAnswer answer;

  void start() {
    asio::async_connect(stream.next_layer(), endpoints, [this](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return;
      stream.async_handshake(ssl::stream_base::client, [this](beast::error_code e) {
        if (!e) send();
      });
    });
  }

  void send() {
    http::request<http::empty_body> req{http::verb::get, place.target, 11};
    req.set(http::field::host, place.authority);
    for (const auto& [name, value] : headers) req.set(name, value);
    // No body: the header's bytes are the whole request.
    head = headerText(req);
    asio::async_write(stream, asio::buffer(head), [this](beast::error_code ec, std::size_t) {
      if (ec) return;
      parser.body_limit(boost::none);  // the cap is counted below, so a long body can be cut
      read();
    });
  }

  // Header and body are read by the one operation, some at a time: the header until it is
  // whole, then the body piece by piece.
  void read() {
    http::async_read_some(stream, buffer, parser, [this](beast::error_code ec, std::size_t) {
      if (headerDone) return onPiece(ec);
      if (ec) return;
      if (!parser.is_header_done()) return read();
      headerDone = true;
      onHeader();
    });
  }

  void onHeader() {
    answer.status = static_cast<int>(parser.get().result_int());
    if (isRedirect(answer.status)) answer.location = std::string(parser.get()[http::field::location]);
    if (answer.status != 200) {
      out = std::move(answer);
      return;
    }
    readPiece();
  }

  // Some at a time, so the sink sees each piece as it comes and can stop early.
  void readPiece() {
    if (parser.is_done()) return finish(false);
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    read();
  }

  void onPiece(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return;
    std::size_t got = piece.size() - parser.get().body().size;
    if (got == 0) return readPiece();
    if (taken + got > maxBytes) {
      sink(std::string_view(piece.data(), maxBytes - taken));
      return finish(true);
    }
    taken += got;
    if (sink(std::string_view(piece.data(), got))) return finish(false);
    readPiece();
  }

  void finish(bool cut) {
    answer.ended = parser.is_done() && !cut;
    out = std::move(answer);
  }
};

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
  Exchange exchange{stream, *place, headers, maxBytes, sink, out, std::move(*endpoints)};
  bool threw = false;
  try {
    exchange.start();
    ioc.run_until(deadline);
  } catch (...) {
    threw = true;  // a step that throws (the sink, or memory) fails the exchange
  }
  if (threw || !ioc.stopped()) {
    // Past the deadline, or failed: closing the socket fails whatever is pending, and the
    // exchange unwinds before the stream it refers to goes away. Its answer no longer counts.
    stream.next_layer().close(ec);
    ioc.restart();
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (...) {
      }
    }
    return std::nullopt;
  }
  return out;
}
