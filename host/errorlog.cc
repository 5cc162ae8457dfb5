#include "errorlog.h"

#include <chrono>
#include <filesystem>

#include "locks.h"
#include "platform.h"
#include "storage.h"
#include "utctime.h"

namespace fs = std::filesystem;

namespace {
// errors.log and errors.log.old: one line written, or the log turned over, at a time.
Mutex logLock;

// Control characters (a system message's line ends among them) would break the one-line form.
void oneLine(std::string& out, std::string_view s) {
  for (char c : s) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
}
}  // namespace

std::string errorLogPath() { return joinPath(configDir(), "errors.log"); }

void logError(std::string_view what, std::string_view why) {
  try {
    std::string line = utcStamp(std::chrono::system_clock::now()) + " ";
    oneLine(line, what);
    line += ": ";
    oneLine(line, why);
    line += "\n";
    Lock g(logLock);
    std::string dir = configDir(), path = errorLogPath();
    // Never into a folder of another user's (a shared fallback folder may be one).
    if (makeFolders(dir, Access::owner) || !ownFolder(dir)) return;
    std::error_code ec;
    auto st = fs::symlink_status(nativePath(path), ec);
    if (!ec && fs::is_regular_file(st) && fs::file_size(nativePath(path), ec) + line.size() > errorLogBound && !ec)
      static_cast<void>(renameOver(path, path + ".old"));
    static_cast<void>(appendOwn(path, line));
  } catch (...) {
  }
}

void logFailure(std::string_view what, const FileError& e) {
  std::string_view words = e.text;
  if (auto at = words.rfind(": "); at != std::string_view::npos) words.remove_prefix(at + 2);
  std::string why;
  if (auto cut = e.path.find_last_of("/\\"); cut != std::string::npos) why = "in " + e.path.substr(0, cut) + ": ";
  why += words;
  logError(what, why);
}
