// The print-job table under its own lock, and the two routes that print from it.
#include "prints.h"

#include <boost/json/parse.hpp>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "app.h"
#include "locks.h"
#include "json_out.h"
#include "pages.h"
#include "platform.h"
#include "random.h"
#include "userfiles.h"
#include "threads.h"

namespace json = boost::json;

namespace {
Mutex jobLock;
std::map<std::string, PrintJob, std::less<>> jobs GUARDED_BY(jobLock);
}  // namespace

std::string newID() { return randomHex(10); }

namespace {
std::size_t jobBytes(const PrintJob& j) {
  std::size_t n = j.Data ? j.Data->size() : 0;
  if (j.Parts)
    for (auto& p : *j.Parts) n += p.size();
  return n;
}
}  // namespace

std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts,
                   std::chrono::steady_clock::time_point now) {
  PrintJob fresh{std::move(data), std::move(parts), now};
  std::size_t adding = jobBytes(fresh);
  Lock g(jobLock);
  std::erase_if(jobs, [now](const auto& kv) { return now - kv.second.Made > jobLife; });
  // A print window's job lives its two hours as long as the table stays within its bound.
  std::size_t total = adding;
  for (auto& kv : jobs) total += jobBytes(kv.second);
  while (total > jobBytesCap && !jobs.empty()) {
    auto oldest = std::min_element(jobs.begin(), jobs.end(),
                                   [](const auto& a, const auto& b) { return a.second.Made < b.second.Made; });
    total -= jobBytes(oldest->second);
    jobs.erase(oldest);
  }
  std::string id = newID();
  jobs[id] = std::move(fresh);
  return id;
}

std::optional<PrintJob> getJob(std::string_view id) {
  Lock g(jobLock);
  auto it = jobs.find(id);
  if (it == jobs.end()) return std::nullopt;
  return it->second;
}

void removeJob(std::string_view id) {
  Lock g(jobLock);
  if (auto it = jobs.find(id); it != jobs.end()) jobs.erase(it);
}

std::optional<PrintRequest> readPrint(const Request& req, bool withName) {
  // The job's data is only passed on, so it stays text: a 40 MiB body costs about its size,
  // never a tree of values many times larger.
  if (req.bodyOver) return std::nullopt;
  auto raw = firstValue(req.body);
  if (!raw) return std::nullopt;
  PrintRequest r;
  if (*raw == "null") return r;
  auto members = rawMembers(*raw);
  if (!members) return std::nullopt;
  for (auto& [key, value] : *members) {  // a key given twice: the last one counts
    if (key == "name") {
      if (!withName) continue;
      if (value == "null") {
        r.name.clear();
        continue;
      }
      if (value.front() != '"') return std::nullopt;
      r.name = std::string(json::parse(mendSurrogates(value).value_or(std::string(value))).as_string());
    } else if (key == "data") {
      r.data = withoutSpace(value);
    } else if (key == "parts") {
      if (value == "null") {
        r.parts.reset();
        continue;
      }
      r.parts = stringList(value);
      if (!r.parts) return std::nullopt;
    }
  }
  return r;
}

Operation printOp() {
  return [](const Request& req) -> Result {
    auto r = readPrint(req, false);  // a print window has no file name
    if (!r) return Error{badInput};
    std::string url = "http://" + addr + "/kit?auto=1&job=" + addJob(std::move(r->data), std::move(r->parts));
    // The answer never waits for the browser to start.
    startThread([url] {
      // Nothing may leave a thread of its own: that would end the host.
      try {
        openApp(url, 1000, 800, true);
      } catch (...) {
      }
    });
    return std::monostate{};
  };
}

Route kitRoute() {
  // Filling the page copies the job's data, up to the body limit: work for the pool.
  return [](Request&) {
    Step s;
    s.slow = true;
    s.run = [](Request& req) {
      auto j = getJob(queryValue(req.query, "job"));
      if (!j) return plain(404, kitGone);
      return writePage(fillPage(app.KitPage, j->Data, j->Parts));
    };
    return s;
  };
}
