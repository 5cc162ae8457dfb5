// The print-job table under its own lock, and the two routes that print from it.
#include "prints.h"

#include <boost/json/serialize.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "app.h"
#include "pages.h"
#include "platform.h"
#include "random.h"

namespace json = boost::json;

namespace {
std::mutex jobLock;
std::map<std::string, job, std::less<>> jobs;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-string decoding: "+" is a space, "%XY" a byte; a broken escape fails.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::string newID() { return randomHex(10); }

std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts,
                   std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> g(jobLock);
  std::erase_if(jobs, [now](const auto& kv) { return now - kv.second.Made > jobLife; });
  std::string id = newID();
  jobs[id] = job{std::move(data), std::move(parts), now};
  return id;
}

std::optional<job> getJob(std::string_view id) {
  std::lock_guard<std::mutex> g(jobLock);
  auto it = jobs.find(id);
  if (it == jobs.end()) return std::nullopt;
  return it->second;
}

std::optional<PrintRequest> readPrint(const Request& req, bool withName) {
  auto body = readBody(req);
  if (!body) return std::nullopt;
  PrintRequest r;
  if (body->is_null()) return r;
  const json::object* o = body->if_object();
  if (!o || (withName && !field(*body, "name", r.name))) return std::nullopt;
  if (auto it = o->find("data"); it != o->end()) r.data = json::serialize(it->value());
  if (auto it = o->find("parts"); it != o->end() && !it->value().is_null()) {
    const json::array* a = it->value().if_array();
    if (!a) return std::nullopt;
    r.parts.emplace();
    for (auto& p : *a) {
      if (p.is_string()) r.parts->emplace_back(p.get_string());
      else if (p.is_null()) r.parts->emplace_back();
      else return std::nullopt;
    }
  }
  return r;
}

std::string queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    auto k = unescape(pair.substr(0, eq));
    auto v = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (k && v && *k == key) return *v;
  }
  return "";
}

Operation printOp() {
  return [](const Request& req) -> Result {
    auto r = readPrint(req, false);  // a print window has no file name
    if (!r) return Error{badInput};
    std::string url = "http://" + addr + "/kit?auto=1&job=" + addJob(std::move(r->data), std::move(r->parts));
    // The answer never waits for the browser to start.
    std::thread([url] { openApp(url, 1000, 800, true); }).detach();
    return std::monostate{};
  };
}

Route kitRoute() {
  return [](Request& req, const BodyReader&) {
    auto j = getJob(queryValue(req.query, "job"));
    if (!j) return plain(404, kitGone);
    return writePage(fillPage(app.KitPage, j->Data, j->Parts));
  };
}
