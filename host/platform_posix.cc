// POSIX side of the platform layer: XDG folders, Chromium-family browsers, xdg-open, D-Bus.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <system_error>
#include <chrono>
#include <thread>
#include <vector>

#include "app.h"
#include "liveness.h"
#include "platform.h"
#include "url.h"
#include "threads.h"

extern char** environ;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string home() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  // The reentrant form: request threads may ask at the same time.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* pw = nullptr;
  while (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &pw) == ERANGE) buf.resize(buf.size() * 2);
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string xdgBase(const char* var, const char* fallback) {
  std::string v = env(var);
  if (!v.empty() && v[0] == '/') return v;
  std::string h = home();
  return h.empty() ? "" : h + "/" + fallback;
}

bool executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string onPath(const std::string& name) {
  std::string path = env("PATH");
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string dir = path.substr(i, j - i);
    if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
    i = j + 1;
  }
  return "";
}

// Starts a program with one argument per value and no shell; our descriptors (the
// listener above all) are not inherited, so a window cannot keep the port held. `channel`,
// when given, becomes the program's descriptors 3 and 4.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, bool ownGroup,
            bool quiet, const int* channel = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (channel) {
    posix_spawn_file_actions_adddup2(&fa, channel[0], 3);
    posix_spawn_file_actions_adddup2(&fa, channel[1], 4);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, channel ? 5 : 3);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  if (ownGroup) {
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return rc == 0 ? pid : -1;
}

// Started and never waited for by the caller; a thread reaps it so no zombie stays, and
// tells `ended` (when given) once it has.
bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   void (*ended)() = nullptr) {
  pid_t pid = spawn(program, args, false, false);
  if (pid < 0) return false;
  // Under a process limit no thread may be had: the child then stays unreaped until the
  // host ends, which is better than ending the host; nobody is told of its end then.
  try {
    startThread([pid, ended] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (ended) ended();
    });
  } catch (const std::system_error&) {
    if (ended) ended();
  }
  return true;
}

#ifdef __APPLE__
const char* opener = "open";
#else
const char* opener = "xdg-open";
#endif

void openWithDesktop(const std::string& target) {
  if (!startDetached(opener, {target}))
    std::fprintf(stderr, "%s: open %s\n", app.Title.c_str(), target.c_str());
}

// The folder that holds `path`, a trailing separator ignored ("a/b/" is the folder a/b);
// "." for a bare name.
std::string folderOf(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) p = p.parent_path();
  std::string parent = p.parent_path().string();
  return parent.empty() ? "." : parent;
}

// Waits for a short-lived helper program; gives whether it ran and exited with 0.
bool runQuick(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = spawn(program, args, false, true);
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The snap package that `path` belongs to, or empty: a command under <root>/bin/ (NAME or
// NAME.app), a file inside <root>/NAME/, a link leading to either, or a launcher script that
// starts one (Ubuntu's chromium-browser).
std::string snapOf(const std::string& path) {
  const std::string root = snapRoot + "/";
  auto nameIn = [&](const std::string& p) -> std::string {
    if (p.rfind(root, 0) != 0) return "";
    std::string rest = p.substr(root.size());
    if (rest.rfind("bin/", 0) == 0) {
      std::string cmd = rest.substr(4);
      return cmd.find('/') == std::string::npos ? cmd.substr(0, cmd.find('.')) : "";
    }
    return rest.substr(0, rest.find('/'));
  };
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (std::string n = nameIn(p); !n.empty()) return n;
    char buf[4096];
    ssize_t len = readlink(p.c_str(), buf, sizeof buf);
    if (len <= 0) break;
    std::string target(buf, std::size_t(len));
    if (target[0] != '/') target = p.substr(0, p.rfind('/') + 1) + target;
    p = target;
  }
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string n = nameIn(real);
    std::free(real);
    if (!n.empty()) return n;
  }
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(std::size_t(in.gcount()));
  if (head.rfind("#!", 0) != 0) return "";
  auto at = head.find(root + "bin/");
  if (at == std::string::npos) return "";
  std::size_t from = at + root.size() + 4, to = from;
  while (to < head.size() && (std::isalnum(static_cast<unsigned char>(head[to])) || head[to] == '-' ||
                              head[to] == '_'))
    ++to;
  return head.substr(from, to - from);
}

