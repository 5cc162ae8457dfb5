// Test stand-in for msedge.exe and for a printer that outlives its limit. By default it
// records the arguments it was given, as CommandLineToArgvW reads its command line, into
// call-<pid>.txt beside itself, each argument followed by a zero byte. With "--tree FILE" it
// starts a copy of itself with "--sleep", writes both process ids to FILE and sleeps;
// "--sleep" sleeps for a minute; "--exit" ends at once. "--pipe" answers each NUL-ended
// message read from its C runtime descriptor 3 with "got " and the message on descriptor 4,
// as the DevTools pipe is used, until the pipe closes; "--mute-pipe" reads and never answers.
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) ExitProcess(2);
  DWORD wrote = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
  CloseHandle(f);
}

std::wstring self() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::wstring(buf, n);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  std::wstring first = argc > 1 ? argv[1] : L"";
  if (first == L"--exit") return 0;
  if (first == L"--sleep") {
    Sleep(60000);
    return 0;
  }
  if (first == L"--pipe" || first == L"--mute-pipe") {
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(3));
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(4));
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 3;
    std::string buf;
    char chunk[4096];
    for (DWORD n = 0; ReadFile(in, chunk, sizeof chunk, &n, nullptr) && n > 0;) {
      buf.append(chunk, n);
      for (std::size_t nul; (nul = buf.find('\0')) != std::string::npos;) {
        std::string reply = "got " + buf.substr(0, nul + 1);
        buf.erase(0, nul + 1);
        DWORD wrote = 0;
        if (first == L"--pipe" && !WriteFile(out, reply.data(), DWORD(reply.size()), &wrote, nullptr)) return 4;
      }
    }
    return 0;
  }
  if (first == L"--tree" && argc > 2) {
    std::wstring exe = self();
    std::wstring line = L"\"" + exe + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
      return 2;
    writeFile(argv[2], std::to_string(GetCurrentProcessId()) + " " + std::to_string(pi.dwProcessId));
    Sleep(60000);
    return 0;
  }
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += utf8(argv[i]);
    record += '\0';
  }
  std::wstring exe = self();
  std::wstring dir = exe.substr(0, exe.find_last_of(L'\\') + 1);
  std::wstring tmp = dir + L"call-" + std::to_wstring(GetCurrentProcessId());
  // Written under another name first, so a reader never sees half a record.
  writeFile(tmp + L".part", record);
  MoveFileExW((tmp + L".part").c_str(), (tmp + L".txt").c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
