// Beast accept loop: each connection's operations on one serving thread, every phase under a
// deadline, slow routes handed to the task pool and their answers posted back to that thread.
#include "http_server.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/errc.hpp>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "arrivals.h"
#include "http_wire.h"
#include "json_out.h"
#include "liveness.h"
#include "owner.h"
#include "storage.h"
#include "tasks.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Response internalFailure() {
  Response res = plain(500, hostFailed);
  return res;
}

namespace {

constexpr int lingerSeconds = 5;
constexpr auto acceptBackOff = std::chrono::milliseconds(50);

// Counts a request as work in progress for the liveness watch until its answer is out.
struct BusyMark {
  BusyMark() { setBusy(1); }
  ~BusyMark() { setBusy(-1); }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
};

// One big body buffer kept for the next big body: a save of tens of megabytes then writes
// into memory already mapped instead of faulting fresh pages in, byte range by byte range.
constexpr std::size_t spareFloor = std::size_t(1) << 20;
// Bodies from this size on are checked on two threads of their own while they arrive, each
// piece as soon as it is in (and, for a route that asks, written to disk on a third).
constexpr std::size_t checkFloor = std::size_t(1) << 20;
constexpr std::size_t checkPiece = std::size_t(256) << 10;

// What the socket side tells the threads over the body: how many bytes are in, whether more
// will come, and why not when not all came.
struct Feed : Arrivals {
  beast::error_code failure;  // set with `ended`, under the lock: final once that is seen
  int running = 0;            // the threads over the body not yet done
  ValueCheck check;           // its two halves, one for each thread
  bool threw = false;
  // The body written to a temporary as it arrived, when every byte of it was.
  std::shared_ptr<TempWriter> streamed;
};
std::mutex spareLock;
std::string spare;

// `body` sized to `want`, taking the spare buffer when it is the bigger one.
void sizeBody(std::string& body, std::size_t want) {
  if (want >= spareFloor && body.capacity() < want) {
    std::lock_guard<std::mutex> g(spareLock);
    if (spare.capacity() >= want) body.swap(spare);
  }
  body.resize(want);
}

// Done with `body`: it becomes the spare when it holds more room than the spare.
void releaseBody(std::string& body) {
  if (body.capacity() >= spareFloor) {
    std::lock_guard<std::mutex> g(spareLock);
    if (body.capacity() > spare.capacity()) body.swap(spare);
  }
  body = std::string();
}

template <class F>
Response guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return internalFailure();
  }
}

// Whether the process at the far end of a loopback connection runs as this user.
bool fromOurUser(const tcp::socket& s) {
  beast::error_code e1, e2;
  auto peer = s.remote_endpoint(e1);
  auto local = s.local_endpoint(e2);
  return !e1 && !e2 && peer.address().is_v4() && local.address().is_v4() &&
         peerIsOurs(peer.address().to_v4().to_uint(), peer.port(), local.address().to_v4().to_uint(), local.port());
}

// The connections being served. Only this user's are ever kept (another user's are closed as
// they are accepted), so one count is the count of the one peer user that can hold any.
struct Seats {
  std::atomic<int> taken{0};
  int most = 0;
};

