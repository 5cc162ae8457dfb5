// The work data kept byte for byte, one backup per local day trimmed to the newest names,
// the draft, and the state answer a window starts from.
#include "workdata.h"
#include "errorlog.h"

#include "locks.h"

#include <algorithm>
#include <atomic>
#include <boost/date_time/c_time.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <new>
#include <tuple>
#include <vector>

#include "app.h"
#include "arrivals.h"
#include "json_out.h"
#include "platform.h"
#include "prefs.h"
#include "revision.h"
#include "storage.h"
#include "tasks.h"

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// From this size on the data.json a save replaces is freed after the answer; a smaller one
// while the folder is flushed.
constexpr std::uintmax_t heldFloor = std::uintmax_t(8) << 20;

// data.json and the backups folder: one save at a time, from its write to its trim.
Mutex dataLock;
// draft.json: one write at a time, so the last one told "saved" is the one kept.
Mutex draftLock;

// What the state answer tells besides the files, for this run: where a damaged data.json
// was kept, whether it could not be moved (saves then leave it alone), and why the last
// daily backup failed (empty once one was written).
Mutex noticeLock;
std::string keptAside GUARDED_BY(noticeLock);
bool damagedStuck GUARDED_BY(noticeLock) = false;
std::string backupTrouble GUARDED_BY(noticeLock);

constexpr char damagedStays[] =
    "קובץ המידע השמור פגום ולא ניתן היה להעביר אותו הצידה, ולכן הוא לא נדרס. אפשר לסגור את "
    "התוכנה, להעביר את הקובץ למקום אחר ולפתוח אותה שוב.";

// A failed save of the work data, saying why when the system told a reason the user can act
// on (a full disk, a read-only one, no permission), as the draft's failures do.
Error saveFault(const Status& failed) {
  logFailure("save failed", failed.error());
  if (failed.fault() == Fault::other || failed.fault() == Fault::missing) return Error{saveFailed};
  return Error{std::string(saveFailed) + ". " + faultMessage(failed.error())};
}

constexpr char staleSave[] =
    "המידע השמור השתנה מאז שנקרא (בחלון אחר או בתוכנה אחרת), ולכן הוא לא נדרס. החלון יקרא אותו שוב וישמור.";

std::string draftPath() { return joinPath(configDir(), "draft.json"); }
std::string glancePath() { return joinPath(configDir(), "glance.json"); }

// A data.json that is there but does not read as JSON is moved aside under a name that
// says so and when, never replacing anything; the data lock is held. Gives whether nothing
// damaged is left in data.json's place.
bool moveDamagedLocked() REQUIRES(dataLock) {
  std::string path = dataPath();
  if (configRefused() || pathState(path) != PathState::present || readJsonFile(path)) return true;
  std::tm t = localTime(std::time(nullptr));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "data.damaged-%04d-%02d-%02d-%02d%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  auto kept = moveToFree(path, configDir(), stamp, ".json");
  Lock g(noticeLock);
  damagedStuck = !kept;
  keptAside = kept ? *kept : path;
  return kept.has_value();
}

