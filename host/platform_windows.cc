// Windows side of the platform layer: message box, known folders, Edge, the shell's openers,
// the headless printer under a job object, and the storage layer's file calls. Texts are
// UTF-8 inside the program and UTF-16 at every Windows call.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "app.h"
#include "liveness.h"
#include "platform.h"
#include "platform_windows.h"
#include "random.h"
#include "threads.h"

namespace {

// Documents, roaming and local application data.
constexpr GUID documentsFolder = {0xfdd39ad0, 0x238f, 0x46af, {0xad, 0xb4, 0x6c, 0x85, 0x48, 0x03, 0x69, 0xc7}};
constexpr GUID roamingFolder = {0x3eb685db, 0x65f9, 0x4cf6, {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}};
constexpr GUID localFolder = {0xf1b32785, 0x6fba, 0x4fcf, {0x9d, 0x55, 0x7b, 0x8e, 0x7f, 0x15, 0x70, 0x91}};

// The system DLLs' functions, looked up on first use; only the system folder is searched,
// so a DLL of the same name beside the executable is never loaded.
FARPROC systemFunction(const wchar_t* dll, const char* name) {
  HMODULE m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? GetProcAddress(m, name) : nullptr;
}

template <typename F>
F bind(const wchar_t* dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(systemFunction(dll, name)));
}

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using KnownFolderFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using TaskFreeFn = void(WINAPI*)(LPVOID);
using ProfileDirFn = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
using ArgvFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);

std::string knownFolder(const GUID& id) {
  static const auto get = bind<KnownFolderFn>(L"shell32.dll", "SHGetKnownFolderPath");
  static const auto release = bind<TaskFreeFn>(L"ole32.dll", "CoTaskMemFree");
  if (!get) return "";
  PWSTR p = nullptr;
  HRESULT hr = get(id, 0, nullptr, &p);
  std::string out;
  if (SUCCEEDED(hr) && p) out = narrow(std::wstring_view(p, wcsnlen(p, 32768)));
  // The system's memory is ours to free, even after a failure.
  if (p && release) release(p);
  return out;
}

std::string home() {
  static const auto profileDir = bind<ProfileDirFn>(L"userenv.dll", "GetUserProfileDirectoryW");
  if (!profileDir) return "";
  wchar_t buf[32768];
  DWORD n = 32768;
  if (!profileDir(GetCurrentProcessToken(), buf, &n)) return "";
  return narrow(buf);
}

std::string tempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "";
  return narrow(std::wstring_view(buf, n));
}

std::string env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768) return "";
  return narrow(std::wstring_view(buf, n));
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The system's own words for an error, on one line.
FileError failure(const char* op, const std::string& path, DWORD err) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring words = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(err);
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                            words.back() == L'.'))
    words.pop_back();
  Fault fault = Fault::other;
  if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL)
    fault = Fault::diskFull;
  else if (err == ERROR_WRITE_PROTECT)
    fault = Fault::readOnly;
  else if (err == ERROR_ACCESS_DENIED)
    fault = Fault::denied;
  else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
    fault = Fault::missing;
  return FileError{std::string(op) + " " + path + ": " + narrow(words), fault, path};
}

// Names both paths; the target's folder is the one a message about it speaks of.
FileError renameFailure(const std::string& from, const std::string& to, DWORD err) {
  FileError e = failure("rename", from + " " + to, err);
  e.path = to;
  return e;
}

// Starts a process; with `job`, suspended until it has been put into that job, so that
// nothing it starts can escape it.
bool launch(const std::string& program, const std::vector<std::string>& args, bool hidden,
            HANDLE job, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  std::wstring line = commandLine(program, args);
  std::wstring exe = wide(program);
  // No handle is inherited: a window must never keep the listener's port held.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : 0), nullptr, nullptr,
                      &si, &pi))
    return false;
  if (job) {
    // Without the job (a system that refuses it) the printer still runs; only a straggler
    // it starts may then outlive the limit.
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
  }
  return true;
}

