// Test fixture: a certificate authority made with the openssl command at test time, and a
// small HTTPS server on 127.0.0.1 (Asio over OpenSSL, Beast for HTTP) whose answer the
// test sets per path.
#pragma once
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

// Keys and certificates in a folder of their own. The authority's certificate is what
// the client under test is told to trust.
struct TestCA {
  TempDir dir;
  std::filesystem::path ca = dir.path / "ca.pem";
  bool made = false;

  struct Identity {
    std::filesystem::path cert, key;
  };

  TestCA() {
    made = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
               " -subj /CN=Ledgrove-test-CA -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign -keyout " + path("ca.key") + " -out " + ca.string());
  }

  // A server identity for `altNames` (as "DNS:localhost,IP:127.0.0.1"), signed by this
  // authority, or signed by itself when `byCA` is false.
  Identity issue(const std::string& stem, const std::string& altNames, bool byCA = true) {
    Identity id{dir.path / (stem + ".pem"), dir.path / (stem + ".key")};
    std::ofstream(dir.path / (stem + ".ext"))
        << "subjectAltName=" << altNames << "\nextendedKeyUsage=serverAuth\n";
    std::string ext = path(stem + ".ext");
    if (byCA) {
      made = made &&
             run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
                 stem + " -keyout " + id.key.string() + " -out " + path(stem + ".csr")) &&
             run("openssl x509 -req -days 2 -set_serial " + std::to_string(++serial) + " -in " +
                 path(stem + ".csr") + " -CA " + ca.string() + " -CAkey " + path("ca.key") +
                 " -extfile " + ext + " -out " + id.cert.string());
    } else {
      made = made && run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                         " -subj /CN=" + stem + " -addext subjectAltName=" + altNames +
                         " -keyout " + id.key.string() + " -out " + id.cert.string());
    }
    return id;
  }

 private:
  int serial = 1;
  std::string path(const std::string& name) const { return (dir.path / name).string(); }
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
};

// What the server sends for one path.
struct Answer {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::chrono::milliseconds before{0};  // silence before the header
  std::chrono::milliseconds drip{0};    // when set, the body goes one byte per pause
};

// One connection, one request, one answer, then the connection is closed.
class TlsServer {
 public:
  struct Seen {
    std::string target, host, cacheControl, sni;
  };

  explicit TlsServer(const TestCA::Identity& id) : ctx_(boost::asio::ssl::context::tls_server) {
    ctx_.use_certificate_chain_file(id.cert.string());
    ctx_.use_private_key_file(id.key.string(), boost::asio::ssl::context::pem);
    using tcp = boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    loop_ = std::thread([this] { acceptLoop(); });
  }

  ~TlsServer() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    // A connection of our own wakes the blocked accept.
    boost::asio::ip::tcp::socket wake(ioc_);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)}, ec);
    loop_.join();
    wake.close(ec);
    std::vector<std::thread> sessions;
    {
      std::lock_guard lock(m_);
      sessions.swap(sessions_);
    }
    for (auto& t : sessions) t.join();
  }

  int port() const { return port_; }
  // The root of this server by the name its certificate carries.
  std::string root() const { return "https://localhost:" + std::to_string(port_) + "/"; }

  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(m_);
    answers_[path] = std::move(a);
  }
  // Accepted connections that never get a TLS handshake from the server.
  void silent(bool on) {
    std::lock_guard lock(m_);
    silent_ = on;
  }
  int hits(const std::string& target) {
    std::lock_guard lock(m_);
    int n = 0;
    for (auto& s : seen_) n += s.target == target;
    return n;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::thread loop_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool silent_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<Seen> seen_;
  std::vector<std::thread> sessions_;

  // Waits `d`, or less when the server stops; gives whether it still runs.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return !cv_.wait_for(lock, d, [this] { return stopping_; });
  }

  void acceptLoop() {
    for (;;) {
      boost::asio::ip::tcp::socket s(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      std::lock_guard lock(m_);
      if (stopping_) return;
      if (ec) continue;
      sessions_.emplace_back([this, s = std::move(s)]() mutable { session(std::move(s)); });
    }
  }

  void session(boost::asio::ip::tcp::socket s) {
    namespace http = boost::beast::http;
    boost::system::error_code ec;
    {
      std::unique_lock lock(m_);
      if (silent_) {
        cv_.wait(lock, [this] { return stopping_; });
        return;
      }
    }
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(s), ctx_);
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (ec) return;
    Seen seen{std::string(req.target()), std::string(req[http::field::host]),
              std::string(req[http::field::cache_control]), ""};
    if (const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name))
      seen.sni = sni;
    Answer a;
    a.status = 404;
    {
      std::lock_guard lock(m_);
      seen_.push_back(seen);
      if (auto it = answers_.find(seen.target); it != answers_.end()) a = it->second;
    }
    if (a.before.count() && !pause(a.before)) return;
    http::response<http::string_body> res{static_cast<http::status>(a.status), 11};
    for (auto& [k, v] : a.headers) res.set(k, v);
    res.keep_alive(false);
    if (a.drip.count() == 0) {
      res.body() = a.body;
      res.prepare_payload();
      http::write(stream, res, ec);
      return;
    }
    res.content_length(a.body.size());
    http::response_serializer<http::string_body> sr(res);
    http::write_header(stream, sr, ec);
    for (char c : a.body) {
      if (ec || !pause(a.drip)) return;
      boost::asio::write(stream, boost::asio::buffer(&c, 1), ec);
    }
  }
};