// The raw value of a body, or nullopt for anything that is not one JSON value.
std::optional<std::string_view> rawBody(const Request& req) {
  if (req.bodyOver) return std::nullopt;
  if (req.checkedLength) return checkedValue(req.body, *req.checkedLength);
  return firstValue(req.body);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && jsonSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && jsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YYYY-MM-DD in ASCII digits; whether it is a real date is not asked.
bool dayKey(std::string_view d) {
  return d.size() == 10 && d[4] == '-' && d[7] == '-' && digits(d.substr(0, 4)) &&
         digits(d.substr(5, 2)) && digits(d.substr(8, 2));
}

std::string prefsJson(const Prefs& p) {
  json::object o;
  o["accepted"] = p.Accepted;
  json::object seen;
  for (auto& [id, yes] : p.Seen)
    if (yes) seen[id] = true;
  if (!seen.empty()) o["seen"] = std::move(seen);
  return writeJson(o);
}

// The folder's entries; nullopt when it is missing or cannot be read whole.
std::optional<std::vector<fs::directory_entry>> entries(const std::string& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(nativePath(dir), ec), end; !ec && it != end; it.increment(ec))
    out.push_back(*it);
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

std::string localDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  try {
    boost::date_time::c_time::localtime(&secs, &tm);
  } catch (const std::exception&) {
    return {};
  }
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

std::string today() { return localDate(std::chrono::system_clock::now()); }

bool validJson(std::string_view text) {
  auto v = firstValue(text);
  if (!v) return false;
  std::size_t after = std::size_t(v->data() - text.data()) + v->size();
  return std::all_of(text.begin() + std::ptrdiff_t(after), text.end(), jsonSpace);
}

namespace {

// Checks a file's text on two helper threads (the syntax, and the UTF-8 and, when asked,
// whether compaction leaves it as it is) while the file is read: each piece as soon as it is
// in, so a big file is checked by the time its last byte is.
struct CheckWhileRead : Arrivals {
  const char* base = nullptr;  // where the file's text begins in the buffer read into
  ValueCheck check;
  std::optional<CompactCheck> compact;
  bool threw GUARDED_BY(lock) = false;
  int halves GUARDED_BY(lock) = 0;  // halves not done yet

  void run(ValueCheck::Half half) EXCLUDES(lock) {
    std::size_t seen = 0;
    bool failed = false;
    try {
      for (;;) {
        Seen m = next(seen);
        if (m.have > seen) {
          std::string_view in(base, seen = m.have);
          check.advance(in, half);
          if (half == ValueCheck::Half::text && compact) compact->advance(in);
        }
        if (m.ended) break;
      }
    } catch (...) {
      failed = true;
    }
    // Told under the lock: the waiter may end this object as soon as it sees the count.
    Lock g(lock);
    threw = threw || failed;
    --halves;
    moved.notify_all();
  }
  // Both halves on helpers or neither.
  bool start() EXCLUDES(lock) {
    {
      Lock g(lock);
      halves = 2;
    }
    if (!runBeside([this] { run(ValueCheck::Half::syntax); })) {
      Lock g(lock);
      halves = 0;
      return false;
    }
    if (!runBeside([this] { run(ValueCheck::Half::text); })) {
      {
        Lock g(lock);
        --halves;  // the one that never started
      }
      tell(0, true);
      return false;
    }
    return true;
  }
  // As Arrivals::tell; the last call also waits for both halves to be done.
  void tell(std::size_t n, bool last) EXCLUDES(lock) {
    Arrivals::tell(n, last);
    if (!last) return;
    Lock g(lock);
    while (halves != 0) moved.wait(lock);
  }
  // Started and not told the end yet.
  bool running() EXCLUDES(lock) {
    Lock g(lock);
    return halves > 0 && !ended;
  }
  // Whether a half failed inside; asked once both are done.
  bool halfThrew() EXCLUDES(lock) {
    Lock g(lock);
    return threw;
  }
};

// From this size on a file's text is checked while it is read.
constexpr std::size_t checkAsReadFloor = std::size_t(1) << 20;

}  // namespace

bool appendJsonFile(const std::string& path, std::string& out, std::size_t spare, bool* compact) {
  if (compact) *compact = false;
  if (configRefused()) return false;
  const std::size_t at = out.size();
  std::optional<CheckWhileRead> early;
  std::error_code ec;
  if (auto size = fs::file_size(nativePath(path), ec); !ec && size >= checkAsReadFloor) {
    out.reserve(at + size + spare);
    early.emplace();
    early->base = out.data() + at;
    if (compact) early->compact.emplace();
    if (!early->start()) early.reset();  // no threads: the check after the read
  }
  bool read = appendWhole(path, out, spare, early ? [&](std::size_t n, bool last) {
    if (early->base != out.data() + at) n = 0;  // not read where the check looks (cannot be)
    early->tell(n, last);
  } : std::function<void(std::size_t, bool)>());
  if (early && early->running()) early->tell(0, true);  // the file was never read
  if (!read) return false;
  std::string_view text = std::string_view(out).substr(at);
  // The check's verdict holds for the text whole, when it saw every byte of it; anything else
  // (a file grown meanwhile, a mark of UTF-8 first, a text whose surrogate escapes need mending)
  // is checked again in full.
  bool valid = false;
  if (early && !early->halfThrew() && early->base == text.data()) {
    auto length = early->check.finish(text);
    valid = length && std::all_of(text.begin() + std::ptrdiff_t(*length), text.end(), jsonSpace);
    if (valid && compact && early->compact) *compact = early->compact->finish(text);
  }
  if (!valid) {
    // A file saved by an editor that marks UTF-8 (Notepad) is still the value it holds.
    if (text.starts_with("\xEF\xBB\xBF")) out.erase(at, 3);
    valid = validJson(std::string_view(out).substr(at));
  }
  if (!valid) {
    out.resize(at);
    return false;
  }
  return true;
}

std::optional<std::string> readJsonFile(const std::string& path) {
  std::string text;
  if (!appendJsonFile(path, text, 0, nullptr)) return std::nullopt;
  return text;
}

void trimBackups(const std::string& justWritten) {
  std::string dir = backupDir();
  auto list = entries(dir);
  if (!list) return;
  struct Entry {
    fs::file_time_type written;
    std::string name;
  };
  std::vector<Entry> found;
  for (auto& e : *list) {
    std::string name = utf8Path(e.path().filename());
    if (!name.starts_with("data-")) continue;
    // One whose time cannot be read counts as the oldest.
    std::error_code ec;
    auto t = fs::symlink_status(e.path(), ec).type() == fs::file_type::symlink ? fs::file_time_type::min()
                                                                               : e.last_write_time(ec);
    found.push_back({ec ? fs::file_time_type::min() : t, std::move(name)});
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return std::tie(a.written, a.name) < std::tie(b.written, b.name); });
  // A removal that fails still counts: nothing is retried.
  std::error_code ec;
  std::size_t left = found.size();
  for (auto& e : found) {
    if (left <= backupKeep) break;
    if (e.name == justWritten) continue;
    fs::remove(nativePath(joinPath(dir, e.name)), ec);
    --left;
  }
}

