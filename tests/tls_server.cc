// The HTTPS server of tls_server.h: a thread per connection, blocking Asio over OpenSSL.
#include "tls_server.h"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// Accepts TLS connections on a loopback port and answers one request on each, from a table of
// answers keyed by request target. The constructor starts an accept thread, which starts a session
// thread per connection; a session records what it saw in seen_, then copies its answer out of
// answers_. One mutex guards the answers, the record, the session list and both flags, because the
// test thread uses them while sessions run. The destructor sets stopping_, which ends the waits on
// cv_, and joins the accept thread before the sessions, so that no session can join the list late.
struct TlsServer::State {
  explicit State(const TestCA::Identity& id) : ctx_(boost::asio::ssl::context::tls_server) {
    ctx_.use_certificate_chain_file(id.cert.string());
    ctx_.use_private_key_file(id.key.string(), boost::asio::ssl::context::pem);
    using tcp = boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 makes the system choose a free port, so the number has to be read back from the bound
    // socket. port_ is set before the accept thread starts and does not change afterwards, which
    // is why port() reads it without the lock.
    acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    loop_ = std::thread([this] { acceptLoop(); });
  }

  ~State() {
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
      // The threads are joined with the lock released: a running session needs m_ to see stopping_
      // or to record its request.
      sessions.swap(sessions_);
    }
    for (auto& t : sessions) t.join();
  }

  // Must stay above acceptor_, which is constructed from it in declaration order.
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
      // Tested before ec, so the wake-up connection, or an accept that fails during shutdown, ends
      // the loop instead of starting another round.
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
      // Read once per connection: turning silence off later does not release the connections
      // already held here.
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
      // The key is the whole target, query included: an answer set for /a does not serve /a?x=1,
      // which keeps the 404.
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
    // The full length is announced first, so a client can tell a body cut off between drips from a
    // complete one.
    res.content_length(a.body.size());
    http::response_serializer<http::string_body> sr(res);
    http::write_header(stream, sr, ec);
    for (char c : a.body) {
      if (ec || !pause(a.drip)) return;
      boost::asio::write(stream, boost::asio::buffer(&c, 1), ec);
    }
  }
};

TlsServer::TlsServer(const TestCA::Identity& id) : s_(std::make_unique<State>(id)) {}
TlsServer::~TlsServer() = default;

int TlsServer::port() const { return s_->port_; }

void TlsServer::answer(const std::string& path, Answer a) {
  std::lock_guard lock(s_->m_);
  s_->answers_[path] = std::move(a);
}

void TlsServer::silent(bool on) {
  std::lock_guard lock(s_->m_);
  s_->silent_ = on;
}

int TlsServer::hits(const std::string& target) {
  std::lock_guard lock(s_->m_);
  int n = 0;
  for (auto& s : s_->seen_) n += s.target == target;
  return n;
}

std::vector<TlsServer::Seen> TlsServer::seen() {
  std::lock_guard lock(s_->m_);
  return s_->seen_;
}