// Shows a box without holding up the caller, at most once per run.
void tellOnce(std::atomic<bool>& told, const std::string& text) {
  if (told.exchange(true)) return;
  startThread([text] { messageBox(text); });
}

}  // namespace

std::string snapRoot = "/snap";

std::string chromiumInstall(std::string_view osRelease) {
  // Only ID and ID_LIKE matter; their values may be quoted and ID_LIKE lists several words.
  for (std::size_t at = 0; at < osRelease.size();) {
    std::size_t end = osRelease.find('\n', at);
    if (end == std::string_view::npos) end = osRelease.size();
    std::string_view line = osRelease.substr(at, end - at);
    at = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key != "ID" && key != "ID_LIKE") continue;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    for (std::size_t w = 0; w <= value.size();) {
      std::size_t stop = value.find(' ', w);
      if (stop == std::string_view::npos) stop = value.size();
      if (value.substr(w, stop - w) == "ubuntu") return "sudo snap install chromium";
      w = stop + 1;
    }
  }
  return "sudo apt install chromium";
}

const std::string& chromiumInstallHere() {
  static const std::string command = [] {
    std::ifstream in("/etc/os-release");
    if (!in) in.open("/usr/lib/os-release");
    std::ostringstream text;
    text << in.rdbuf();
    return chromiumInstall(text.str());
  }();
  return command;
}

const std::string noWindowBrowser =
    "לא נמצא דפדפן שבו Ledgrove יכולה לפתוח את חלונותיה. יש להתקין את Chromium (בפקודה " +
    chromiumInstallHere() +
    "), את Google Chrome או את Microsoft Edge, ואז להפעיל את Ledgrove שוב. "
    "בינתיים היא נפתחת בדפדפן הרגיל, אם יש כזה.";

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void messageBox(const std::string& text) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
      {"zenity", {"--info", "--title=" + app.Title, "--text=" + text}},
      {"kdialog", {"--title", app.Title, "--msgbox", text}},
      {"xmessage", {"-center", text}},
  };
  for (auto& [tool, args] : tools) {
    std::string path = onPath(tool);
    if (path.empty()) continue;
    pid_t pid = spawn(path, args, false, false);
    if (pid < 0) continue;
    waitpid(pid, nullptr, 0);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", app.Title.c_str(), text.c_str());
}

std::string documentsDir() {
  std::string h = home();
  // The XDG user-dirs file names the documents folder, relative to $HOME.
  std::ifstream in(xdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string v = line.substr(key.size(), line.size() - key.size() - 1);
    if (v.rfind("$HOME", 0) == 0) v = h + v.substr(5);
    if (!v.empty() && v[0] == '/' && v != h && v != h + "/") return v;
  }
  return h.empty() ? "Documents" : h + "/Documents";
}

std::string configHome() { return xdgBase("XDG_CONFIG_HOME", ".config"); }

std::string localDir() {
  std::string cache = xdgBase("XDG_CACHE_HOME", ".cache");
  if (!cache.empty()) return cache + "/" + app.ID;
  // No cache folder of the user's: the shared temporary folder, where another user may have
  // made the folder first (and would then read or plant what the browser keeps there). Only
  // a folder of this user's own serves; else one made afresh for this run.
  std::string tmp = env("TMPDIR");
  if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
  std::string dir = tmp + "/" + app.ID;
  if (mkdir(dir.c_str(), 0700) == 0 || ownFolder(dir)) return dir;
  static const std::string own = [&] {
    std::string t = dir + "-XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
  }();
  return own.empty() ? dir : own;
}