namespace {
// Whether the date key `text` has the form YYYY-MM-DD.
bool dateKey(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}
}  // namespace

std::optional<std::string> clockBehind(const std::string& day) {
  // Said once a run: each later day's first save would say it again.
  static std::atomic<bool> told{false};
  std::string newest;
  for (auto& e : entries(backupDir()).value_or(std::vector<fs::directory_entry>{})) {
    std::string name = utf8Path(e.path().filename());
    if (!name.starts_with("data-") || !name.ends_with(".json")) continue;
    std::string key = name.substr(5, name.size() - 10);
    if (dateKey(key) && key > newest) newest = key;
  }
  if (newest <= day || told.exchange(true)) return std::nullopt;
  auto shown = [](const std::string& key) {
    auto part = [&](std::size_t at, std::size_t n) { return std::to_string(std::stoi(key.substr(at, n))); };
    return part(8, 2) + "." + part(5, 2) + "." + part(0, 4);
  };
  return "התאריך במחשב (" + shown(day) + ") מוקדם מתאריך הגיבוי היומי האחרון (" + shown(newest) +
         "). הגיבוי של היום נשמר, אבל כדאי לכוון את התאריך והשעה של המחשב.";
}

namespace {

// data.json appended to `out` as appendJsonFile appends it, and the revision of what was read.
// A file that still carries the mark the host learnt when it wrote or checked it is not
// checked again: only read.
bool appendData(std::string& out, std::size_t spare, bool& compact, std::string& revision) {
  std::string path = dataPath();
  const std::size_t at = out.size();
  auto before = markOf(path);
  auto k = before ? knownAt(*before) : std::nullopt;
  if (k && k->valid && !configRefused()) {
    if (appendWhole(path, out, spare) && markOf(path) == before) {
      std::string_view text = std::string_view(out).substr(at);
      if (k->compact) {
        compact = *k->compact;
      } else {
        CompactCheck c;
        c.advance(text);
        compact = c.finish(text);
        learn(Knowledge{*before, k->revision, true, compact});
      }
      revision = k->revision;
      return true;
    }
    out.resize(at);  // moved meanwhile: read and checked afresh
  }
  if (!appendJsonFile(path, out, spare, &compact)) return false;
  std::string_view text = std::string_view(out).substr(at);
  revision = revisionOf(text);
  // Learnt only for a file that held still and was read as it is (no mark of UTF-8 left out).
  if (before && before->size == text.size() && markOf(path) == before)
    learn(Knowledge{*before, revision, true, compact ? std::optional<bool>(true) : std::nullopt});
  return true;
}

}  // namespace

