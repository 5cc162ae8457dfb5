// The warm print browser: Chromium's DevTools protocol over its pipe, one message of JSON
// text after another, each ended by a NUL byte. A job opens a page of its own, loads the
// print page, prints it and closes the page.
#include "printer.h"

#include <boost/json.hpp>

#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base64.h"
#include "platform.h"
#include "threads.h"

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

Mutex printLock;
std::chrono::milliseconds printerIdle = std::chrono::minutes(3);

namespace {

// The longest a print on the warm browser may take; a print page takes a fraction of a second.
constexpr auto warmLimit = std::chrono::seconds(20);

// A longer message is taken for garbage: the PDF of a few hundred pages stays far below.
constexpr std::size_t maxMessage = std::size_t(256) << 20;

// Why a job stopped: the pipe failed (closed, garbage, a refusal), the time ran out, or
// the page itself did not load.
enum class Fail { none, pipe, late, page };

struct Printer {
  std::unique_ptr<PipedProgram> program;
  std::string browser;   // the program it runs
  std::string pending;   // read past the last whole message
  std::size_t scanned = 0;  // bytes of `pending` known to hold no NUL
  std::int64_t lastId = 0;
  Clock::time_point lastUse;
  // When a browser just started failed on its pipe: one-off runs only, for a while.
  std::optional<Clock::time_point> refused;
  bool watching = false;  // the idle watch runs
};

Printer P GUARDED_BY(printLock);
std::condition_variable_any idleWake;

void drop() REQUIRES(printLock) {
  P.program.reset();
  P.pending.clear();
  P.scanned = 0;
  idleWake.notify_all();
}

// Events of the job's page that it waits for: the method and the session they came from.
using Events = std::vector<std::pair<std::string, std::string>>;

std::string text(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The next whole message, or nothing with `fail` set.
std::optional<json::object> nextMessage(Clock::time_point deadline, Fail& fail) REQUIRES(printLock) {
  for (;;) {
    auto nul = P.pending.find('\0', P.scanned);
    if (nul != std::string::npos) {
      boost::system::error_code ec;
      json::value v = json::parse(std::string_view(P.pending).substr(0, nul), ec);
      P.pending.erase(0, nul + 1);
      P.scanned = 0;
      if (ec || !v.is_object()) {
        fail = Fail::pipe;
        return std::nullopt;
      }
      return std::move(v.as_object());
    }
    P.scanned = P.pending.size();
    if (P.pending.size() > maxMessage) {
      fail = Fail::pipe;
      return std::nullopt;
    }
    switch (P.program->receive(P.pending, deadline)) {
      case PipedProgram::Got::data: break;
      case PipedProgram::Got::closed: fail = Fail::pipe; return std::nullopt;
      case PipedProgram::Got::late: fail = Fail::late; return std::nullopt;
    }
  }
}

void keepEvent(json::object& m, Events& events) {
  std::string method = text(m, "method");
  std::string session = text(m, "sessionId");
  if (auto* p = m.if_contains("params"); session.empty() && p && p->is_object())
    session = text(p->as_object(), "sessionId");
  if (method == "Page.loadEventFired" || method == "Inspector.detached" ||
      method == "Inspector.targetCrashed" || method == "Target.detachedFromTarget")
    events.emplace_back(std::move(method), std::move(session));
}

bool post(std::int64_t id, std::string_view method, json::object params, const std::string& session,
          Clock::time_point deadline, Fail& fail) REQUIRES(printLock) {
  json::object m{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) m["sessionId"] = session;
  std::string bytes = json::serialize(m);
  bytes.push_back('\0');
  if (P.program->send(bytes, deadline)) return true;
  fail = Clock::now() >= deadline ? Fail::late : Fail::pipe;
  return false;
}

// Sends one command and gives its result; events that come meanwhile are kept.
std::optional<json::object> call(std::string_view method, json::object params, const std::string& session,
                                 Clock::time_point deadline, Fail& fail, Events& events)
    REQUIRES(printLock) {
  std::int64_t id = ++P.lastId;
  if (!post(id, method, std::move(params), session, deadline, fail)) return std::nullopt;
  for (;;) {
    auto m = nextMessage(deadline, fail);
    if (!m) return std::nullopt;
    auto* got = m->if_contains("id");
    if (!got) {
      keepEvent(*m, events);
      continue;
    }
    // The answer to a page closed at the end of an earlier job.
    if (!got->is_int64() || got->as_int64() != id) continue;
    if (auto* r = m->if_contains("result"); r && r->is_object()) return std::move(r->as_object());
    fail = Fail::pipe;
    return std::nullopt;
  }
}

// Waits for the page's load. A page that crashed or went away ends the wait as a failed
// pipe would: a one-off run may still print it.
bool loaded(const std::string& session, Clock::time_point deadline, Fail& fail, Events& events)
    REQUIRES(printLock) {
  std::size_t seen = 0;
  for (;;) {
    for (; seen < events.size(); ++seen) {
      auto& [method, from] = events[seen];
      if (from != session) continue;
      if (method == "Page.loadEventFired") return true;
      fail = Fail::pipe;
      return false;
    }
    auto m = nextMessage(deadline, fail);
    if (!m) return false;
    if (!m->contains("id")) keepEvent(*m, events);
  }
}

WarmPrint job(const std::string& url, Clock::time_point deadline, Fail& fail) REQUIRES(printLock) {
  Events events;
  auto target = call("Target.createTarget", {{"url", "about:blank"}}, "", deadline, fail, events);
  std::string targetId = target ? text(*target, "targetId") : "";
  if (target && targetId.empty()) fail = Fail::pipe;
  if (targetId.empty()) return {WarmPrint::failed, {}};
  auto attached = call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "", deadline,
                       fail, events);
  std::string session = attached ? text(*attached, "sessionId") : "";
  if (attached && session.empty()) fail = Fail::pipe;
  if (session.empty()) return {WarmPrint::failed, {}};
  if (!call("Page.enable", {}, session, deadline, fail, events)) return {WarmPrint::failed, {}};
  auto nav = call("Page.navigate", {{"url", url}}, session, deadline, fail, events);
  if (!nav) return {WarmPrint::failed, {}};
  if (!text(*nav, "errorText").empty()) {
    fail = Fail::page;
    return {WarmPrint::failed, {}};
  }
  if (!loaded(session, deadline, fail, events)) return {WarmPrint::failed, {}};
  // Fonts may still be on their way after the load.
  if (!call("Runtime.evaluate", {{"expression", "document.fonts.ready.then(() => true)"}, {"awaitPromise", true}},
            session, deadline, fail, events))
    return {WarmPrint::failed, {}};
  // What the one-off run's --print-to-pdf does: the page's own paper size, backgrounds, no
  // header or footer; the print page's margins are 0.
  auto printed = call("Page.printToPDF",
                      {{"printBackground", true},
                       {"preferCSSPageSize", true},
                       {"displayHeaderFooter", false},
                       {"marginTop", 0},
                       {"marginBottom", 0},
                       {"marginLeft", 0},
                       {"marginRight", 0}},
                      session, deadline, fail, events);
  if (!printed) return {WarmPrint::failed, {}};
  std::string pdf;
  if (!base64Decode(text(*printed, "data"), pdf)) {
    fail = Fail::pipe;
    return {WarmPrint::failed, {}};
  }
  // Its answer is not waited for: it is read, and passed over, at the next job.
  Fail ignored = Fail::none;
  post(++P.lastId, "Target.closeTarget", {{"targetId", targetId}}, "", deadline, ignored);
  return {WarmPrint::printed, std::move(pdf)};
}

// Ends the browser once it has stood idle for printerIdle.
void watch() REQUIRES(printLock) {
  if (P.watching) return;
  try {
    startThread([] {
      Lock g(printLock);
      while (P.program) {
        auto until = P.lastUse + printerIdle;
        if (Clock::now() >= until) {
          drop();
          break;
        }
        idleWake.wait_until(g, until);
      }
      P.watching = false;
    });
    P.watching = true;
  } catch (const std::system_error&) {
    // Without a thread it stays until the host ends.
  }
}

}  // namespace

