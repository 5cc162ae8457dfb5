// Support for the Windows tests: temporary folders with awkward names, saved environment
// variables, the programs built beside the tests, and the stub's records.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A new folder under the temporary folder whose name holds a space, Hebrew and a character
// outside the basic plane; removed with the object. `path` is UTF-8.
struct TempFolder {
  std::string path;
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// Environment variables put back as they were when the object ends.
struct EnvSaver {
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
  explicit EnvSaver(const std::vector<std::wstring>& names);
  ~EnvSaver();
};

// A file built beside the test executable (UTF-8 path).
std::string besideTests(const std::string& name);

// The stub's records in `dir` (one per started copy, arguments in order), once there are at
// least `count` of them or 120 s have passed.
std::vector<std::vector<std::string>> waitForCalls(const std::filesystem::path& dir,
                                                   std::size_t count);

// The whole content of a file, empty when it cannot be read.
std::string readAll(const std::string& path);
