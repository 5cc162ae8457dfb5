// Where everything is stored, and how files are written and named.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

// The folder and a name joined, with repeated separators merged and "." and ".." resolved.
std::string joinPath(const std::string& dir, const std::string& name);

// The configuration folder: the user configuration folder joined with ID. Not made here.
std::string configDir();
std::string dataPath();   // configDir + "data.json"
std::string backupDir();  // configDir + "backups"
// The output folder under Documents, made with its parents on every call; a failure to
// make it shows up in the write that follows. A folder outputRefused refuses is not made.
std::string outputDir();
// The output folder `dir` is refused when it is no folder of the user's own: a relative path
// (no home folder, so it would land wherever the program was started), or a folder of
// another user's. Gives the refusal, whose faultMessage says so, or nullopt.
Status outputRefused(const std::string& dir);

// The configuration folder is refused when it lies in the shared temporary folder (the
// fallback without a user configuration folder) and is not this user's own folder there:
// another user could read or plant what it holds. Gives the refusal, or nullopt.
Status configRefused();

// Writes `bytes` to a temporary of its own beside `path` ("<path>.<16 hex>.tmp", made afresh
// and exclusively, the user's alone, never through a link), flushes it, renames it over
// `path` and flushes the folder, so the target always holds the old or the new content whole
// and two writers never share a temporary. Folders made on the way are the user's alone. On
// a failure nothing written is left behind.
Status writeFileSafe(const std::string& path, std::string_view bytes);
// The two halves of writeFileSafe, for a caller with work to do between them: the folder
// made and a new temporary beside path written and flushed, its name put in `temp` (a
// temporary `temp` named before is dropped first; empty after a failure); then the rename of
// `temp` over path and the folder flushed (a temporary that cannot be renamed is dropped).
// `beside`, when given, runs once the rename is done, while the folder is flushed (on a
// helper where there is one); it is over when replaceWithTemp returns, and must not throw.
Status writeTemp(const std::string& path, std::string_view bytes, std::string& temp);
Status replaceWithTemp(std::string& temp, const std::string& path, const std::function<void()>& beside = {});
// Removes the temporary of writeTemp and empties `temp`, for a caller that gives up between
// the two halves; nothing for an empty name.
void dropTemp(std::string& temp);
// A temporary beside a target written piece by piece, named, made and held as writeTemp's
// are; the temporary goes when the writer goes without a replace.
class TempWriter {
 public:
  TempWriter() = default;
  ~TempWriter();
  TempWriter(const TempWriter&) = delete;
  TempWriter& operator=(const TempWriter&) = delete;
  Status open(const std::string& path);
  // A failure drops the temporary.
  Status append(std::string_view bytes);
  // Flushes the temporary to the disk (once; nothing can be appended after); on a failure the
  // temporary is dropped.
  Status flush();
  // Flushes the temporary unless that was done, and renames it over `path` as replaceWithTemp
  // does; on a failure the temporary is dropped.
  Status replace(const std::string& path, const std::function<void()>& beside = {});
  void drop();
  bool held() const { return !temp_.empty(); }
  const std::string& name() const { return temp_; }

 private:
  FileOut out_;
  std::string temp_;
  bool flushed_ = false;
};
// Removes from `dir` the temporaries of safe writes that a process ended in the middle of one
// left behind: "<name>.<16 hex>.tmp", and the "<name>.tmp" of older versions, for each name
// `of` accepts. Files and links only, and never one that a write of this process still holds,
// whatever lock that writer holds.
void dropStaleTemps(const std::string& dir, const std::function<bool(std::string_view name)>& of);

// A failure as one Hebrew sentence: what stood in the way, and where.
std::string faultMessage(const FileError& e);

// A user-given name cleaned into a file name without extension, or `fallback`: at most 60
// characters and `safeNameBytes` bytes, cut at a character's end, without leading dots.
inline constexpr std::size_t safeNameBytes = 200;
std::string safeName(std::string_view name, std::string_view fallback);

// How many names freePath tries before it gives up.
inline constexpr int freePathBound = 10000;

// The first of dir/base+ext, dir/"base (2)"+ext, ... that does not exist; nullopt once
// the bound of candidates is spent. A name `held` says is spoken for counts as taken too.
std::optional<std::string> freePath(const std::string& dir, const std::string& base,
                                    const std::string& ext,
                                    const std::function<bool(const std::string&)>& held = {});

// Writes a new file for the user under the first free name (see freePath) and flushes it.
// The bytes go to a temporary name first and take the free name by a rename that never
// replaces anything, so the name only ever shows a whole file, and two saves never share
// one. Gives the full path, or nullopt when no file could be written (nothing is left then;
// `failure`, if given, tells why).
std::optional<std::string> saveNew(const std::string& dir, const std::string& base,
                                   const std::string& ext, std::string_view bytes,
                                   FileError* failure = nullptr);

// Moves `from` to the first free name of dir/base+ext, dir/"base (2)"+ext, ...; never
// replaces anything. Gives the new path, or the failure.
std::optional<std::string> moveToFree(const std::string& from, const std::string& dir,
                                      const std::string& base, const std::string& ext,
                                      std::optional<FileError>* failure = nullptr);

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> readWhole(const std::string& path);
// Appends the whole file to `out`, with room kept for `spare` more bytes after it; false, and
// `out` as it was, when it cannot be read. `read`, when given, is told after each piece how
// many bytes of the file are in; out's buffer stays where it is until the call that tells
// `last`, which must be done with it before it returns (bytes of a file still growing may
// follow).
bool appendWhole(const std::string& path, std::string& out, std::size_t spare,
                 const std::function<void(std::size_t, bool last)>& read = {});

// UTF-8 paths to and from the library's path type (which is not UTF-8 on every system).
std::filesystem::path nativePath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& p);