Result stateOp(const Request&) {
  Prefs prefs = lockedPrefs();
  auto draft = readJsonFile(draftPath());
  if (draft) compactJsonInPlace(*draft);
  std::string backup;
  {
    Lock g(noticeLock);
    backup = backupTrouble;
  }
  std::string docs = writeJson(json::string(outputDir())), folder = writeJson(json::string(app.Folder)),
              prefsText = prefsJson(prefs), version = writeJson(json::string(app.Version));
  // The work data is read straight into the answer, with room for what follows it: a file of
  // tens of megabytes is neither copied nor moved on its way out.
  std::string out = "{";
  if (!backup.empty()) out += "\"backup\":" + writeJson(json::string(backup)) + ",";
  out += "\"data\":";
  const std::size_t spare =
      (draft ? draft->size() : 4) + docs.size() + folder.size() + prefsText.size() + version.size() + 1024;
  // Whether the work data is compact already (as the page saves it), learnt while it is read:
  // then the answer needs no pass of its own.
  bool compact = false;
  std::string revision;
  bool data = appendData(out, spare, compact, revision);
  {
    Lock g(dataLock);
    // Temporaries that a killed process left: a big one could hold the room every later save
    // needs. Those of writes under way in this host (a draft or the preferences, which take
    // other locks) are known to the sweep and stay.
    if (!configRefused()) {
      dropStaleTemps(configDir(), [](std::string_view name) {
        return name == "data.json" || name == "draft.json" || name == "glance.json" || name == "prefs.json";
      });
      dropStaleTemps(backupDir(), [](std::string_view name) {
        return name.starts_with("data-") && name.ends_with(".json");
      });
    }
    // A page told "no data" starts empty, and its first save would replace what the user had.
    if (!data && pathState(dataPath()) == PathState::present && moveDamagedLocked())
      data = appendData(out, spare, compact, revision);  // a save may have come first
    // No data to give: a save based on this answer replaces what stands there now.
    if (!data) revision = currentRevision();
  }
  if (!data) out += "null";
  std::string damaged;
  {
    Lock g(noticeLock);
    damaged = keptAside;
  }
  if (!damaged.empty()) out += ",\"damaged\":" + writeJson(json::string(damaged));
  out += ",\"docs\":" + docs;
  out += ",\"draft\":";
  out += draft ? *draft : "null";
  out += ",\"folder\":" + folder;
  out += ",\"prefs\":" + prefsText;
  out += ",\"revision\":" + writeJson(json::string(revision));
  // When the stored work data was written, by this host or anything else (milliseconds since 1970): the
  // page weighs a change made there against its own by it.
  out += ",\"saved\":";
  if (auto m = data ? markOf(dataPath()) : std::nullopt) {
    auto at = std::chrono::file_clock::to_sys(m->time).time_since_epoch();
    out += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count());
  } else {
    out += "null";
  }
  out += ",\"version\":" + version + "}";
  // The rest is compact: written here, or the draft compacted above.
  return JsonText{std::move(out), compact || !data};
}