WarmPrint printWarm(const std::string& browser, const std::vector<std::string>& args, const std::string& url,
                    Clock::time_point deadline) {
  auto now = Clock::now();
  if (P.refused && now - *P.refused < printerIdle) return {WarmPrint::fallBack, {}};
  P.refused.reset();
  bool fresh = false;
  if (!P.program || !P.program->running() || P.browser != browser) {
    drop();
    std::vector<std::string> a = args;
    a.push_back("--remote-debugging-pipe");
    P.program = std::make_unique<PipedProgram>();
    if (!P.program->start(browser, a)) {
      drop();
      P.refused = now;
      return {WarmPrint::fallBack, {}};
    }
    P.browser = browser;
    P.lastUse = now;
    fresh = true;
    watch();
  }
  // A warm browser that has not printed by then is taken for stuck: the rest of the time is
  // the one-off run's.
  auto warmDeadline = std::min(deadline, Clock::now() + warmLimit);
  Fail fail = Fail::none;
  WarmPrint out = job(url, warmDeadline, fail);
  if (fail == Fail::late && warmDeadline < deadline) fail = Fail::pipe;
  if (out.how == WarmPrint::printed) {
    P.lastUse = Clock::now();
    idleWake.notify_all();
    return out;
  }
  drop();
  if (fail == Fail::pipe) {
    if (fresh) P.refused = Clock::now();
    out.how = WarmPrint::fallBack;
  }
  return out;
}

void dropPrinter() { drop(); }

void endPrinter() {
  Lock g(printLock);
  drop();
  P.refused.reset();
}
