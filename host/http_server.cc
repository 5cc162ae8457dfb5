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
#include <zlib.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "http_wire.h"
#include "json_out.h"
#include "liveness.h"
#include "locks.h"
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

// One body buffer kept for the next body that it can hold whole: a save then writes into
// memory already mapped instead of faulting fresh pages in and moving as it grows.
constexpr std::size_t spareFloor = std::size_t(64) << 10;
// Bodies from this size on are checked by helpers while they arrive, each piece as soon as it
// is in (and, for a route that asks, written to disk beside it); smaller ones cost less to
// check at once than to hand over.
constexpr std::size_t checkFloor = std::size_t(64) << 10;
// What one read from the socket asks for, and the most a helper reads of the buffer in one
// go (the buffer cannot move meanwhile, so a move waits for at most that).
constexpr std::size_t readPiece = std::size_t(256) << 10;
constexpr std::size_t helperStep = std::size_t(1) << 20;
// How long a lane waits on its helper for the next piece: a body that stalls gives the helper
// back, and its next piece hands the lane on again.
constexpr auto laneWait = std::chrono::milliseconds(50);
// A body buffer's first room, grown as bytes arrive (to at least double, never past the
// declared length): a body that declares 40 MiB and sends ten bytes holds a little.
constexpr std::size_t firstRoom = std::size_t(64) << 10;
// The bytes that all bodies on their way may hold together: past that a body is answered
// 503, so many big saves at once cannot take more memory than three whole ones.
constexpr std::size_t bodyBytesMost = 3 * bodyLimit;

Mutex spareLock;
std::string spare GUARDED_BY(spareLock);

Mutex budgetLock;
std::size_t bodyBytesHeld GUARDED_BY(budgetLock) = 0;

// One connection's share of the bytes bodies may hold.
class BodyBytes {
 public:
  BodyBytes() = default;
  ~BodyBytes() { hold(0); }
  BodyBytes(const BodyBytes&) = delete;
  BodyBytes& operator=(const BodyBytes&) = delete;
  // Holds `n` bytes, taking more or giving some back; false, and nothing changed, when more
  // would pass the budget.
  bool hold(std::size_t n) noexcept EXCLUDES(budgetLock) {
    Lock g(budgetLock);
    if (n > held_ && bodyBytesHeld + (n - held_) > bodyBytesMost) return false;
    bodyBytesHeld = bodyBytesHeld - held_ + n;
    held_ = n;
    return true;
  }

 private:
  std::size_t held_ GUARDED_BY(budgetLock) = 0;
};

// Done with `body`: it becomes the spare when it holds more room than the spare.
void releaseBody(std::string& body, BodyBytes& bytes) noexcept {
  if (body.capacity() >= spareFloor) {
    Lock g(spareLock);
    if (body.capacity() > spare.capacity()) body.swap(spare);
  }
  std::string().swap(body);
  bytes.hold(0);
}

template <class F>
Response guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return internalFailure();
  }
}

// The answer to a body that finds no room: the bytes of bodies under way are at their bound,
// or memory ran out.
Response busyAnswer() {
  return Response{503,
                  {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"},
                   {"Retry-After", "1"}},
                  std::string("{\"error\":\"") + busyText + "\"}\n"};
}

// A body on its way into one buffer, and the helpers over it: the syntax and the text halves
// of its check and, when the route names a path, its write to a temporary there. Each helper
// reads only bytes that are in; the buffer moves (when it grows) only while none reads it.
// A lane on a helper stays there until the end, waiting for each piece, so that a piece costs
// the serving thread one wake-up, not a hand-over per lane.
// Everything here is under `lock`, but for what each lane's own work touches.
struct BodyFeed {
  enum Lane { syntax, text, write, lanes };
  // Over the buffer at `b` with `n` bytes in: the check's two lanes, and the write lane when
  // `to` names a path.
  BodyFeed(const char* b, std::size_t n, const std::string& to) : base(b), have(n), streamTo(to) {
    progress[syntax].used = progress[text].used = true;
    open = 2;
    if (!streamTo.empty()) {
      progress[write].used = true;
      open = 3;
    }
  }
  Mutex lock;
  CondVar calm;                                // told when no helper reads, and when a move is over
  CondVar arrived;                             // told when bytes came, and at the end
  const char* base GUARDED_BY(lock);           // the buffer
  std::size_t have GUARDED_BY(lock);           // bytes in
  bool ended GUARDED_BY(lock) = false;         // no more will come
  beast::error_code failure GUARDED_BY(lock);  // why not all came; set with `ended`
  bool busy GUARDED_BY(lock) = false;          // not all came since no room was left: answered 503
  int reading GUARDED_BY(lock) = 0;            // helpers reading the buffer now
  bool moving GUARDED_BY(lock) = false;        // none may start reading
  struct Progress {
    bool used = false;
    bool running = false;  // a helper has the lane, or the serving thread does
    bool done = false;     // through the end
    std::size_t seen = 0;  // bytes done
  } progress[lanes] GUARDED_BY(lock);
  int open GUARDED_BY(lock) = 0;          // lanes used and not done
  bool threw GUARDED_BY(lock) = false;    // a check half failed inside: the route checks again
  bool flushed GUARDED_BY(lock) = false;  // the write lane flushed its temporary once the end was in
  // The lanes' own work, each lane only its own part (the check has a half per lane) until
  // every lane is done.
  ValueCheck check;
  std::string streamTo;              // the write lane's path
  bool opened = false;               // the write lane has tried its temporary
  std::shared_ptr<TempWriter> out;   // held while it holds every byte so far
  // Of every byte in, taken by the text lane: the write lane, which the save waits for, has
  // the disk to keep up with.
  uLong crc = crc32_z(0, nullptr, 0);