Result saveDataOn(const Request& req, const std::string& day) {
  std::string_view body = req.bodyOver ? std::string_view() : trimmed(req.body);
  if (body.empty()) return Error{badInput};
  Lock g(dataLock);
  bool stuck;
  {
    Lock n(noticeLock);
    stuck = damagedStuck;
  }
  if (stuck && !moveDamagedLocked()) return Error{damagedStays};
  // A save that names the version it was based on replaces only that version; one that names
  // none (a caller that knows nothing of versions) replaces whatever is stored.
  const std::string& named = req.revision;
  if (!named.empty() && named != currentRevision()) {
    if (req.streamed) req.streamed->drop();
    return Error{staleSave, 409};
  }
  // The value is checked while the same bytes go to the disk, and the rename waits for the
  // verdict: a big save then costs about its write alone. The page sends nothing after the
  // value, so the check seldom changes what is written.
  std::string path = dataPath(), temp;
  std::optional<std::string_view> value;
  if (req.checkedLength && !req.bodyOver) value = checkedValue(req.body, *req.checkedLength);
  // A body written to its temporary while it arrived, and checked: what is stored is the
  // value alone, so that temporary serves only when the value is the whole body (as the
  // page sends it). Otherwise the save writes as if there were none.
  TempWriter* streamed = req.streamed.get();
  bool whole = streamed && streamed->held() && streamed->name().starts_with(path + ".") && value &&
               value->data() == req.body.data() && value->size() == req.body.size();
  if (streamed && !whole) streamed->drop();
  std::string backup = joinPath(backupDir(), "data-" + day + ".json");
  // Only a certain absence makes a backup: a failed question leaves the backups alone.
  const bool backupDue = pathState(backup) == PathState::missing;
  // The new file's mark, taken from its temporary before the rename (which keeps size and time),
  // so that no writer between the rename and a look at the file can pass for this save.
  std::optional<FileMark> mark;
  if (whole) {
    // The old file's blocks are not freed inside the rename, which would wait for that before
    // the folder's flush could start: a smaller file's are freed beside that flush, so its
    // space is back by the answer; a big file's after the answer. But at once when the day's
    // backup is still to be written, which may need that space.
    std::optional<HeldFile> old;
    std::error_code ec;
    const std::uintmax_t oldSize = fs::file_size(nativePath(path), ec);
    if (!backupDue && !ec) old.emplace(path);
    std::function<void()> freeOld;
    if (old && oldSize < heldFloor) freeOld = [&old] { old->close(); };
    mark = markOf(streamed->name());
    if (auto failed = streamed->replace(path, freeOld)) return saveFault(failed);
  } else {
    Status failed;
    if (value) {
      // Checked while it arrived: only the write is left.
      failed = writeTemp(path, *value, temp);
    } else {
      // The check beside the write, on a helper when there is one.
      bool threw[2] = {false, false};
      runParts(2, [&](std::size_t i) {
        try {
          if (i == 1) failed = writeTemp(path, body, temp);
          else value = firstValue(body);
        } catch (...) {
          threw[i] = true;
        }
      });
      if (threw[0] || threw[1]) {
        dropTemp(temp);
        throw std::bad_alloc();
      }
      if (!value) {
        dropTemp(temp);
        return Error{badInput};
      }
      if (!failed && value->size() != body.size()) failed = writeTemp(path, *value, temp);
    }
    if (!failed) mark = markOf(temp);
    if (!failed) failed = replaceWithTemp(temp, path);
    if (failed) return saveFault(failed);
  }
  // Taken while a body written as it arrived came in; otherwise a pass of its own.
  const std::string revision = whole ? revisionOfCrc(value->size(), req.streamedCrc) : revisionOf(*value);
  if (mark) learn(Knowledge{*mark, revision, true, std::nullopt});
  {
    // The glance kept with the work data it replaced no longer tells of what is stored.
    std::error_code ec;
    fs::remove(nativePath(glancePath()), ec);
  }
  {
    // The page has started afresh or from a backup: a later window need not hear of it.
    Lock n(noticeLock);
    keptAside.clear();
  }
  if (backupDue) {
    auto e = writeFileSafe(backup, *value);
    std::string trouble = e ? "הגיבוי היומי לא נשמר. " + faultMessage(e.error()) : "";
    if (e) logFailure("backup failed", e.error());
    {
      Lock n(noticeLock);
      backupTrouble = trouble;
    }
    trimBackups("data-" + day + ".json");
    // The save itself worked; the page hears of the missing backup with it.
    // A clock set back is said the same way, once.
    std::optional<std::string> told = e ? std::optional<std::string>(trouble) : clockBehind(day);
    if (told) {
      json::object o{{"backup", *told}, {"ok", true}};
      if (!named.empty()) o["revision"] = revision;
      return json::value(std::move(o));
    }
  }
  // The revision to name in the next save; a caller that named none is answered as before.
  if (!named.empty()) return json::value(json::object{{"ok", true}, {"revision", revision}});
  return std::monostate{};
}

