// The preferences file: lenient reading, the indented form written byte for byte, one lock.
#include "prefs.h"

#include <boost/json/parse.hpp>

#include "json_out.h"
#include "locks.h"
#include "storage.h"

namespace json = boost::json;

namespace {
// prefs.json: one read-change-write at a time.
Mutex prefsLock;

std::string prefsPath() { return joinPath(configDir(), "prefs.json"); }
}  // namespace

Prefs loadPrefs() {
  Prefs p;
  if (configRefused()) return p;
  auto text = readWhole(prefsPath());
  if (!text) return p;
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);  // saved by an editor that marks UTF-8
  json::error_code ec;
  json::value v = json::parse(*text, ec);
  const json::object* o = ec ? nullptr : v.if_object();
  if (!o) return p;
  // A field of the wrong type keeps its default; the others are still taken.
  if (auto it = o->find("accepted"); it != o->end() && it->value().is_bool())
    p.Accepted = it->value().get_bool();
  if (auto it = o->find("seen"); it != o->end() && it->value().is_object())
    for (auto& m : it->value().get_object())
      if (m.value().is_bool() && m.value().get_bool()) p.Seen[std::string(m.key())] = true;
  return p;
}

Status savePrefs(const Prefs& p) {
  std::string seen;
  for (auto& [id, yes] : p.Seen) {  // a std::map walks its ids in byte order
    if (!yes) continue;
    if (!seen.empty()) seen += ",\n";
    seen += "  " + writeJson(json::string(id)) + ": true";
  }
  std::string text = "{\n \"accepted\": ";
  text += p.Accepted ? "true" : "false";
  if (!seen.empty()) text += ",\n \"seen\": {\n" + seen + "\n }";
  text += "\n}";
  return writeFileSafe(prefsPath(), text);
}

Status updatePrefs(const std::function<bool(Prefs&)>& change) {
  Lock g(prefsLock);
  Prefs p = loadPrefs();
  if (!change(p)) return std::nullopt;
  return savePrefs(p);
}

Prefs lockedPrefs() {
  Lock g(prefsLock);
  return loadPrefs();
}

Result acceptOp(const Request&) {
  if (auto e = updatePrefs([](Prefs& p) {
        p.Accepted = true;
        return true;
      }))
    return Error{faultMessage(e.error())};
  return std::monostate{};
}
