// Where everything is stored, and how files are written and named.
#pragma once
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

// A user-given name cleaned into a file name without extension, or `fallback`.
std::string safeName(std::string_view name, std::string_view fallback);

// The first of dir/base+ext, dir/"base (2)"+ext, ... that does not exist; nullopt once
// the bound of candidates is spent.
std::optional<std::string> freePath(const std::string& dir, const std::string& base,
                                    const std::string& ext);