void shellOpen(const std::string& target) {
  startProgram(systemProgram("rundll32.exe"), {"url.dll,FileProtocolHandler", target}, true);
}

}  // namespace

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring quoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  // Backslashes count only before a quote: doubled there (and before the closing quote),
  // with one more to escape a quote of the argument itself.
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring out = L"\"" + wide(program) + L"\"";
  for (const auto& a : args) out += L" " + quoteArgument(wide(a));
  return out;
}

std::string joinWindows(const std::string& dir, const std::string& name) {
  std::string d = dir;
  while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  std::size_t start = 0;
  while (start < name.size() && (name[start] == '\\' || name[start] == '/')) ++start;
  if (d.empty()) return dir.empty() ? name.substr(start) : "\\" + name.substr(start);
  return d + "\\" + name.substr(start);
}

std::string systemProgram(const std::string& name) {
  wchar_t buf[MAX_PATH];
  UINT n = name == "explorer.exe" ? GetWindowsDirectoryW(buf, MAX_PATH)
                                  : GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  return joinWindows(narrow(std::wstring_view(buf, n)), name);
}

bool startProgram(const std::string& program, const std::vector<std::string>& args, bool hidden,
                  void (*ended)()) {
  PROCESS_INFORMATION pi{};
  if (!launch(program, args, hidden, nullptr, pi)) return false;
  CloseHandle(pi.hThread);
  if (!ended) {
    CloseHandle(pi.hProcess);
    return true;
  }
  // Told once the program has ended; without a thread to wait, at once.
  HANDLE process = pi.hProcess;
  try {
    startThread([process, ended] {
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
      ended();
    });
  } catch (const std::system_error&) {
    CloseHandle(process);
    ended();
  }
  return true;
}

void messageBox(const std::string& text) {
  static const auto show = bind<MessageBoxFn>(L"user32.dll", "MessageBoxW");
  if (!show) return;
  show(nullptr, wide(text).c_str(), wide(app.Title).c_str(),
       MB_OK | MB_ICONINFORMATION | MB_RIGHT | MB_RTLREADING);
}

std::string documentsDir() {
  std::string docs = knownFolder(documentsFolder);
  if (!docs.empty()) return docs;
  std::string h = home();
  return h.empty() ? "Documents" : joinWindows(h, "Documents");
}

std::string configHome() { return knownFolder(roamingFolder); }

std::string localDir() {
  std::string base = knownFolder(localFolder);
  if (base.empty()) base = tempFolder();
  return joinWindows(base, app.ID);
}

std::string edgePath() {
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
    std::string dir = env(var);
    if (dir.empty()) continue;
    std::string p = joinWindows(dir, "Microsoft\\Edge\\Application\\msedge.exe");
    if (exists(p)) return p;
  }
  return "";
}

std::string profileDir(const std::string&) { return localDir(); }

bool browserReaches(const std::string&, const std::string&) { return true; }

std::vector<std::string> programArguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; a Hebrew file name needs the wide form.
  static const auto split = bind<ArgvFn>(L"shell32.dll", "CommandLineToArgvW");
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* argv = split ? split(GetCommandLineW(), &n) : nullptr;
  if (!argv) return out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

const std::string noWindowBrowser =
    "לא נמצא הדפדפן Microsoft Edge שבו Ledgrove פותחת את חלונותיה. אפשר להתקין אותו מהכתובת "
    "https://www.microsoft.com/edge ואז להפעיל את Ledgrove שוב. בינתיים היא נפתחת בדפדפן הרגיל, "
    "ושמירה כ-PDF לא תעבוד.";

bool isRoot() { return false; }  // Edge's sandbox serves an administrator as well

const bool listenerReusesAddress = false;