std::string edgePath() {
  for (const char* name : {"microsoft-edge-stable", "microsoft-edge", "google-chrome-stable",
                           "google-chrome", "chromium", "chromium-browser"}) {
    std::string p = onPath(name);
    if (!p.empty()) return p;
  }
#ifdef __APPLE__
  for (const char* p : {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
                        "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                        "/Applications/Chromium.app/Contents/MacOS/Chromium"})
    if (executable(p)) return p;
#endif
  return "";
}

std::string profileDir(const std::string& browser) {
  std::string snap = snapOf(browser), h = home();
  if (snap.empty() || h.empty()) return localDir();
  return h + "/snap/" + snap + "/common/" + app.ID;
}

bool browserReaches(const std::string& browser, const std::string& dir) {
  std::string snap = snapOf(browser);
  if (snap.empty()) return true;
  std::string h = home();
  if (h.empty() || dir.rfind(h + "/", 0) != 0) return false;
  std::string rest = dir.substr(h.size() + 1);
  if (rest.rfind("snap/" + snap + "/", 0) == 0 || rest == "snap/" + snap) return true;
  // The home interface leaves out every hidden name, at any depth.
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    if (!part.empty() && part[0] == '.') return false;
    i = j + 1;
  }
  return true;
}

bool isRoot() { return geteuid() == 0; }

const bool listenerReusesAddress = true;

bool openApp(const std::string& url, int width, int height, bool fallback) {
  static std::atomic<bool> told{false};
  std::string browser = edgePath();
  if (browser.empty()) tellOnce(told, noWindowBrowser);
  if (!browser.empty()) {
    std::vector<std::string> args = {"--app=" + url,
                                     "--user-data-dir=" + profileDir(browser) + "/window",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-features=Translate",
                                     "--autoplay-policy=no-user-gesture-required",
                                     "--window-size=" + std::to_string(width) + "," +
                                         std::to_string(height),
                                     // Docks then show the program's own icon and name
                                     // (its desktop entry's StartupWMClass), not the browser's.
                                     "--class=" + app.Title,
                                     // About a minute after a window is minimized, its
                                     // timers, the pings to "/alive" among them, would run
                                     // once a minute; this switch alone keeps them (those for
                                     // renderer and occluded-window backgrounding do not).
                                     "--disable-background-timer-throttling"};
    if (isRoot()) args.push_back("--no-sandbox");
    // While the browser runs, the host is alive whatever its pages manage to send.
    setWindowProcesses(+1);
    if (startDetached(browser, args, [] { setWindowProcesses(-1); })) return true;
    setWindowProcesses(-1);
  }
  if (fallback) openBrowser(url);
  return false;
}

void openBrowser(const std::string& url) { openWithDesktop(url); }

void openFile(const std::string& path) { openWithDesktop(path); }

void selectInFolder(const std::string& path) {
  startThread([path] {
    // The file manager's D-Bus call selects the file; without one, the folder opens.
    std::string dbus = onPath("dbus-send");
    if (!dbus.empty() &&
        runQuick(dbus, {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                        "--type=method_call", "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1.ShowItems",
                        "array:string:" + fileURI(path), "string:"}))
      return;
    openFile(folderOf(path));
  });
}

#ifdef __linux__
// Every process below `root` as /proc shows it, those that left its group included.
static std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = std::atoi(e->d_name);
      if (p <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto close = stat.rfind(')');
      if (close == std::string::npos || close + 4 > stat.size()) continue;
      children.emplace(std::atoi(stat.c_str() + close + 4), p);  // ") S ppid"
    }
    closedir(d);
  }
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    auto [a, b] = children.equal_range(todo.back());
    todo.pop_back();
    for (auto it = a; it != b; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}
#endif

