// Host check, envelope and page writing shared by every route.
#include "gate.h"

#include <boost/json/parser.hpp>

#include "app.h"
#include "json_out.h"
#include "liveness.h"
#include "pages.h"

namespace json = boost::json;

Response plain(int status, const std::string& message) {
  return Response{status,
                  {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                  message + "\n"};
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  // The loop never exits early, so the time does not tell where the first difference is.
  return diff == 0;
}

namespace {
std::optional<json::value> parseFirst(std::string_view text) {
  json::parse_options opt;
  opt.max_depth = 1024;
  json::parser p({}, opt);
  json::error_code ec;
  p.write_some(text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  return p.release();
}
}  // namespace

std::optional<json::value> readBody(const Request& req) {
  if (req.bodyOver) return std::nullopt;
  if (auto v = parseFirst(req.body)) return v;
  // Half a surrogate pair, as a browser writes a text cut inside one, is read as U+FFFD.
  if (req.body.find("\\u") == std::string::npos) return std::nullopt;
  auto mended = mendSurrogates(req.body);
  if (!mended) return std::nullopt;
  return parseFirst(*mended);
}

namespace {
const json::value* member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  if (it == o->end() || it->value().is_null()) return nullptr;
  return &it->value();
}
}  // namespace

bool field(const json::value& v, std::string_view key, std::string& out) {
  out.clear();
  const json::value* m = member(v, key);
  if (!m) return true;
  if (!m->is_string()) return false;
  out = std::string(m->get_string());
  return true;
}

bool field(const json::value& v, std::string_view key, bool& out) {
  out = false;
  const json::value* m = member(v, key);
  if (!m) return true;
  if (!m->is_bool()) return false;
  out = m->get_bool();
  return true;
}

bool wholeValue(const json::value& v, std::int64_t& out) {
  out = 0;
  if (v.is_null()) return true;
  if (v.is_int64()) return out = v.get_int64(), true;
  if (v.is_uint64()) {
    if (v.get_uint64() > std::uint64_t(INT64_MAX)) return false;
    return out = std::int64_t(v.get_uint64()), true;
  }
  if (!v.is_double()) return false;
  double d = v.get_double();  // 3.0 is a whole number; 3.5 is not
  if (d != d || d < -9.2e18 || d > 9.2e18 || d != static_cast<double>(static_cast<std::int64_t>(d)))
    return false;
  return out = static_cast<std::int64_t>(d), true;
}

bool field(const json::value& v, std::string_view key, std::int64_t& out) {
  const json::value* m = member(v, key);
  if (!m) return out = 0, true;
  return wholeValue(*m, out);
}

Result pathAnswer(const std::string& path) { return json::value(json::object{{"path", path}}); }

Response answer(Result r) {
  Response res;
  res.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  if (auto e = std::get_if<Error>(&r)) {
    res.status = e->status;
    json::object o;
    o["error"] = e->message;
    res.body = writeJson(o);
  } else if (auto v = std::get_if<json::value>(&r)) {
    res.body = writeJson(*v);
  } else if (auto t = std::get_if<JsonText>(&r)) {
    // The text the route read (the state answer holds the whole work data) becomes the body.
    res.body = std::move(t->text);
    if (!t->compact) compactJsonInPlace(res.body);
  } else {
    res.body = "{\"ok\":true}";
  }
  res.body += '\n';
  return res;
}

Response writePage(const std::string& page) {
  return Response{200,
                  {{"Content-Type", "text/html; charset=utf-8"},
                   {"Cache-Control", "no-store"},
                   {"X-Frame-Options", "DENY"}},
                  page};
}

bool fromOtherSite(const Request& req) { return req.fetchSite == "cross-site" || req.fetchSite == "same-site"; }

Step answerNow(Response r) {
  Step s;
  s.now = std::move(r);
  return s;
}

namespace {
Response apiFailure() {
  Result failed = Error{hostFailed};
  Response res = answer(failed);
  res.status = 500;
  return res;
}
}  // namespace

Route apiRoute(Operation op, Pace pace) {
  auto shared = std::make_shared<const Operation>(std::move(op));
  return [shared, pace](Request& req) {
    if (!sameSecret(req.token, token)) return answerNow(plain(403, "forbidden"));
    if (req.method != "GET" && req.method != "POST") return answerNow(plain(405, "method"));
    Step s;
    s.body = true;
    s.check = true;
    s.slow = pace == Pace::slow;
    s.run = [shared](Request& r) {
      try {
        return answer((*shared)(r));
      } catch (...) {
        return apiFailure();
      }
    };
    return s;
  };
}

Route plainRoute(std::function<void()> action, Pace pace) {
  return [action = std::move(action), pace](Request&) {
    if (!action) return answerNow(Response{204, {}, {}});
    Step s;
    s.slow = pace == Pace::slow;
    s.run = [action](Request&) {
      action();
      return Response{204, {}, {}};
    };
    return s;
  };
}

Handler handler(std::function<void()> quit) {
  auto routes = std::make_shared<Routes>(routeTable(std::move(quit)));
  auto mainPage = std::make_shared<std::string>(fillPage(app.MainPage, std::nullopt, std::nullopt));
  (*routes)["/"] = [mainPage](Request& req) {
    if (req.path != "/") return answerNow(plain(404, "404 page not found"));
    return answerNow(writePage(*mainPage));
  };
  return [routes](Request& req) {
    // Byte for byte: a name such as "localhost" could be another site's (DNS rebinding).
    if (req.hosts.size() != 1 || req.hosts[0] != addr) return answerNow(plain(403, "forbidden"));
    // A request that another site's page made is no sign of a program window.
    if (!fromOtherSite(req)) seen();
    auto it = routes->find(req.path);
    if (it == routes->end()) it = routes->find("/");
    return it->second(req);
  };
}
