// The only place with operating-system calls: folders, starting programs, openers, message box.
// Paths and texts are UTF-8 on every side.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "status.h"

// Shows `text` with the caption Title; returns when the user has closed it.
void messageBox(const std::string& text);

// The user's Documents folder.
std::string documentsDir();
// The user configuration folder (not joined with the program's ID).
std::string configHome();
// The program's folder for browser profiles: the user cache folder joined with ID.
std::string localDir();

// The browser that stands in for application windows and headless printing; empty when none.
std::string edgePath();

// Where `browser` keeps its profiles: localDir(), except for a snap package, whose confinement
// forbids the hidden folders of the home folder: then the folder the snap may use,
// ~/snap/<name>/common/ID.
std::string profileDir(const std::string& browser);
// Whether `browser` may write into the folder `dir` (a snap only into visible folders of home
// and its own).
bool browserReaches(const std::string& browser, const std::string& dir);
#ifndef _WIN32
// Where snap packages are mounted; tests point it at a folder of their own.
extern std::string snapRoot;
// The command that installs Chromium on the system whose /etc/os-release text is given:
// Ubuntu and the systems built on it have Chromium as a snap only.
std::string chromiumInstall(std::string_view osRelease);
// The same for the system this runs on.
const std::string& chromiumInstallHere();
#endif

// The arguments the program was started with, after its own name, as UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

// Shown once per run, in a box of its own, when no browser for the program windows is found
// (they then open in the default browser): says what to install.
extern const std::string noWindowBrowser;

// Opens an application window on `url`; with `fallback`, the default browser when that fails.
// Gives whether an application window was started.
bool openApp(const std::string& url, int width, int height, bool fallback);
void openBrowser(const std::string& url);
void openFile(const std::string& path);
void selectInFolder(const std::string& path);
// Hands the user's mail program a new message to `to` with `subject`, `body` and the file
// `attach` attached. Gives whether it took the message: false when there is no mail program
// that can, or it refused within a few seconds; one still busy after them has it open.
bool mailWith(const std::string& to, const std::string& subject, const std::string& body,
              const std::string& attach);

// Starts `program` with `args` (one argument each, no shell), hidden where that means
// anything, and waits at most `limit`. Past the limit it and every process it started are
// ended. Gives whether it started and ended within the limit (its exit code is not read).
bool runWait(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds limit);

// A program started hidden with a channel beside its standard streams, as Chromium's
// DevTools pipe wants: it reads what `send` writes from its descriptor 3 and writes what
// `receive` reads to its descriptor 4 (on Windows the C runtime's descriptors 3 and 4, handed
// down as inherited handles). `end`, or dropping it, ends it and every process it started.
class PipedProgram {
 public:
  enum class Got { data, closed, late };
  PipedProgram() = default;
  ~PipedProgram() { end(); }
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  bool start(const std::string& program, const std::vector<std::string>& args);
  // False when the program no longer reads, or by `deadline`.
  bool send(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  // Appends what comes, waiting at most until `deadline`.
  Got receive(std::string& into, std::chrono::steady_clock::time_point deadline);
  // Started and not exited.
  bool running() const;
  void end();

 private:
  std::intptr_t process_ = -1;  // the process id, or its handle as a number
  [[maybe_unused]] std::intptr_t job_ = -1;  // the job object holding it, where there is one
  std::intptr_t out_ = -1, in_ = -1;  // our ends: written to, read from
};

// Whether a listener may set SO_REUSEADDR: true where it still refuses a second listener on
// a held port (Linux and the BSDs), false where it would let another socket share it (Windows).
extern const bool listenerReusesAddress;

// Whether this process runs as the administrator (browsers need --no-sandbox then).
bool isRoot();

// Files for the storage layer.


// Who may read what the storage layer makes: everyone (folders 755, files 644), or the user
// alone (700 and 600) for the program's own files, which hold business and client details.
enum class Access { shared, owner };

// What the file system says about `path`, a final link not followed: missing when it or one
// of its folders does not exist; unknown when the question itself failed.
enum class PathState { missing, present, unknown };
PathState pathState(const std::string& path);
// Makes the folder and every missing parent; the folder holding each one made is flushed.
Status makeFolders(const std::string& dir, Access access = Access::shared);
// Writes `bytes` as the whole content of the file and flushes it to the disk before
// returning. With `fresh` the name must not exist yet (a link in its place counts as taken
// and is never followed); `taken`, if given, then tells that it did.
Status writeFlushed(const std::string& path, std::string_view bytes,
                                      bool fresh = false, bool* taken = nullptr,
                                      Access access = Access::shared);
// Appends `bytes` to the file, made for the owner alone when missing; a link in its place is
// never followed, and a file that is not this user's own is refused.
Status appendOwn(const std::string& path, std::string_view bytes);
// A new file written piece by piece: made exclusively (as writeFlushed with `fresh`), then
// appended to, then flushed and closed. Closed without a flush when dropped before `finish`;
// the file itself stays for the caller to remove.
class FileOut {
 public:
  FileOut() = default;
  ~FileOut();
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;
  Status create(const std::string& path, bool* taken = nullptr, Access access = Access::shared);
  Status append(std::string_view bytes);
  Status finish();
  void close();  // without a flush; nothing once closed
  bool isOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // the descriptor, or the handle as a number
  std::string path_;
  std::uint64_t size_ = 0;  // bytes appended so far
};
// The file at `path`, when there is one, kept open while a rename replaces it: the rename
// then leaves the freeing of its blocks to the last close, which this makes on a thread of
// its own when it goes. Nothing where an open file refuses its replacement (Windows).
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  // Closes it now, on this thread: once this returns its blocks are free (and the going
  // does nothing more).
  void close() noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  std::intptr_t handle_ = -1;
};
// Renames `from` to `to`, replacing a file already there.
Status renameOver(const std::string& from, const std::string& to);
// Renames `from` to `to` only while nothing has that name; `taken` then tells that something did.
Status renameNew(const std::string& from, const std::string& to, bool* taken);
// Whether `dir` is a folder of this user's own that no other user may write to (with
// `othersMayWrite`, one of this user's whatever its mode), reached through no link but one of
// this user's own (always true where the folders of other users are no concern, as in the
// per-user temporary folder of Windows).
bool ownFolder(const std::string& dir, bool othersMayWrite = false);
// Whether `path` is a plain file of this user's own with no other name, or a folder of
// theirs, and not a link (always true where other users are no concern).
bool ownFile(const std::string& path);
// Flushes the entries of a folder to the disk after a rename into it, where that means anything.
void syncFolder(const std::string& dir);
// The local calendar time of `t`.
std::tm localTime(std::time_t t);