// One connection's place in Seats, given back when the connection goes.
struct Seat {
  explicit Seat(std::shared_ptr<Seats> s) : seats(std::move(s)) { ++seats->taken; }
  ~Seat() { --seats->taken; }
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  std::shared_ptr<Seats> seats;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, std::shared_ptr<const Handler> h, std::shared_ptr<Seats> seats)
      : stream_(std::move(s)), handler_(std::move(h)), seat_(std::move(seats)) {}
  // Joined where its verdict arrives; only a service torn down before that leaves it here,
  // its work done (and this may then run on it).
  ~Session() {
    for (auto& t : checkers_)
      if (t.joinable()) t.detach();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void launch() { asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::start, shared_from_this())); }

 private:
  // Runs on the connection's serving thread, like every other member below.
  void start() { readHeader(); }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(bodyLimit);
    bodyRead_ = false;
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
    busy_.emplace();
    auto& h = parser_->get();
    keepAlive_ = h.keep_alive();
    req_ = Request{};
    req_.method = std::string(h.method_string());
    std::string_view target = h.target();
    auto q = target.find('?');
    req_.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
    for (auto it = h.find(http::field::host); it != h.end() && it->name() == http::field::host; ++it)
      req_.hosts.emplace_back(it->value());
    if (auto it = h.find("X-Token"); it != h.end()) req_.token = std::string(it->value());
    if (auto it = h.find("Sec-Fetch-Site"); it != h.end()) req_.fetchSite = std::string(it->value());
    if (auto it = h.find("X-Revision"); it != h.end()) req_.revision = std::string(it->value());
    Step step;
    try {
      step = (*handler_)(req_);
    } catch (...) {
      return write(internalFailure());
    }
    if (step.now) return write(std::move(*step.now));
    if (!step.body || overLimit_) {
      req_.bodyOver = overLimit_;
      return dispatch(std::move(step));
    }
    readBody(std::move(step));
  }

  void readBody(Step step) {
    stream_.expires_after(std::chrono::seconds(bodySeconds));
    if (parser_->is_done()) return bodyDone({}, std::move(step));
    auto length = parser_->content_length();
    if (!length || parser_->chunked()) {
      // Without a declared length the parser gathers the chunks, limit included.
      buffer_.reserve(64 * 1024);
      auto s = std::make_shared<Step>(std::move(step));
      http::async_read(stream_, buffer_, *parser_, [self = shared_from_this(), s](beast::error_code ec, std::size_t) {
        self->req_.body = std::move(self->parser_->get().body());
        self->bodyDone(ec, std::move(*s));
      });
      return;
    }
    // A declared length: one buffer of that size, filled straight from the socket with
    // what came along with the header first.
    std::size_t want = static_cast<std::size_t>(*length);
    sizeBody(req_.body, want);
    auto held = buffer_.data();
    std::size_t have = std::min(want, held.size());
    asio::buffer_copy(asio::buffer(req_.body.data(), have), held);
    buffer_.consume(have);
    auto s = std::make_shared<Step>(std::move(step));
    if (s->check && want >= checkFloor) {
      auto feed = std::make_shared<Feed>();
      feed->have = have;
      feed->running = 2;
      try {
        const char* base = req_.body.data();
        // Both or neither: a thread that started waits for bytes, and is told no more come.
        std::thread syntax([self = shared_from_this(), feed, s, base] {
          self->checkBody(*feed, base, ValueCheck::Half::syntax, s);
        });
        try {
          checkers_[1] = std::thread([self = shared_from_this(), feed, s, base] {
            self->checkBody(*feed, base, ValueCheck::Half::text, s);
          });
        } catch (...) {
          {
            std::lock_guard<std::mutex> g(feed->lock);
            feed->ended = true;
            feed->running = 3;  // the one that runs never reaches the end of the count
          }
          feed->moved.notify_all();
          syntax.join();
          throw;
        }
        checkers_[0] = std::move(syntax);
        if (!s->streamTo.empty()) {
          // No checking thread ends before the feed does, and that is not before readPiece.
          {
            std::lock_guard<std::mutex> g(feed->lock);
            feed->running = 3;
          }
          try {
            checkers_[2] = std::thread([self = shared_from_this(), feed, s, base] {
              self->streamBody(*feed, base, s);
            });
          } catch (...) {
            // Without a thread to write it the route writes the body itself.
            std::lock_guard<std::mutex> g(feed->lock);
            feed->running = 2;
          }
        }
        feed_ = std::move(feed);
        have_ = have;
        return readPiece();
      } catch (...) {
        // No thread to be had: the route checks the body itself.
      }
    }
    asio::async_read(stream_, asio::buffer(req_.body.data() + have, want - have),
                     [self = shared_from_this(), s](beast::error_code ec, std::size_t) {
                       self->bodyDone(ec, std::move(*s));
                     });
  }

  // Reads the body a piece at a time and tells the threads over it of each; the last of
  // them to be done goes on with the request.
  void readPiece() {
    std::size_t want = req_.body.size();
    if (have_ == want) return endFeed({});
    std::size_t n = std::min(want - have_, checkPiece);
    stream_.async_read_some(asio::buffer(req_.body.data() + have_, n),
                            [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                              if (ec) return self->endFeed(ec);
                              self->have_ += got;
                              self->feed_->tell(self->have_, false);
                              self->readPiece();
                            });
  }

  void endFeed(beast::error_code ec) {
    {
      std::lock_guard<std::mutex> g(feed_->lock);
      feed_->ended = true;
      feed_->failure = ec;
    }
    feed_->moved.notify_all();
  }

  // On a checking thread: reads only the bytes the feed says are in, so the socket side may
  // fill the rest of the buffer meanwhile.
  void checkBody(Feed& feed, const char* base, ValueCheck::Half half, std::shared_ptr<Step> s) {
    std::size_t seen = 0;
    bool threw = false;
    try {
      for (;;) {
        Arrivals::Seen m = feed.next(seen);
        if (m.have > seen) feed.check.advance(std::string_view(base, seen = m.have), half);
        if (m.ended && seen == m.have) break;
      }
    } catch (...) {
      threw = true;  // the route checks the body itself
    }
    pieceDone(feed, base, threw, {}, std::move(s));
  }

  // On a thread of its own: writes the bytes the feed says are in to a new temporary beside
  // the route's path, while the socket side fills the rest of the buffer. Any failure, or a
  // body that did not all come, drops the temporary: the route then writes as without one.
  void streamBody(Feed& feed, const char* base, std::shared_ptr<Step> s) {
    std::shared_ptr<TempWriter> out;
    try {
      out = std::make_shared<TempWriter>();
      if (out->open(s->streamTo)) out.reset();
    } catch (...) {
      out.reset();
    }
    std::size_t seen = 0;
    bool complete = false;
    for (;;) {
      Arrivals::Seen m = feed.next(seen);
      complete = m.ended && !feed.failure;
      if (m.have > seen && out) {
        try {
          if (out->append(std::string_view(base + seen, m.have - seen))) out.reset();
        } catch (...) {
          out.reset();
        }
      }
      seen = m.have;
      if (m.ended) break;
    }
    if (!complete) out.reset();
    pieceDone(feed, base, false, std::move(out), std::move(s));
  }

  // One of the threads over the body is done; the last of them goes on with the request on
  // the connection's serving thread.
  void pieceDone(Feed& feed, const char* base, bool threw, std::shared_ptr<TempWriter> out,
                 std::shared_ptr<Step> s) {
    std::size_t seen;
    {
      std::lock_guard<std::mutex> g(feed.lock);
      feed.threw = feed.threw || threw;
      if (out) feed.streamed = std::move(out);
      if (--feed.running != 0) return;
      seen = feed.have;
    }
    // Every thread is done, and the lock ordered their work before this.
    std::optional<std::size_t> verdict;
    if (!feed.failure && !feed.threw) {
      try {
        verdict = feed.check.finish(std::string_view(base, seen));
      } catch (...) {
      }
    }
    asio::post(stream_.get_executor(), [self = shared_from_this(), s, verdict] {
      for (auto& t : self->checkers_)
        if (t.joinable()) t.join();
      beast::error_code failure = self->feed_->failure;
      if (!failure) self->req_.streamed = std::move(self->feed_->streamed);
      self->feed_.reset();
      self->req_.checkedLength = verdict;
      self->bodyDone(failure, std::move(*s));
    });
  }

  void bodyDone(beast::error_code ec, Step step) {
    stream_.expires_never();
    if (ec == http::error::body_limit) {
      req_.bodyOver = true;
    } else if (ec) {
      // A body that stopped arriving, or a connection gone: nobody is left to answer.
      return close();
    } else {
      bodyRead_ = true;
      if (parser_->is_done() && req_.body.empty()) req_.body = std::move(parser_->get().body());
    }
    dispatch(std::move(step));
  }

  void dispatch(Step step) {
    if (!step.slow) return write(guarded([&] { return step.run(req_); }));
    auto self = shared_from_this();
    try {
      runTask([self, run = std::move(step.run)]() mutable {
        Response res = guarded([&] { return run(self->req_); });
        asio::post(self->stream_.get_executor(),
                   [self, res = std::move(res)]() mutable { self->write(std::move(res)); });
      });
    } catch (...) {
      write(internalFailure());
    }
  }

  void write(Response res) {
    // A temporary the route did not take goes before the answer does.
    req_.streamed.reset();
    releaseBody(req_.body);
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
    stream_.expires_after(std::chrono::seconds(writeSeconds));
    // Never chunked: the header's bytes, then the body's as they are.
    auto head = std::make_shared<std::string>(headerText(*msg));
    std::array<asio::const_buffer, 2> parts{asio::buffer(*head), asio::buffer(msg->body())};
    asio::async_write(stream_, parts, [self = shared_from_this(), msg, head, again](beast::error_code ec, std::size_t) {
      self->busy_.reset();
      if (ec) return self->close();
      if (!again) return self->finish();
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
    stream_.async_read_some(asio::buffer(*scratch), [self = shared_from_this(), scratch](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain(scratch);
    });
  }

  void close() {
    req_.streamed.reset();
    busy_.reset();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const Handler> handler_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  std::thread checkers_[3];      // check a big body's value, and write it, as it arrives
  std::shared_ptr<Feed> feed_;   // what it is told
  std::size_t have_ = 0;         // bytes of that body in so far
  std::optional<BusyMark> busy_;
  Seat seat_;
  bool keepAlive_ = false;
  bool overLimit_ = false;
  bool bodyRead_ = false;
};

// Failures that pass once descriptors, memory or buffers are free again.
bool passing(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_reset || ec == asio::error::interrupted ||
         ec == asio::error::would_block || ec == errc::too_many_files_open_in_system ||
         ec == errc::protocol_error;
}

// A thread that serves the connections handed to its own context. One context per thread
// spares every step the shared queue's lock and the strand's hand-over, and still keeps each
// connection's steps in order on one thread.
struct Worker {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::thread thread;
};

struct Acceptor : std::enable_shared_from_this<Acceptor> {
  Acceptor(tcp::acceptor& l, std::shared_ptr<const Handler> h, int seatsMost)
      : listener(l), handler(std::move(h)), backOff(l.get_executor()) {
    contexts.push_back(&context());
    seats->most = seatsMost;
  }

  tcp::acceptor& listener;
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<Seats> seats = std::make_shared<Seats>();
  asio::steady_timer backOff;
  bool failed = false;
  std::vector<asio::io_context*> contexts;  // new connections go to each in turn
  std::size_t turn = 0;

  asio::io_context& context() { return static_cast<asio::io_context&>(listener.get_executor().context()); }

  void next() {
    asio::io_context& to = *contexts[turn++ % contexts.size()];
    listener.async_accept(to, [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      self->accepted(ec, std::move(s));
    });
  }

  void accepted(beast::error_code ec, tcp::socket s) {
    if (ec) {
      if (!passing(ec)) {
        failed = true;
        context().stop();
        return;
      }
      // Out of descriptors under a flood: try again a little later, without holding a thread.
      backOff.expires_after(acceptBackOff);
      backOff.async_wait([self = shared_from_this()](beast::error_code) { self->next(); });
      return;
    }
    // Another user's process is closed at once, before it is read or answered: kept until its
    // header came (up to the header deadline) only to be refused, a flood of them held the
    // descriptors and the turns this user's windows need. The same for connections of this
    // user past the cap, which would otherwise take every descriptor there is.
    if (seats->taken.load() >= seats->most || !fromOurUser(s)) {
      s.close(ec);
      return next();
    }
    // Answers go out in one piece; waiting to merge them with more only adds delay.
    s.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(s), handler, seats)->launch();
    next();
  }
};

}  // namespace

