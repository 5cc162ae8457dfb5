// Support for the Windows tests (see winsupport.h).
#include "winsupport.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform_windows.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static int serial = 0;
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string base = joinWindows(narrow(std::wstring_view(buf, n)),
                                 "ledgrove test \xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\x94 \xF0\x9F\x98\x80 " +
                                     std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(++serial));
  // The prefix outlives runs and Wine reuses process ids: a folder of this name is a leftover
  // of an earlier run that did not get to clean up.
  std::error_code ec;
  fs::remove_all(fs::path(wide(base)), ec);
  fs::create_directories(fs::path(wide(base)));
  path = base;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(fs::path(wide(path)), ec);
}

EnvSaver::EnvSaver(const std::vector<std::wstring>& names) {
  for (const auto& n : names) {
    wchar_t buf[32768];
    DWORD len = GetEnvironmentVariableW(n.c_str(), buf, 32768);
    saved.emplace_back(n, len || GetLastError() != ERROR_ENVVAR_NOT_FOUND
                              ? std::optional(std::wstring(buf, len))
                              : std::nullopt);
  }
}

EnvSaver::~EnvSaver() {
  for (const auto& [n, v] : saved) SetEnvironmentVariableW(n.c_str(), v ? v->c_str() : nullptr);
}

std::string besideTests(const std::string& name) {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return narrow(fs::path(std::wstring(buf, n)).parent_path().wstring()) + "\\" + name;
}

std::vector<std::vector<std::string>> waitForCalls(const fs::path& dir, std::size_t count) {
  // A bound for when they never come: a loaded machine may take many seconds to start one.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<std::vector<std::string>> calls;
  for (;;) {
    calls.clear();
    // A record just renamed into place may still be held by the rename for a moment (Wine): it
    // is read on the next look, never taken for a call without arguments.
    bool unread = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      auto name = e.path().filename().wstring();
      if (name.rfind(L"call-", 0) != 0 || e.path().extension() != L".txt") continue;
      std::ifstream in(e.path(), std::ios::binary);
      if (!in) {
        unread = true;
        continue;
      }
      std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<std::string> args;
      for (std::size_t i = 0, j; (j = record.find('\0', i)) != std::string::npos; i = j + 1)
        args.push_back(record.substr(i, j - i));
      calls.push_back(args);
    }
    if ((calls.size() >= count && !unread) || std::chrono::steady_clock::now() > end) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(fs::path(wide(path)), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
