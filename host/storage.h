// Where everything is stored, and how files are written and named.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The folder and a name joined, with repeated separators merged and "." and ".." resolved.
std::string joinPath(const std::string& dir, const std::string& name);

// The configuration folder: the user configuration folder joined with ID. Not made here.
std::string configDir();
std::string dataPath();   // configDir + "data.json"
std::string backupDir();  // configDir + "backups"
// The output folder under Documents, made with its parents on every call; a failure to
// make it shows up in the write that follows.
std::string outputDir();

// Writes `bytes` to path + ".tmp", flushes it to the disk, renames it over `path` and
// flushes the folder, so the target always holds the old or the new content whole.
// nullopt on success, else the system's own error text.
std::optional<std::string> writeFileSafe(const std::string& path, std::string_view bytes);
// The two halves of writeFileSafe, for a caller with work to do between them: the folder
// made and path + ".tmp" written and flushed; then the rename over path and the folder flushed.
std::optional<std::string> writeTemp(const std::string& path, std::string_view bytes);
std::optional<std::string> replaceWithTemp(const std::string& path);

// A user-given name cleaned into a file name without extension, or `fallback`.
std::string safeName(std::string_view name, std::string_view fallback);

// How many names freePath tries before it gives up.
inline constexpr int freePathBound = 10000;

// The first of dir/base+ext, dir/"base (2)"+ext, ... that does not exist; nullopt once
// the bound of candidates is spent.
std::optional<std::string> freePath(const std::string& dir, const std::string& base,
                                    const std::string& ext);

// Writes a new file for the user under the first free name (see freePath) and flushes it;
// a name taken between the test and the write moves on to the next one, so two saves never
// share a file. Gives the full path, or nullopt when no file could be written.
std::optional<std::string> saveNew(const std::string& dir, const std::string& base,
                                   const std::string& ext, std::string_view bytes);

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> readWhole(const std::string& path);

// UTF-8 paths to and from the library's path type (which is not UTF-8 on every system).
std::filesystem::path nativePath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& p);