bool openApp(const std::string& url, int width, int height, bool fallback) {
  static std::atomic<bool> told{false};
  std::string edge = edgePath();
  // Said once per run, without holding up the window's fall-back.
  if (edge.empty() && !told.exchange(true)) startThread([] { messageBox(noWindowBrowser); });
  // While the browser runs, the host is alive whatever its pages manage to send.
  if (!edge.empty()) setWindowProcesses(+1);
  if (!edge.empty() &&
      startProgram(edge,
                   {"--app=" + url, "--user-data-dir=" + joinWindows(profileDir(edge), "window"),
                    "--no-first-run", "--no-default-browser-check", "--disable-features=Translate",
                    "--autoplay-policy=no-user-gesture-required",
                    "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                    // About a minute after a window is minimized, its timers, the pings to
                    // "/alive" among them, would run once a minute; this switch alone keeps them.
                    "--disable-background-timer-throttling"},
                   false, [] { setWindowProcesses(-1); }))
    return true;
  if (!edge.empty()) setWindowProcesses(-1);
  if (fallback) openBrowser(url);
  return false;
}

void openBrowser(const std::string& url) {
  // The opener reads its line without unescaping; a quote is no URL character in any case,
  // and as %22 it cannot end the argument early.
  std::string safe;
  for (char c : url) safe += c == '"' ? std::string("%22") : std::string(1, c);
  shellOpen(safe);
}

void openFile(const std::string& path) { shellOpen(path); }

void selectInFolder(const std::string& path) {
  startProgram(systemProgram("explorer.exe"), {"/select,", path}, false);
}

// A job whose processes end when its last handle closes; null when none can be made.
static HANDLE killOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  return job;
}

bool runWait(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds limit) {
  HANDLE job = killOnCloseJob();
  PROCESS_INFORMATION pi{};
  if (!launch(program, args, true, job, pi)) {
    if (job) CloseHandle(job);
    return false;
  }
  CloseHandle(pi.hThread);
  auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  bool exited = WaitForSingleObject(pi.hProcess, DWORD(ms)) == WAIT_OBJECT_0;
  // The job holds the printer and everything it started; what is left of it ends now.
  if (job) TerminateJobObject(job, 1);
  if (!exited) TerminateProcess(pi.hProcess, 1);
  // Ended means gone: its files are closed before the caller looks at them.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  if (job) CloseHandle(job);
  return exited;
}

namespace {

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t asNumber(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

DWORD msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return DWORD(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

// One pipe: our end overlapped, so that a wait can end at a deadline; the program's end
// inheritable and plain.
bool makePipe(bool weRead, HANDLE& ours, HANDLE& theirs) {
  static std::atomic<unsigned> count{0};
  std::wstring name = L"\\\\.\\pipe\\" + wide(app.ID) + L"-print-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(count++) + L"-" + wide(randomHex(8));
  ours = CreateNamedPipeW(name.c_str(),
                          (weRead ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                              FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  theirs = CreateFileW(name.c_str(), weRead ? GENERIC_WRITE : GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) {
    CloseHandle(ours);
    return false;
  }
  return true;
}

// Waits for an overlapped transfer until `deadline`; cancelled past it. Gives the bytes moved,
// or -1 when it failed or was cancelled.
long long finishTransfer(HANDLE h, OVERLAPPED& ov, BOOL started, std::chrono::steady_clock::time_point deadline) {
  DWORD n = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
  if (WaitForSingleObject(ov.hEvent, msUntil(deadline)) != WAIT_OBJECT_0) CancelIoEx(h, &ov);
  if (!GetOverlappedResult(h, &ov, &n, TRUE)) return -1;
  return n;
}

}  // namespace

bool PipedProgram::start(const std::string& program, const std::vector<std::string>& args) {
  end();
  HANDLE toChild = nullptr, childIn = nullptr, fromChild = nullptr, childOut = nullptr;
  if (!makePipe(false, toChild, childIn)) return false;
  if (!makePipe(true, fromChild, childOut)) {
    CloseHandle(toChild);
    CloseHandle(childIn);
    return false;
  }
  // The C runtime's descriptors of the child, as its start-up reads them from lpReserved2: a
  // count, a flag byte each, then a handle each. 0 to 2 stay the standard ones; 3 and 4 are
  // the pipe's ends, open pipes.
  constexpr int fds = 5;
  constexpr unsigned char crtOpen = 0x01, crtPipe = 0x08;
  std::vector<unsigned char> crt(sizeof(int) + fds * (1 + sizeof(HANDLE)), 0);
  int count = fds;
  std::memcpy(crt.data(), &count, sizeof count);
  HANDLE handles[fds] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, childIn, childOut};
  for (int i = 0; i < fds; ++i) {
    crt[sizeof(int) + std::size_t(i)] = i >= 3 ? crtOpen | crtPipe : 0;
    std::memcpy(crt.data() + sizeof(int) + fds + std::size_t(i) * sizeof(HANDLE), &handles[i], sizeof(HANDLE));
  }
  // Only these two handles are inherited: never the listener's.
  HANDLE inherited[2] = {childIn, childOut};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  bool ok = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                      nullptr, nullptr);
  // The job ends the browser when its last handle closes: with this process, however it ends.
  HANDLE job = killOnCloseJob();
  PROCESS_INFORMATION pi{};
  if (ok) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.cbReserved2 = WORD(crt.size());
    si.StartupInfo.lpReserved2 = crt.data();
    si.lpAttributeList = list;
    std::wstring line = commandLine(program, args);
    std::wstring exe = wide(program);
    ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr,
                        nullptr, &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
  }
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (!ok) {
    CloseHandle(toChild);
    CloseHandle(fromChild);
    if (job) CloseHandle(job);
    return false;
  }
  if (job) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  process_ = asNumber(pi.hProcess);
  job_ = job ? asNumber(job) : -1;
  out_ = asNumber(toChild);
  in_ = asNumber(fromChild);
  return true;
}

bool PipedProgram::send(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  if (out_ == -1) return false;
  HANDLE h = asHandle(out_);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ResetEvent(ov.hEvent);
    DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1 << 20));
    long long n = finishTransfer(h, ov, WriteFile(h, bytes.data(), chunk, nullptr, &ov), deadline);
    ok = n > 0;
    if (ok) bytes.remove_prefix(std::size_t(n));
  }
  CloseHandle(ov.hEvent);
  return ok;
}

