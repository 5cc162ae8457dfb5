// Storage locations, safe writes, and the cleaning and numbering of user file names.
#include "storage.h"

#include "locks.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "app.h"
#include "platform.h"
#include "random.h"
#include "tasks.h"
#include "utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr char sep = static_cast<char>(fs::path::preferred_separator);

bool isSep(char c) { return c == '/' || c == sep; }

// The "\\host\share" at the front of a Windows network path. The library does not take it
// for a root name there and would merge its two leading separators into one.
std::size_t shareLength(std::string_view p) {
  if (sep != '\\' || p.size() < 3 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return 0;
  std::size_t host = p.find_first_of("/\\", 2);
  if (host == std::string_view::npos) return 0;
  return std::min(p.find_first_of("/\\", host + 1), p.size());
}

// The shortest equivalent path by its text alone (separators merged, "." dropped, ".." taking
// back the step before it and dropped at the root), without a trailing separator: "a/b/"
// names the folder a/b. "." when nothing is left.
std::string clean(std::string_view p) {
  std::size_t share = shareLength(p);
  std::string out(p.substr(0, share));
  std::replace(out.begin(), out.end(), '/', sep);
  if (share && share == p.size()) return out;
  fs::path n = nativePath(std::string(p.substr(share))).lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return out + (n.empty() ? std::string(".") : utf8Path(n));
}

// The folder part of a path, cleaned; "." for a bare name.
std::string parentOf(const std::string& path) {
  // The final name goes and its separator stays, so that a root ("/", "C:\\", a share) is
  // still one.
  return clean(utf8Path(nativePath(path).remove_filename()));
}

// One code point from UTF-8 at `i`, advancing `i`; a byte that starts no valid sequence
// stands for itself as -1.
long nextCodePoint(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  std::size_t n = utf8At(s.substr(i), cp);
  if (n == 0) return ++i, -1;
  i += n;
  return static_cast<long>(cp);
}

// Characters that no file name may hold on any of the systems the program runs on.
bool forbidden(long cp) {
  if (cp >= 0 && cp < 0x20) return true;
  switch (cp) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// The Unicode White_Space property.
bool whiteSpace(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Unicode format characters (General_Category Cf): direction marks and overrides, zero-width
// characters, the byte-order mark. Invisible, they could make "report\u202Efdp.exe" show as
// a PDF's name.
bool formatChar(long cp) {
  static const long ranges[][2] = {
      {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (auto& r : ranges)
    if (cp >= r[0] && cp <= r[1]) return true;
  return false;
}

// Names that Windows opens as a device whatever the folder and extension ("nul.csv", "CON .x").
bool deviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == d) return true;
  if (stem.size() >= 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    std::string_view n = std::string_view(stem).substr(3);
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return true;
    if (n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3") return true;  // superscript 1, 2, 3
  }
  return false;
}

// The random parts of the temporaries that writes of this process hold, from before the
// temporary is made until it is renamed or removed: the sweep of stale ones leaves them be.
Mutex tempsLock;
std::set<std::string> liveTemps GUARDED_BY(tempsLock);
constexpr std::size_t tempBytes = 8;  // 16 hex digits

// The random part at the end of `name` ("<target>.<16 hex>"), or empty.
std::string randomPart(std::string_view name) {
  constexpr std::size_t digits = tempBytes * 2;
  if (name.size() < digits + 2 || name[name.size() - digits - 1] != '.') return {};
  std::string_view hex = name.substr(name.size() - digits);
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return std::string(hex);
}

// A temporary's name no longer held.
void release(const std::string& temp) {
  std::string_view name = temp;
  if (name.ends_with(".tmp")) name.remove_suffix(4);
  Lock g(tempsLock);
  liveTemps.erase(randomPart(name));
}

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
  // Joined as text, not with the path's "/": a name that starts with a separator still
  // lands inside `dir` instead of replacing it.
  if (dir.empty()) return clean(name);
  if (name.empty()) return clean(dir);
  // No separator doubled after a root: "\\" + "x" would read as the start of a network share.
  return clean(isSep(dir.back()) ? dir + name : dir + sep + name);
}

std::string configDir() {
  std::string base = configHome();
  if (base.empty()) {
    std::error_code ec;
    base = utf8Path(fs::temp_directory_path(ec));
  }
  return joinPath(base, app.ID);
}

std::string dataPath() { return joinPath(configDir(), "data.json"); }

std::string backupDir() { return joinPath(configDir(), "backups"); }

std::string outputDir() {
  std::string dir = joinPath(documentsDir(), app.Folder);
  // A folder that cannot be made is told by the save into it, which names the folder.
  if (!nativePath(dir).is_absolute()) return dir;
  static_cast<void>(makeFolders(dir));
  return dir;
}

Status outputRefused(const std::string& dir) {
  std::string inside = joinPath(dir, app.Title);
  if (!nativePath(dir).is_absolute())
    return FileError{"refused " + dir + ": no documents folder of this user's", Fault::noFolder, inside};
  // One whose mode lets others write in it still serves: every file is made exclusively and
  // never through a link.
  if (pathState(dir) == PathState::present && !ownFolder(dir, true))
    return FileError{"refused " + dir + ": a folder of another user's", Fault::denied, inside};
  return std::nullopt;
}

Status configRefused() {
  if (!configHome().empty()) return std::nullopt;
  std::string dir = configDir();
  if (pathState(dir) == PathState::missing || ownFolder(dir)) return std::nullopt;
  return FileError{"refused " + dir + ": not a folder of this user's own", Fault::denied,
                   joinPath(dir, "data.json")};
}

void dropTemp(std::string& temp) {
  if (temp.empty()) return;
  std::error_code ec;
  fs::remove(nativePath(temp), ec);
  release(temp);
  temp.clear();
}

namespace {
// A new temporary beside `path` made by `make` under a fresh name, put in `temp`; the name is
// held from before the file exists.
Status makeTemp(const std::string& path, std::string& temp,
                const std::function<Status(const std::string& name, bool* taken)>& make) {
  dropTemp(temp);
  if (auto e = makeFolders(parentOf(path), Access::owner)) return e;
  // Asked once the folder is there, so one made by someone else just before counts too.
  if (auto e = configRefused()) return e;
  // A name that is taken (a leftover, or a link planted there) is refused by the exclusive
  // create, never followed; another name is tried.
  for (int round = 0;; ++round) {
    std::string hex = randomHex(tempBytes);
    {
      Lock g(tempsLock);
      if (!liveTemps.insert(hex).second) continue;
    }
    std::string name = path + "." + hex + ".tmp";
    bool taken = false;
    if (auto e = make(name, &taken)) {
      // A part-written temporary would hold the room that the next save needs.
      std::error_code ec;
      if (!taken) fs::remove(nativePath(name), ec);
      release(name);
      if (taken && round < 3) continue;
      return e;
    }
    temp = std::move(name);
    return std::nullopt;
  }
}
}  // namespace

Status writeTemp(const std::string& path, std::string_view bytes, std::string& temp) {
  return makeTemp(path, temp, [&](const std::string& name, bool* taken) {
    return writeFlushed(name, bytes, true, taken, Access::owner);
  });
}

TempWriter::~TempWriter() { drop(); }

Status TempWriter::open(const std::string& path) {
  drop();
  flushed_ = false;
  return makeTemp(path, temp_, [&](const std::string& name, bool* taken) {
    return out_.create(name, taken, Access::owner);
  });
}

Status TempWriter::append(std::string_view bytes) {
  Status e = out_.append(bytes);
  if (e) drop();
  return e;
}

Status TempWriter::flush() {
  if (flushed_) return std::nullopt;
  if (auto e = out_.finish()) {
    drop();
    return e;
  }
  flushed_ = true;
  return std::nullopt;
}

Status TempWriter::replace(const std::string& path, const std::function<void()>& beside) {
  if (auto e = flush()) return e;
  return replaceWithTemp(temp_, path, beside);
}

void TempWriter::drop() {
  // Closed before the removal: Windows removes no file that is still open.
  out_.close();
  dropTemp(temp_);
}

Status replaceWithTemp(std::string& temp, const std::string& path, const std::function<void()>& beside) {
  const std::string folder = parentOf(path);
  if (auto e = renameOver(temp, path)) {
    dropTemp(temp);
    return e;
  }
  release(temp);
  temp.clear();
  if (!beside) {
    syncFolder(folder);
    return std::nullopt;
  }
  runParts(2, [&](std::size_t i) {
    if (i == 0) syncFolder(folder);
    else beside();
  });
  return std::nullopt;
}

Status writeFileSafe(const std::string& path, std::string_view bytes) {
  std::string temp;
  if (auto e = writeTemp(path, bytes, temp)) return e;
  return replaceWithTemp(temp, path);
}

void dropStaleTemps(const std::string& dir, const std::function<bool(std::string_view name)>& of) {
  std::vector<std::pair<fs::path, std::string>> found;  // a temporary, its random part
  std::error_code ec;
  for (fs::directory_iterator it(nativePath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = utf8Path(it->path().filename());
    std::string_view name = file;
    if (!name.ends_with(".tmp")) continue;
    name.remove_suffix(4);
    std::string hex = randomPart(name);
    if (!hex.empty()) name.remove_suffix(hex.size() + 1);
    std::error_code sc;
    auto type = it->symlink_status(sc).type();
    if (!sc && type != fs::file_type::directory && of(name)) found.emplace_back(it->path(), hex);
  }
  // Asked and removed under the one lock a writer takes for its name: a temporary is either
  // still held, or it will never be written again.
  Lock g(tempsLock);
  for (auto& [path, hex] : found)
    if (hex.empty() || !liveTemps.count(hex)) fs::remove(path, ec);
}

std::string faultMessage(const FileError& e) {
  std::string where = parentOf(e.path);
  switch (e.fault) {
    case Fault::diskFull:
      return "אין מספיק מקום פנוי בדיסק כדי לשמור בתיקייה " + where + ". אפשר לפנות מקום ולנסות שוב.";
    case Fault::readOnly:
      return "התיקייה " + where + " נמצאת על כונן לקריאה בלבד, ולכן אי אפשר לשמור בה.";
    case Fault::denied:
      return "אין הרשאה לשמור בתיקייה " + where + ".";
    case Fault::noFolder:
      return "לא נמצאה תיקיית מסמכים של המשתמש, ולכן אין לאן לשמור את הקובץ. אפשר לפתוח את התוכנה "
             "מחשבון משתמש שיש לו תיקיית בית.";
    case Fault::missing:  // a folder gone while saving: nothing the user can act on by name
    case Fault::other:
      break;
  }
  return "השמירה לא הצליחה.";
}

std::string safeName(std::string_view name, std::string_view fallback) {
  // Forbidden characters and white space both only separate words, so one pass does both.
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    long cp = nextCodePoint(name, i);
    if (formatChar(cp)) continue;  // dropped: it neither joins nor parts the words around it
    if (forbidden(cp) || whiteSpace(cp)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(name.substr(at, i - at));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // A name that begins with a dot makes a hidden file.
  out.erase(0, std::min(out.find_first_not_of(". "), out.size()));
  // 60 characters, and no more bytes than leave room for a number, the extension and a
  // temporary's ending within a file name's 255 bytes: 60 emoji are 240.
  std::size_t i = 0;
  for (int n = 0; n < 60 && i < out.size(); ++n) {
    std::size_t next = i;
    nextCodePoint(out, next);
    if (next > safeNameBytes) break;
    i = next;
  }
  out.resize(i);
  if (out.empty() || deviceName(out)) return std::string(fallback);
  return out;
}

std::optional<std::string> freePath(const std::string& dir, const std::string& base,
                                    const std::string& ext,
                                    const std::function<bool(const std::string&)>& held) {
  std::string candidate = joinPath(dir, base + ext);
  for (int n = 2; n <= freePathBound + 1; ++n) {
    if (pathState(candidate) == PathState::missing && !(held && held(candidate))) return candidate;
    candidate = joinPath(dir, base + " (" + std::to_string(n) + ")" + ext);
  }
  return std::nullopt;
}

std::optional<std::string> moveToFree(const std::string& from, const std::string& dir,
                                      const std::string& base, const std::string& ext,
                                      std::optional<FileError>* failure) {
  // What takes a name for the user is a whole file of this user's own, never a link to
  // another's, whoever made it in a folder others may write to.
  if (auto e = outputRefused(dir); e || !ownFile(from)) {
    if (failure) *failure = e ? e.error() : FileError{"refused " + from + ": not a file of this user's own", Fault::denied, from};
    return std::nullopt;
  }
  // Each round finds a name free; only something else taking it first sends us round again.
  for (int round = 0; round < 100; ++round) {
    auto path = freePath(dir, base, ext);
    if (!path) break;
    bool taken = false;
    auto e = renameNew(from, *path, &taken);
    if (!e) {
      syncFolder(dir);
      return path;
    }
    if (!taken) {
      if (failure) *failure = e.error();
      return std::nullopt;
    }
  }
  if (failure) *failure = FileError{"no free name in " + dir, Fault::other, joinPath(dir, base + ext)};
  return std::nullopt;
}

std::optional<std::string> saveNew(const std::string& dir, const std::string& base,
                                   const std::string& ext, std::string_view bytes, FileError* failure) {
  if (auto e = outputRefused(dir)) {
    if (failure) *failure = e.error();
    return std::nullopt;
  }
  auto first = freePath(dir, base, ext);
  if (!first) {
    if (failure) *failure = FileError{"no free name in " + dir, Fault::other, joinPath(dir, base + ext)};
    return std::nullopt;
  }
  // A temporary of its own for each save; it never ends in the file's own extension, so a
  // failed save leaves nothing that looks like the file.
  std::string temp = *first + "." + randomHex(4) + ".part";
  std::error_code ec;
  if (auto e = writeFlushed(temp, bytes, true)) {
    if (failure) *failure = e.error();
    fs::remove(nativePath(temp), ec);
    return std::nullopt;
  }
  std::optional<FileError> moved;
  auto path = moveToFree(temp, dir, base, ext, &moved);
  if (!path) {
    if (failure && moved) *failure = *moved;
    fs::remove(nativePath(temp), ec);
  }
  return path;
}

bool appendWhole(const std::string& path, std::string& out, std::size_t spare,
                 const std::function<void(std::size_t, bool)>& read) {
  fs::path p = nativePath(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  const std::size_t at = out.size();
  auto size = fs::file_size(p, ec);
  if (!ec) {
    out.reserve(at + size + spare);
    // Grown a piece at a time: the memory is mapped in as it is filled, while `read` goes on.
    constexpr std::size_t piece = std::size_t(1) << 20;
    std::size_t got = 0;
    while (got < size) {
      std::size_t n = std::min<std::size_t>(piece, size - got);
      out.resize(at + got + n);
      in.read(out.data() + at + got, std::streamsize(n));
      if (in.gcount() <= 0) break;
      got += std::size_t(in.gcount());
      if (read && got < size) read(got, false);
    }
    out.resize(at + got);
  }
  if (read) read(out.size() - at, true);
  // Whatever is there beyond the size seen (a file still growing, or no size at all).
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) out.append(buf, std::size_t(in.gcount()));
  if (in.bad()) {
    out.resize(at);
    return false;
  }
  return true;
}

std::optional<std::string> readWhole(const std::string& path) {
  std::string out;
  if (!appendWhole(path, out, 0)) return std::nullopt;
  return out;
}

fs::path nativePath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