int useAllDescriptors() {
#ifdef _WIN32
  return 1 << 20;  // sockets are not counted against a per-process limit there
#else
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > rlim_t(1 << 20) ? 1 << 20 : int(lim.rlim_cur);
#endif
}

bool serve(tcp::acceptor& listener, Handler handler, int descriptors) {
  auto& ioc = static_cast<asio::io_context&>(listener.get_executor().context());
  // Half the descriptors at most go to connections: the rest stay for the files, pipes and
  // programs the requests need.
  int seatsMost = std::clamp(descriptors / 2, 16, connectionsMost);
  auto acceptor =
      std::make_shared<Acceptor>(listener, std::make_shared<const Handler>(std::move(handler)), seatsMost);
  // Up to four threads serve, fewer on a machine with fewer cores (but two at least, so a
  // connection's quick work seldom waits behind another's). The listener's thread is one.
  unsigned cores = std::thread::hardware_concurrency();
  unsigned threads = std::clamp(cores, 2u, 4u);
  std::vector<std::unique_ptr<Worker>> more;
  try {
    // Room first: once a thread runs, nothing may throw before it is kept.
    more.reserve(threads);
    acceptor->contexts.reserve(threads);
    while (more.size() + 1 < threads) {
      auto w = std::make_unique<Worker>();
      w->thread = std::thread([c = &w->context] { c->run(); });
      acceptor->contexts.push_back(&w->context);
      more.push_back(std::move(w));
    }
  } catch (...) {
    // Fewer threads serve too, only with less overlap.
  }
  acceptor->next();
  ioc.run();
  // The contexts themselves are kept: the listener's pending accept and tasks still on the
  // pool hold work for them after this returns.
  static std::mutex keptLock;
  static auto* kept = new std::vector<std::unique_ptr<Worker>>;
  std::lock_guard<std::mutex> g(keptLock);
  for (auto& w : more) {
    w->guard.reset();
    w->context.stop();
    w->thread.join();
    kept->push_back(std::move(w));
  }
  return !acceptor->failed;
}