// Ends `pid`, which leads a process group, with every process it started, and reaps it.
// The group holds the browser and its children; a process that made a session of its own
// is found by its parents while the browser still runs, stopped so that it can start nothing
// more, and killed with the rest.
static void endTree(pid_t pid, bool exited) {
#ifdef __linux__
  if (!exited) {
    kill(-pid, SIGSTOP);
    std::set<pid_t> tree;
    for (bool grew = true; grew;) {
      grew = false;
      for (pid_t p : descendants(pid))
        if (tree.insert(p).second) {
          kill(p, SIGSTOP);
          grew = true;
        }
    }
    for (pid_t p : tree) kill(p, SIGKILL);
  }
#else
  (void)exited;
#endif
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Whether `pid` has exited; WNOWAIT leaves it unreaped, so that its group id cannot be
// reused before the kill of its group.
static bool hasExited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

bool runWait(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds limit) {
  pid_t pid = spawn(program, args, true, true);
  if (pid < 0) return false;
  auto end = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  for (;;) {
    if (hasExited(pid)) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  endTree(pid, exited);
  return exited;
}

namespace {
// Milliseconds left until `deadline` for poll, at least 0.
int msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return int(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}
}  // namespace

bool PipedProgram::start(const std::string& program, const std::vector<std::string>& args) {
  end();
  // Sockets rather than pipes: a send to a program that is gone fails without SIGPIPE.
  int toChild[2], fromChild[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) return false;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  // The child's ends above 4, so that placing one on 3 cannot overwrite the other.
  int channel[2] = {fcntl(toChild[1], F_DUPFD_CLOEXEC, 10), fcntl(fromChild[1], F_DUPFD_CLOEXEC, 10)};
  close(toChild[1]);
  close(fromChild[1]);
  pid_t pid = channel[0] < 0 || channel[1] < 0 ? -1 : spawn(program, args, true, true, channel);
  for (int fd : channel)
    if (fd >= 0) close(fd);
  if (pid < 0) {
    close(toChild[0]);
    close(fromChild[0]);
    return false;
  }
  process_ = pid;
  out_ = toChild[0];
  in_ = fromChild[0];
  return true;
}

bool PipedProgram::send(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  if (out_ < 0) return false;
  while (!bytes.empty()) {
    pollfd p{int(out_), POLLOUT, 0};
    int n = poll(&p, 1, msUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t w = ::send(int(out_), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(std::size_t(w));
  }
  return true;
}

PipedProgram::Got PipedProgram::receive(std::string& into, std::chrono::steady_clock::time_point deadline) {
  if (in_ < 0) return Got::closed;
  for (;;) {
    pollfd p{int(in_), POLLIN, 0};
    int n = poll(&p, 1, msUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Got::closed;
    if (n == 0) return Got::late;
    char buf[65536];
    ssize_t r = read(int(in_), buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return Got::closed;
    into.append(buf, std::size_t(r));
    return Got::data;
  }
}

bool PipedProgram::running() const { return process_ > 0 && !hasExited(pid_t(process_)); }

void PipedProgram::end() {
  if (out_ >= 0) close(int(out_));
  if (in_ >= 0) close(int(in_));
  out_ = in_ = -1;
  if (process_ > 0) endTree(pid_t(process_), false);
  process_ = -1;
}

namespace {
Fault faultOf(int err) {
  switch (err) {
    case ENOSPC: case EDQUOT: case EFBIG: return Fault::diskFull;
    case EROFS: return Fault::readOnly;
    case EACCES: case EPERM: return Fault::denied;
    case ENOENT: case ENOTDIR: return Fault::missing;
    default: return Fault::other;
  }
}

FileError failure(const char* op, const std::string& path, int err) {
  return FileError{std::string(op) + " " + path + ": " + std::system_category().message(err), faultOf(err), path};
}

// Names both paths; the target's folder is the one a message about it speaks of.
FileError renameFailure(const std::string& from, const std::string& to, int err) {
  FileError e = failure("rename", from + " " + to, err);
  e.path = to;
  return e;
}

mode_t modeOf(Access a, bool folder) {
  if (a == Access::owner) return folder ? 0700 : 0600;
  return folder ? 0755 : 0644;
}

}  // namespace

PathState pathState(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return PathState::present;
  return errno == ENOENT ? PathState::missing : PathState::unknown;
}

Status makeFolders(const std::string& dir, Access access) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? std::nullopt : std::optional(failure("mkdir", dir, ENOTDIR));
  std::string parent = folderOf(dir);
  if (parent != "/" && parent != "." && parent != dir)
    if (auto e = makeFolders(parent, access)) return e;
  if (mkdir(dir.c_str(), modeOf(access, true)) != 0) {
    int err = errno;
    // Another request may have made it in the meantime.
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return failure("mkdir", dir, err);
  }
  // The new entry is only durable once the folder that holds it is.
  syncFolder(parent);
  return std::nullopt;
}

namespace {

// Opens `path` for writing, as a new file only when `fresh` (a name already there is
// `taken`); -1 with `err` set when it cannot.
int openOut(const std::string& path, bool fresh, bool* taken, Access access, int& err) {
  if (taken) *taken = false;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_EXCL : O_TRUNC);
  int fd = open(path.c_str(), flags, modeOf(access, false));
  if (fd < 0) {
    err = errno;
    if (taken && fresh && err == EEXIST) *taken = true;
    return -1;
  }
  // The mode given to open is narrowed by the umask; the owner's files must be 600 whatever it is.
  if (access == Access::owner) fchmod(fd, 0600);
  return fd;
}

// Writes all of `bytes`; 0, or the error that stopped it.
int writeAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += std::size_t(n);
  }
  return 0;
}

// Flushes `fd` to the disk and closes it, whatever fails.
Status flushClose(int fd, const std::string& path) {
  if (fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failure("sync", path, err);
  }
  if (::close(fd) != 0) return failure("close", path, errno);
  return std::nullopt;
}

}  // namespace

Status writeFlushed(const std::string& path, std::string_view bytes, bool fresh,
                                      bool* taken, Access access) {
  int err = 0;
  int fd = openOut(path, fresh, taken, access, err);
  if (fd < 0) return failure("open", path, err);
  if (int e = writeAll(fd, bytes)) {
    ::close(fd);
    return failure("write", path, e);
  }
  return flushClose(fd, path);
}

FileOut::~FileOut() { close(); }

Status FileOut::create(const std::string& path, bool* taken, Access access) {
  close();
  int err = 0;
  int fd = openOut(path, true, taken, access, err);
  if (fd < 0) return failure("open", path, err);
  handle_ = fd;
  path_ = path;
  size_ = 0;
  return std::nullopt;
}

Status FileOut::append(std::string_view bytes) {
  if (handle_ == -1) return failure("write", path_, EBADF);
  int fd = static_cast<int>(handle_);
  if (int e = writeAll(fd, bytes)) return failure("write", path_, e);
#if defined(__linux__)
  // The disk starts on these bytes while more arrive, so the flush at the end has little
  // left to wait for. Only a head start: the flush still decides.
  sync_file_range(fd, off64_t(size_), off64_t(bytes.size()), SYNC_FILE_RANGE_WRITE);
#endif
  size_ += bytes.size();
  return std::nullopt;
}

Status FileOut::finish() {
  if (handle_ == -1) return failure("sync", path_, EBADF);
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  return flushClose(fd, path_);
}

void FileOut::close() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

HeldFile::HeldFile(const std::string& path) {
  // Never waits on a pipe planted in its place, never follows a link.
  handle_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

void HeldFile::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

HeldFile::~HeldFile() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(handle_);
  try {
    startThread([fd] { ::close(fd); });
  } catch (...) {
    ::close(fd);
  }
}

Status renameOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return renameFailure(from, to, errno);
  return std::nullopt;
}

Status renameNew(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  int err = 0;
#if defined(__linux__)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  err = errno;
#elif defined(__APPLE__)
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return std::nullopt;
  err = errno;
#else
  err = EINVAL;
#endif
  // A file system without the exclusive rename: a hard link cannot replace anything either.
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return std::nullopt;
    }
    err = errno;
  }
  if (err == EEXIST || err == ENOTEMPTY) *taken = true;
  return renameFailure(from, to, err);
}

