// Beast accept loop: header under a deadline, then the handler on its own thread.
#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <future>
#include <optional>
#include <thread>

#include "tasks.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int lingerSeconds = 5;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, const Handler& h) : stream_(std::move(s)), handler_(h) {}

  void start() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(bodyLimit);
    // A deadline on the stream covers the whole header, so dripping bytes gains nothing.
    stream_.expires_after(std::chrono::seconds(headerSeconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    // A declared length past the limit fails as soon as the header is in (the fields are
    // all read by then); the request still goes to its route, which refuses the body in its
    // own words.
    overLimit_ = ec == http::error::body_limit;
    if (ec && !overLimit_) return close();
    stream_.expires_never();
    auto& h = parser_->get();
    Request req;
    req.method = std::string(h.method_string());
    std::string_view target = h.target();
    auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    for (auto it = h.find(http::field::host); it != h.end() && it->name() == http::field::host; ++it)
      req.hosts.emplace_back(it->value());
    if (auto it = h.find("X-Token"); it != h.end()) req.token = std::string(it->value());
    keepAlive_ = h.keep_alive();
    // Long operations run here, so one export never holds up other requests.
    runTask([self = shared_from_this(), req = std::move(req)]() mutable {
      BodyReader reader = [self](Request& r) { self->readBodyBlocking(r); };
      Response res = self->handler_(req, reader);
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->write(std::move(res)); });
    });
  }

  // Called from the request's own thread; the read itself runs on the stream's executor.
  void readBodyBlocking(Request& r) {
    if (overLimit_) {
      r.bodyOver = true;
      return;
    }
    if (parser_->is_done()) {  // no body, or all of it came with the header
      bodyRead_ = true;
      r.body = std::move(parser_->get().body());
      return;
    }
    // Beast reads no more than the buffer's free room (512 bytes at least): room for big
    // reads keeps a 40 MiB body from taking tens of thousands of them.
    buffer_.reserve(64 * 1024);
    std::promise<beast::error_code> done;
    auto fut = done.get_future();
    asio::post(stream_.get_executor(), [this, &done] {
      http::async_read(stream_, buffer_, *parser_,
                       [&done](beast::error_code ec, std::size_t) { done.set_value(ec); });
    });
    beast::error_code ec = fut.get();
    bodyRead_ = !ec;
    r.bodyOver = ec == http::error::body_limit;
    r.body = std::move(parser_->get().body());
  }

  void write(Response res) {
    auto msg = std::make_shared<http::response<http::string_body>>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    for (auto& [k, v] : res.headers) msg->set(k, v);
    msg->body() = std::move(res.body);
    // Unread body bytes would be taken for the next request: close instead.
    bool again = keepAlive_ && (bodyRead_ || parser_->is_done());
    msg->keep_alive(again);
    if (res.status == 204) {
      msg->body().clear();  // no body, and so no length either
    } else {
      msg->prepare_payload();
      // HEAD is told the length that GET would get, but never the body: a client reading
      // none would take it for the next answer on the connection.
      if (parser_->get().method() == http::verb::head) msg->body().clear();
    }
    http::async_write(stream_, *msg,
                      [self = shared_from_this(), msg, again](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (!again) return self->finish();
                        self->bodyRead_ = false;
                        self->readHeader();
                      });
  }

  // Closing with unread bytes in the socket resets the connection, and the peer may lose
  // the answer with it: stop sending, take what still comes for a while, then close.
  void finish() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(lingerSeconds));
    drain(std::make_shared<std::array<char, 65536>>());
  }

  void drain(std::shared_ptr<std::array<char, 65536>> scratch) {
    stream_.async_read_some(asio::buffer(*scratch),
                            [self = shared_from_this(), scratch](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->drain(scratch);
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  const Handler& handler_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  bool overLimit_ = false;
  bool bodyRead_ = false;
};

void accept(tcp::acceptor& listener, const Handler& handler, bool& failed) {
  listener.async_accept([&](beast::error_code ec, tcp::socket s) {
    if (ec) {
      // Running out of descriptors under a flood is passing; anything else ends serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } else {
        failed = true;
        static_cast<asio::io_context&>(listener.get_executor().context()).stop();
        return;
      }
    } else {
      // Answers go out in one piece; waiting to merge them with more only adds delay.
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(s), handler)->start();
    }
    accept(listener, handler, failed);
  });
}

}  // namespace

bool serve(tcp::acceptor& listener, Handler handler) {
  auto& ioc = static_cast<asio::io_context&>(listener.get_executor().context());
  bool failed = false;
  accept(listener, handler, failed);
  std::thread second([&] { ioc.run(); });
  ioc.run();
  second.join();
  return !failed;
}