Result dataOp(const Request& req) { return saveDataOn(req, today()); }

Result draftOp(const Request& req) {
  auto value = rawBody(req);
  if (!value) return Error{badInput};
  Lock g(draftLock);
  if (auto e = writeFileSafe(draftPath(), *value)) {
    logFailure("draft save failed", e.error());
    return Error{faultMessage(e.error())};
  }
  return std::monostate{};
}

namespace {
// glance.json: this head, the page's value, and "}".
std::string glanceHead(const std::string& revision) {
  return "{\"revision\":" + writeJson(json::string(revision)) + ",\"value\":";
}
}  // namespace

Result glanceOp(const Request& req) {
  if (req.method == "POST") {
    auto value = rawBody(req);
    if (!value) return Error{badInput};
    Lock g(dataLock);
    // Kept with the revision it was made from: the work data stored now, unless it names another.
    std::string revision = currentRevision();
    if (!req.revision.empty() && req.revision != revision) return Error{staleSave, 409};
    std::string kept = glanceHead(revision);
    kept.append(*value);
    kept += '}';
    if (auto e = writeFileSafe(glancePath(), kept)) return Error{faultMessage(e.error())};
    return std::monostate{};
  }
  std::optional<std::string> text;
  {
    Lock g(dataLock);
    // Given only beside the revision it was made from; work data written since by anything
    // else, or kept aside as damaged, has none. The file is the one written above, so its value
    // is what follows the revision, without the closing brace.
    text = readJsonFile(glancePath());
    std::string head;
    if (text && pathState(dataPath()) == PathState::present)
      head = glanceHead(currentRevision());
    if (head.empty() || !text->starts_with(head) || !text->ends_with('}')) text.reset();
    else *text = text->substr(head.size(), text->size() - head.size() - 1);
  }
  if (!text) return JsonText{"null", true};
  compactJsonInPlace(*text);
  return JsonText{std::move(*text), true};
}

Result backupsOp(const Request&) {
  std::vector<std::pair<std::string, std::uintmax_t>> found;  // file name, size
  for (auto& e : entries(backupDir()).value_or(std::vector<fs::directory_entry>{})) {
    std::string name = utf8Path(e.path().filename());
    if (!name.starts_with("data-") || !name.ends_with(".json")) continue;
    std::error_code ec;
    std::uintmax_t size = e.file_size(ec);
    found.emplace_back(std::move(name), ec ? 0 : size);
  }
  // Greatest name first: for day names, the newest day first.
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
  json::array list;
  for (auto& [name, size] : found) {
    json::object item;
    item["day"] = name.substr(5, name.size() - 10);
    item["size"] = size;
    list.push_back(std::move(item));
  }
  return json::value(std::move(list));
}

Result backupReadOp(const Request& req) {
  auto body = readBody(req);
  std::string day;
  if (!body || !field(*body, "day", day) || !dayKey(day)) return Error{notFound};
  auto text = readJsonFile(joinPath(backupDir(), "data-" + day + ".json"));
  if (!text) return Error{notFound};
  return JsonText{std::move(*text)};
}
