// Year archives of the work data's documents: one file per year, written safely, a damaged one
// moved aside under a name that says so, as a damaged data.json is.
#include "archive.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "json_out.h"
#include "locks.h"
#include "platform.h"
#include "storage.h"
#include "url.h"
#include "workdata.h"

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The archive files: one write, read or move at a time.
Mutex archiveLock;

bool yearText(std::string_view y) {
  return y.size() == 4 && std::all_of(y.begin(), y.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string yearOf(const Request& req) {
  auto body = readBody(req);
  std::string year;
  if (!body || !field(*body, "year", year) || !yearText(year)) return {};
  return year;
}

std::string damagedText(const std::string& year, const std::string& kept) {
  return "קובץ הארכיון של " + year + " פגום, ולכן הוא לא נקרא. הוא נשמר כמו שהוא: " + kept + ".";
}

}  // namespace

std::string archivePath(const std::string& year) { return joinPath(configDir(), "archive-" + year + ".json"); }

Result archivesOp(const Request&) {
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  std::error_code ec;
  for (fs::directory_iterator it(nativePath(configDir()), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = utf8Path(it->path().filename());
    if (name.size() != 17 || !name.starts_with("archive-") || !name.ends_with(".json")) continue;
    std::string year = name.substr(8, 4);
    if (!yearText(year)) continue;
    std::error_code se;
    std::uintmax_t size = it->file_size(se);
    found.emplace_back(year, se ? 0 : size);
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
  json::array list;
  for (auto& [year, size] : found) list.push_back(json::object{{"size", size}, {"year", year}});
  return json::value(std::move(list));
}

Result archiveReadOp(const Request& req) {
  std::string year = yearOf(req);
  if (year.empty()) return Error{notFound};
  Lock g(archiveLock);
  std::string path = archivePath(year);
  if (auto text = readJsonFile(path)) return JsonText{std::move(*text)};
  if (pathState(path) != PathState::present) return Error{notFound};
  // Kept aside, never overwritten by the next archive of the year.
  std::tm t = localTime(std::time(nullptr));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "archive-%s.damaged-%04d-%02d-%02d-%02d%02d", year.c_str(), t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  auto kept = moveToFree(path, configDir(), stamp, ".json");
  return Error{damagedText(year, kept ? *kept : path)};
}

Result archiveSaveOp(const Request& req) {
  std::string year = queryValue(req.query, "year");
  if (!yearText(year)) return Error{badInput};
  std::optional<std::string_view> value;
  if (!req.bodyOver) value = req.checkedLength ? checkedValue(req.body, *req.checkedLength) : firstValue(req.body);
  if (!value) return Error{badInput};
  Lock g(archiveLock);
  if (auto e = writeFileSafe(archivePath(year), *value)) return Error{std::string(saveFailed) + ". " + faultMessage(e.error())};
  return std::monostate{};
}

Result archiveDropOp(const Request& req) {
  std::string year = yearOf(req);
  if (year.empty()) return Error{notFound};
  Lock g(archiveLock);
  std::error_code ec;
  fs::remove(nativePath(archivePath(year)), ec);
  if (ec) return Error{std::string(saveFailed) + "."};
  return std::monostate{};
}