PipedProgram::Got PipedProgram::receive(std::string& into, std::chrono::steady_clock::time_point deadline) {
  if (in_ == -1) return Got::closed;
  HANDLE h = asHandle(in_);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return Got::closed;
  char buf[65536];
  long long n = finishTransfer(h, ov, ReadFile(h, buf, sizeof buf, nullptr, &ov), deadline);
  DWORD err = GetLastError();
  CloseHandle(ov.hEvent);
  if (n > 0) {
    into.append(buf, std::size_t(n));
    return Got::data;
  }
  return n < 0 && err == ERROR_OPERATION_ABORTED ? Got::late : Got::closed;
}

bool PipedProgram::running() const {
  return process_ != -1 && WaitForSingleObject(asHandle(process_), 0) == WAIT_TIMEOUT;
}

void PipedProgram::end() {
  for (std::intptr_t* h : {&out_, &in_}) {
    if (*h != -1) CloseHandle(asHandle(*h));
    *h = -1;
  }
  if (job_ != -1) TerminateJobObject(asHandle(job_), 1);
  if (process_ != -1) {
    TerminateProcess(asHandle(process_), 1);
    WaitForSingleObject(asHandle(process_), 10000);
    CloseHandle(asHandle(process_));
  }
  if (job_ != -1) CloseHandle(asHandle(job_));
  process_ = job_ = -1;
}

PathState pathState(const std::string& path) {
  // The attributes of a link are its own: a final link is not followed.
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return PathState::present;
  DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? PathState::missing
                                                                     : PathState::unknown;
}

Status makeFolders(const std::string& dir, Access access) {
  std::wstring w = wide(dir);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES)
    return a & FILE_ATTRIBUTE_DIRECTORY ? std::nullopt
                                        : std::optional(failure("mkdir", dir, ERROR_ALREADY_EXISTS));
  std::filesystem::path folder(w);
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator names it too
  // The parent is made first, unless nothing but a drive or root is left: those are not made.
  std::filesystem::path parent = folder.parent_path();
  if (parent.has_relative_path())
    if (auto e = makeFolders(narrow(parent.native()), access)) return e;
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD err = GetLastError();
    // Another request may have made it in the meantime.
    a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return failure("mkdir", dir, err);
  }
  return std::nullopt;
}