bool ownFolder(const std::string& dir, bool othersMayWrite) {
  // A link of this user's own may lead to a folder of theirs (a configuration folder kept
  // elsewhere); one that another user made, in a folder open to all, may not.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
  if (S_ISLNK(st.st_mode) && stat(dir.c_str(), &st) != 0) return false;
  // Nobody else may add or swap names in it either.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (othersMayWrite || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

bool ownFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid() &&
         ((S_ISREG(st.st_mode) && st.st_nlink == 1) || S_ISDIR(st.st_mode));
}

void syncFolder(const std::string& dir) {
  // Best effort: some file systems refuse fsync on a folder, and the rename has happened.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// ---- Mail with an attachment ----

namespace {
// How long the mail program has to say that it cannot take the message. xdg-email waits on some
// mail programs (Thunderbird started afresh) until they close: one still running then has the
// message open.
constexpr auto mailAnswerLimit = std::chrono::seconds(8);
constexpr auto mailPoll = std::chrono::milliseconds(20);
}  // namespace

bool mailWith(const std::string& to, const std::string& subject, const std::string& body,
              const std::string& attach) {
  std::string program = onPath("xdg-email");
  if (program.empty()) return false;
  pid_t pid = spawn(program,
                    {"--utf8", "--subject", subject, "--body", body, "--attach", attach, "mailto:" + to},
                    false, true);
  if (pid < 0) return false;
  auto end = std::chrono::steady_clock::now() + mailAnswerLimit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(mailPoll);
  }
  try {
    startThread([pid] { waitpid(pid, nullptr, 0); });
  } catch (const std::system_error&) {
  }
  return true;
}

Status appendOwn(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return failure("open", path, errno);
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : 0;
  // A fifo, a device or another user's file put in its place is never written to.
  if (!err && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) err = EPERM;
  if (!err) err = writeAll(fd, bytes);
  close(fd);
  if (err) return failure("append", path, err);
  return std::nullopt;
}