  // How the body ended, asked once every lane is done.
  struct Outcome {
    const char* base;
    std::size_t have;
    beast::error_code failure;
    bool busy, threw;
  };
  Outcome outcome() EXCLUDES(lock) {
    Lock g(lock);
    return {base, have, failure, busy, threw};
  }
};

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
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void launch() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->guard([&] { self->readHeader(); }); });
  }

 private:
  // Every step below runs on the connection's serving thread through guard, but for the
  // lanes' own work (runLane and what it calls), which runs on helpers too.

  // An allocation that fails in a step (or anything else it throws) costs this connection
  // alone: it is answered 503 where it still can be, and closed otherwise.
  template <class F>
  void guard(F&& f) noexcept {
    try {
      f();
    } catch (...) {
      failed();
    }
  }

  void failed() noexcept {
    // Helpers over the body still read its buffer: the answer waits until they are through.
    if (feed_) return stopFeed(asio::error::no_memory, true);
    if (!answering_) {
      try {
        return write(busyAnswer());
      } catch (...) {
      }
    }
    close();
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(bodyLimit);
    bodyRead_ = false;
    answering_ = false;
    // A deadline on the stream covers the whole header, so dripping bytes gains nothing.
    stream_.expires_after(std::chrono::seconds(headerSeconds));
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guard([&] { self->onHeader(ec); });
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
      step_ = std::move(step);
      http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->guard([&] {
          self->req_.body = std::move(self->parser_->get().body());
          self->bodyDone(ec, std::move(self->step_));
        });
      });
      return;
    }
    // A declared length: one buffer that grows as the bytes come, filled straight from the
    // socket with what came along with the header first. Nothing reads past the bytes in, so
    // the buffer is never shortened on the way (a spare's old bytes stay, instead of being
    // zeroed piece after piece) and takes the body's own size at the end.
    want_ = static_cast<std::size_t>(*length);
    have_ = 0;
    step_ = std::move(step);
    takeSpare();
    auto held = buffer_.data();
    std::size_t first = std::min(want_, held.size());
    if (!room(first)) return busy();
    if (req_.body.size() < first) req_.body.resize(first);
    asio::buffer_copy(asio::buffer(req_.body.data(), first), held);
    buffer_.consume(first);
    have_ = first;
    if (step_.check && want_ >= checkFloor) startFeed();
    pieceIn();
  }

  // A big body starts in the spare buffer when that has room for all of it: memory the
  // process holds anyway, with its pages already in.
  void takeSpare() {
    if (want_ < spareFloor) return;
    Lock g(spareLock);
    if (spare.capacity() >= want_ && bytes_.hold(spare.capacity())) {
      req_.body.swap(spare);
    }
  }

  // Room in the body for `more` bytes after those in; false when the bodies under way hold
  // all they may, or memory is out.
  bool room(std::size_t more) {
    std::string& body = req_.body;
    std::size_t need = have_ + more;
    if (body.capacity() >= need) return true;
    std::size_t to = std::min(want_, std::max({need, firstRoom, 2 * body.capacity()}));
    if (!bytes_.hold(to)) return false;
    // A string grown in place may take more room than asked for: a fresh one takes just that.
    std::string grown;
    try {
      grown.reserve(to);
    } catch (const std::bad_alloc&) {
      bytes_.hold(body.capacity());
      return false;
    }
    // No helper reads the buffer while it moves.
    std::shared_ptr<BodyFeed> f = feed_;
    if (f) {
      Lock g(f->lock);
      f->moving = true;
      while (f->reading != 0) f->calm.wait(f->lock);
    }
    grown.assign(body.data(), have_);
    body.swap(grown);
    if (f) {
      Lock g(f->lock);
      f->base = body.data();
      f->moving = false;
      f->calm.notify_all();
    }
    bytes_.hold(body.capacity());
    return true;
  }

  // The helpers over a body that is checked as it arrives.
  void startFeed() { feed_ = std::make_shared<BodyFeed>(req_.body.data(), have_, step_.streamTo); }

  // Reads the next piece of the body, or ends it.
  void pieceIn() {
    if (feed_) kick();
    if (have_ == want_) return endFeed({}, false);
    std::size_t n = std::min(want_ - have_, readPiece);
    if (!room(n)) return busy();
    // Within its room: the bytes in do not move.
    if (req_.body.size() < have_ + n) req_.body.resize(have_ + n);
    stream_.async_read_some(asio::buffer(req_.body.data() + have_, n),
                            [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                              self->guard([&] { self->pieceRead(ec, got); });
                            });
  }

  void pieceRead(beast::error_code ec, std::size_t got) {
    have_ += got;
    if (feed_) {
      Lock g(feed_->lock);
      feed_->have = have_;
    }
    if (ec) return endFeed(ec, false);
    pieceIn();
  }

  // No room for the rest of the body: answered 503 once no helper reads it any more.
  void busy() {
    if (feed_) return stopFeed(asio::error::no_memory, true);
    write(busyAnswer());
  }

  // No more bytes come: with helpers, once they are through, the body is handed on.
  void endFeed(beast::error_code ec, bool busy) {
    req_.body.resize(have_);
    if (!feed_) return bodyDone(ec, std::move(step_));
    stopFeed(ec, busy);
  }

  void stopFeed(beast::error_code ec, bool busy) noexcept {
    {
      Lock g(feed_->lock);
      if (!feed_->ended) {
        feed_->ended = true;
        feed_->failure = ec;
        feed_->busy = busy;
      }
    }
    kick();
  }

  // Tells the lanes waiting on helpers of the bytes in (or the end), and gives each other lane
  // with bytes to take to a helper, or takes it on here when no helper is free.
  void kick() noexcept {
    std::shared_ptr<BodyFeed> f = feed_;
    int start[BodyFeed::lanes];
    int n = 0;
    {
      Lock g(f->lock);
      for (int j = 0; j < BodyFeed::lanes; ++j) {
        auto& p = f->progress[j];
        if (p.used && !p.running && !p.done && (p.seen < f->have || f->ended)) {
          p.running = true;
          start[n++] = j;
        }
      }
    }
    f->arrived.notify_all();
    for (int i = 0; i < n; ++i) {
      int j = start[i];
      bool handed = false;
      try {
        handed = runBeside([self = shared_from_this(), f, j] { self->runLane(*f, j, true); });
      } catch (...) {
        // No room even for the work's own copy: this thread does it.
      }
      if (!handed) runLane(*f, j, false);
    }
  }

  // Takes lane `j` through the bytes in, a bounded step at a time; with `wait` (on a helper)
  // also through those still to come. Once the end is in and this lane is through it, it is
  // done; the last lane done hands the body on.
  void runLane(BodyFeed& f, int j, bool wait) noexcept {
    bool flush = false;
    for (;;) {
      const char* base = nullptr;
      std::size_t from, to;
      {
        Lock g(f.lock);
        auto& p = f.progress[j];
        if (wait) {
          auto until = std::chrono::steady_clock::now() + laneWait;
          while (f.have <= p.seen && !f.ended)
            if (f.arrived.wait_until(f.lock, until) == std::cv_status::timeout) break;
          if (f.have <= p.seen && !f.ended) {
            p.running = false;
            return;
          }
        }
        while (f.moving) f.calm.wait(f.lock);
        from = p.seen;
        to = std::min(f.have, from + helperStep);
        // The whole body written: flushed at once, beside the check's last steps, so the
        // route has only the rename left.
        if (to == from && f.ended && j == BodyFeed::write && !f.flushed) {
          f.flushed = true;
          flush = !f.failure;
        } else if (to == from) {
          p.running = false;
          if (!f.ended) return;
          p.done = true;
          if (--f.open != 0) return;
          break;
        }
        if (!flush) {
          ++f.reading;
          base = f.base;
        }
      }
      if (flush) {
        flush = false;
        try {
          if (f.out && f.out->flush()) f.out.reset();
        } catch (...) {
          f.out.reset();
        }
        continue;
      }
      laneWork(f, j, base, from, to);
      Lock g(f.lock);
      f.progress[j].seen = to;
      if (--f.reading == 0) f.calm.notify_all();
    }
    handOn(f);
  }

  // One step of a lane: bytes [from, to) of the buffer at `base`, all of [0, to) in.
  static void laneWork(BodyFeed& f, int j, const char* base, std::size_t from, std::size_t to) noexcept {
    if (j == BodyFeed::write) {
      try {
        if (!f.opened) {
          f.opened = true;
          f.out = std::make_shared<TempWriter>();
          if (f.out->open(f.streamTo)) f.out.reset();
        }
        if (f.out && f.out->append(std::string_view(base + from, to - from))) f.out.reset();
      } catch (...) {
        f.out.reset();  // the route writes the body itself
      }
      return;
    }
    if (j == BodyFeed::text) f.crc = crc32_z(f.crc, reinterpret_cast<const Bytef*>(base + from), to - from);
    bool threw = false;
    try {
      f.check.advance(std::string_view(base, to), j == BodyFeed::syntax ? ValueCheck::Half::syntax : ValueCheck::Half::text);
    } catch (...) {
      threw = true;  // the route checks the body itself
    }
    if (threw) {
      Lock g(f.lock);
      f.threw = true;
    }
  }

  // Every lane is done, and the lock ordered their work before this: the verdict, then the
  // request goes on on the connection's serving thread.
  void handOn(BodyFeed& f) noexcept {
    std::optional<std::size_t> verdict;
    auto o = f.outcome();
    if (!o.failure && !o.threw) {
      try {
        verdict = f.check.finish(std::string_view(o.base, o.have));
      } catch (...) {
      }
    }
    try {
      asio::post(stream_.get_executor(), [self = shared_from_this(), verdict] {
        self->guard([&] { self->bodyArrived(verdict); });
      });
    } catch (...) {
      // Nothing can go on: the connection goes with the last hold on it.
    }
  }

  void bodyArrived(std::optional<std::size_t> verdict) {
    std::shared_ptr<BodyFeed> f = std::move(feed_);
    auto o = f->outcome();
    if (o.busy) return write(busyAnswer());
    if (!o.failure) {
      req_.streamed = std::move(f->out);
      req_.streamedCrc = f->crc;
      req_.checkedLength = verdict;
    }
    bodyDone(o.failure, std::move(step_));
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
        asio::post(self->stream_.get_executor(), [self, res = std::move(res)]() mutable {
          self->guard([&] { self->write(std::move(res)); });
        });
      });
    } catch (...) {
      write(internalFailure());
    }
  }

  void write(Response res) {
    answering_ = true;
    // A temporary the route did not take goes before the answer does.
    req_.streamed.reset();
    releaseBody(req_.body, bytes_);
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
      self->guard([&] { self->readHeader(); });
    });
  }

  // Closing with unread bytes in the socket resets the connection, and the peer may lose
  // the answer with it: stop sending, take what still comes for a while, then close.
  void finish() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(lingerSeconds));
    guard([&] { drain(std::make_shared<std::array<char, 65536>>()); });
  }

  void drain(std::shared_ptr<std::array<char, 65536>> scratch) {
    stream_.async_read_some(asio::buffer(*scratch), [self = shared_from_this(), scratch](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->guard([&] { self->drain(scratch); });
    });
  }

  void close() noexcept {
    req_.streamed.reset();
    busy_.reset();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    try {
      stream_.close();
    } catch (...) {
      stream_.socket().close(ec);
    }
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const Handler> handler_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  Step step_;                        // what the request does once its body is in
  std::size_t want_ = 0;             // the body's declared length
  std::size_t have_ = 0;             // bytes of it in so far
  BodyBytes bytes_;                  // what its buffer holds of the bound for all bodies
  std::shared_ptr<BodyFeed> feed_;   // the helpers over it, while they are
  std::optional<BusyMark> busy_;
  Seat seat_;
  bool keepAlive_ = false;
  bool overLimit_ = false;
  bool bodyRead_ = false;
  bool answering_ = false;           // an answer is being written: a failure now only closes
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

// Runs `c` until it is stopped or runs out of work. A handler that still throws costs its own
// connection (dropped with the last hold on it), never the service: the loop goes on.
void runOn(asio::io_context& c) {
  for (;;) {
    try {
      c.run();
      return;
    } catch (...) {
    }
  }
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
      w->thread = std::thread([c = &w->context] { runOn(*c); });
      acceptor->contexts.push_back(&w->context);
      more.push_back(std::move(w));
    }
  } catch (...) {
    // Fewer threads serve too, only with less overlap.
  }
  acceptor->next();
  runOn(ioc);
  // The contexts themselves are kept: the listener's pending accept and tasks still on the
  // pool hold work for them after this returns.
  static Mutex keptLock;
  static auto* kept PT_GUARDED_BY(keptLock) = new std::vector<std::unique_ptr<Worker>>;
  Lock g(keptLock);
  for (auto& w : more) {
    w->guard.reset();
    w->context.stop();
    w->thread.join();
    kept->push_back(std::move(w));
  }
  return !acceptor->failed;
}