// The profile's folders are the user's own already: `access` changes nothing here.
namespace {

// Opens `path` for writing, as a new file only when `fresh` (a name already there is
// `taken`); INVALID_HANDLE_VALUE with `err` set when it cannot.
HANDLE openOut(const std::string& path, bool fresh, bool* taken, DWORD& err) {
  if (taken) *taken = false;
  HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         fresh ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    err = GetLastError();
    // A folder of that name refuses access rather than saying it exists.
    if (taken && fresh &&
        (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
         (err == ERROR_ACCESS_DENIED && pathState(path) == PathState::present)))
      *taken = true;
  }
  return f;
}

// Writes all of `bytes`; 0, or the error that stopped it.
DWORD writeAll(HANDLE f, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1 << 30));
    DWORD wrote = 0;
    if (!WriteFile(f, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      DWORD err = GetLastError();
      return err ? err : ERROR_WRITE_FAULT;
    }
    done += wrote;
  }
  return 0;
}

// Flushes `f` to the disk and closes it, whatever fails.
Status flushClose(HANDLE f, const std::string& path) {
  if (!FlushFileBuffers(f)) {
    DWORD err = GetLastError();
    CloseHandle(f);
    return failure("sync", path, err);
  }
  if (!CloseHandle(f)) return failure("close", path, GetLastError());
  return std::nullopt;
}

}  // namespace

Status writeFlushed(const std::string& path, std::string_view bytes, bool fresh,
                                      bool* taken, Access) {
  DWORD err = 0;
  HANDLE f = openOut(path, fresh, taken, err);
  if (f == INVALID_HANDLE_VALUE) return failure("open", path, err);
  if (DWORD e = writeAll(f, bytes)) {
    CloseHandle(f);
    return failure("write", path, e);
  }
  return flushClose(f, path);
}

FileOut::~FileOut() { close(); }

Status FileOut::create(const std::string& path, bool* taken, Access) {
  close();
  DWORD err = 0;
  HANDLE f = openOut(path, true, taken, err);
  if (f == INVALID_HANDLE_VALUE) return failure("open", path, err);
  handle_ = reinterpret_cast<std::intptr_t>(f);
  path_ = path;
  size_ = 0;
  return std::nullopt;
}

Status FileOut::append(std::string_view bytes) {
  if (handle_ == -1) return failure("write", path_, ERROR_INVALID_HANDLE);
  if (DWORD e = writeAll(reinterpret_cast<HANDLE>(handle_), bytes)) return failure("write", path_, e);
  size_ += bytes.size();
  return std::nullopt;
}

Status FileOut::finish() {
  if (handle_ == -1) return failure("sync", path_, ERROR_INVALID_HANDLE);
  HANDLE f = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  return flushClose(f, path_);
}

void FileOut::close() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// A handle kept open would make the replacement fail.
HeldFile::HeldFile(const std::string&) {}

HeldFile::~HeldFile() = default;

void HeldFile::close() noexcept {}

Status renameOver(const std::string& from, const std::string& to) {
  std::wstring a = wide(from), b = wide(to);
  // A reader or a virus scanner holding the target for a moment refuses the replacement;
  // it is tried again for a short while before the refusal counts.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return std::nullopt;
    DWORD err = GetLastError();
    if (attempt >= 20 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION))
      return renameFailure(from, to, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

Status renameNew(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  // Without MOVEFILE_REPLACE_EXISTING an existing target, file or folder, refuses the move.
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return std::nullopt;
  DWORD err = GetLastError();
  *taken = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
  return renameFailure(from, to, err);
}

// %TEMP% on Windows lies in the user's own profile.
bool ownFolder(const std::string&, bool) { return true; }

bool ownFile(const std::string&) { return true; }

// MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
void syncFolder(const std::string&) {}

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

// ---- Mail with an attachment (Simple MAPI) ----

namespace {
// The wide-character Simple MAPI records as the system documents them; MinGW's mapi.h has only
// the narrow ones.
struct MapiRecipW {
  ULONG ulReserved;
  ULONG ulRecipClass;
  PWSTR lpszName;
  PWSTR lpszAddress;
  ULONG ulEIDSize;
  PVOID lpEntryID;
};
struct MapiFileW {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  PWSTR lpszPathName;
  PWSTR lpszFileName;
  PVOID lpFileType;
};
struct MapiMessageW {
  ULONG ulReserved;
  PWSTR lpszSubject;
  PWSTR lpszNoteText;
  PWSTR lpszMessageType;
  PWSTR lpszDateReceived;
  PWSTR lpszConversationID;
  ULONG flFlags;
  MapiRecipW* lpOriginator;
  ULONG nRecipCount;
  MapiRecipW* lpRecips;
  ULONG nFileCount;
  MapiFileW* lpFiles;
};
using SendMailW = ULONG(WINAPI*)(ULONG_PTR, ULONG_PTR, MapiMessageW*, ULONG, ULONG);
constexpr ULONG mapiTo = 1, mapiLogonUI = 0x1, mapiDialog = 0x8, mapiSuccess = 0, mapiUserAbort = 1;
// How long the mail program has to refuse the message; past it, its window has the message.
constexpr auto mailAnswerLimit = std::chrono::seconds(8);

struct MailParts {
  std::wstring to, subject, body, path, name;
};
}  // namespace

bool mailWith(const std::string& to, const std::string& subject, const std::string& body,
              const std::string& attach) {
  HMODULE lib = LoadLibraryW(L"mapi32.dll");
  if (!lib) return false;
  auto send = reinterpret_cast<SendMailW>(reinterpret_cast<void*>(GetProcAddress(lib, "MAPISendMailW")));
  if (!send) {
    FreeLibrary(lib);
    return false;
  }
  auto parts = std::make_shared<MailParts>();
  parts->to = wide("SMTP:" + to);
  parts->subject = wide(subject);
  // Mail programs read the text with Windows line ends.
  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  parts->body = wide(crlf);
  parts->path = wide(attach);
  auto cut = attach.find_last_of("/\\");
  parts->name = wide(cut == std::string::npos ? attach : attach.substr(cut + 1));
  auto answer = std::make_shared<std::promise<ULONG>>();
  std::future<ULONG> got = answer->get_future();
  // The compose window is modal to the call: it returns once the user sends or closes it, so
  // it runs on a thread of its own that keeps what it points at.
  try {
    startThread([parts, answer, send, lib] {
      MapiRecipW recip{0, mapiTo, parts->to.data() + 5, parts->to.data(), 0, nullptr};
      MapiFileW file{0, 0, ULONG(-1), parts->path.data(), parts->name.data(), nullptr};
      MapiMessageW m{};
      m.lpszSubject = parts->subject.data();
      m.lpszNoteText = parts->body.data();
      m.nRecipCount = 1;
      m.lpRecips = &recip;
      m.nFileCount = 1;
      m.lpFiles = &file;
      answer->set_value(send(0, 0, &m, mapiLogonUI | mapiDialog, 0));
      FreeLibrary(lib);
    });
  } catch (const std::system_error&) {
    FreeLibrary(lib);
    return false;
  }
  if (got.wait_for(mailAnswerLimit) != std::future_status::ready) return true;
  ULONG r = got.get();
  return r == mapiSuccess || r == mapiUserAbort;
}

Status appendOwn(const std::string& path, std::string_view bytes) {
  // A link in its place is opened as itself and refused, never followed.
  HANDLE f = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) return failure("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  DWORD err = GetFileInformationByHandle(f, &info) ? 0 : GetLastError();
  if (!err && (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    err = ERROR_ACCESS_DENIED;
  if (!err) err = writeAll(f, bytes);
  CloseHandle(f);
  if (err) return failure("append", path, err);
  return std::nullopt;
}
