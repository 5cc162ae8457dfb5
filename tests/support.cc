// Test support: private network, raw HTTP client, host processes with private folders.
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifndef LEDGROVE_BIN
#define LEDGROVE_BIN "build/ledgrove"
#endif

namespace fs = std::filesystem;

namespace {
bool writeText(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}
}  // namespace

bool enterPrivateNetwork() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  if (uid != 0) {
    writeText("/proc/self/setgroups", "deny");
    writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

namespace {
// Moves this process into a mount namespace of its own on first use; why it could not, or empty.
const std::string& ownMountNamespace() {
  static std::string why = [] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Nothing mounted from here on may reach the machine's own mount table.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making / private: ") + std::strerror(errno);
    return std::string();
  }();
  return why;
}
}  // namespace

std::string bindFile(const fs::path& file, const std::string& content, const fs::path& scratch) {
  if (auto& why = ownMountNamespace(); !why.empty()) return why;
  std::ofstream(scratch, std::ios::binary) << content;
  if (mount(scratch.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "mount --bind " + file.string() + ": " + std::strerror(errno);
  return "";
}

std::string mountSmallDisk(const fs::path& dir, const std::string& size) {
  if (auto& why = ownMountNamespace(); !why.empty()) return why;
  fs::create_directories(dir);
  std::string options = "size=" + size + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("mount -t tmpfs: ") + std::strerror(errno);
  return "";
}

bool remountDisk(const fs::path& dir, bool readOnly) {
  unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  return mount("tmpfs", dir.c_str(), "tmpfs", flags, nullptr) == 0;
}

void unmountDisk(const fs::path& dir) { umount2(dir.c_str(), MNT_DETACH); }

std::vector<std::string> failingFlushes(const fs::path& list) {
  return {"LD_PRELOAD=" FAILFLUSH_LIB, "FAILFLUSH_LIST=" + list.string()};
}

std::vector<std::string> fakeTime(const std::string& when) {
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  if (!fs::exists(lib)) return {};
  return {std::string("LD_PRELOAD=") + lib, "FAKETIME=" + when, "FAKETIME_DONT_RESET=1"};
}

std::vector<std::string> withoutNetlink() { return {"LD_PRELOAD=" FAILFLUSH_LIB, "FAILFLUSH_NO_NETLINK=1"}; }

std::optional<Reply> httpCall(int port, const std::string& method, const std::string& target,
                              const std::string& host, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::chrono::milliseconds limit) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return std::nullopt;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) req += "Host: " + host + "\r\n";
  for (auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  req += body;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t sent = 0; sent < req.size();) {
    ssize_t n = send(s, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before taking it all
    sent += std::size_t(n);
  }
  std::string in;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, std::size_t(n));
  }
  close(s);
  auto end = in.find("\r\n\r\n");
  if (in.size() < 12 || end == std::string::npos) return std::nullopt;
  Reply r;
  r.status = std::atoi(in.c_str() + 9);
  std::istringstream lines(in.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string k = line.substr(0, c);
    for (auto& ch : k) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.headers[k] = v;
  }
  r.body = in.substr(end + 4);
  // The length told to HEAD is the one GET would get; no body follows it.
  if (auto it = r.headers.find("content-length"); it != r.headers.end() && method != "HEAD")
    if (r.body.size() != std::stoull(it->second)) return std::nullopt;
  return r;
}

TempDir::TempDir() {
  std::random_device rd;
  path = fs::temp_directory_path() / ("ledgrove-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void writeScript(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string commandOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string recorder(const fs::path& log) {
  // One write per invocation: two invocations at once (two saves each opening the folder)
  // would otherwise interleave their lines into one record.
  return "#!/bin/sh\nrecord=''\nfor a in \"$@\"; do record=\"$record$a\n\"; done\nprintf '%s--\\n' \"$record\" >> '" +
         log.string() + "'\n";
}

HostProcess::HostProcess() {
  bin = home.path / "bin";
  fs::create_directories(bin);
  for (auto stub : {"chromium", "xdg-open"}) writeScript(bin / stub, recorder(home.path / (std::string(stub) + ".log")));
}

HostProcess::~HostProcess() {
  kill();
  // The host's print browser, whose profile lies in its folders, ends on its own a moment
  // after the host: the folders go once nothing runs from them.
  auto uses = [this] {
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
      std::string cmd = readFile(e.path() / "cmdline");
      if (cmd.find(home.path.string()) != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 400 && uses(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

void HostProcess::launch(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {
      "HOME=" + home.path.string(),
      "XDG_CONFIG_HOME=" + (home.path / "config").string(),
      "XDG_CACHE_HOME=" + (home.path / "cache").string(),
      "XDG_DATA_HOME=" + (home.path / "data").string(),
      "XDG_RUNTIME_DIR=" + home.path.string(),
      "PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin",
      "TZ=" + std::string(getenv("TZ") ? getenv("TZ") : "UTC"),
  };
  for (auto& e : extra) {  // an entry given here replaces the default of the same name
    auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  // Sanitizer builds: their reports reach the folder the run collects them from. A library
  // loaded ahead of ASan's runtime is one of ours (failingFlushes), which it need not refuse.
  bool preloads = std::any_of(env.begin(), env.end(), [](auto& e) { return e.starts_with("LD_PRELOAD="); });
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(name))
      env.push_back(std::string(name) + "=" + v +
                    (preloads && std::string(name) == "ASAN_OPTIONS" ? ":verify_asan_link_order=0" : ""));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn: nothing runs in the child between the fork and the exec, so no lock that
  // another thread of this process held can be taken there.
  std::string errLog = (home.path / "stderr.log").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  for (auto& a : runAs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(const_cast<char*>(LEDGROVE_BIN));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&fa);
  pid = child;
}

bool HostProcess::start(const std::vector<std::string>& env) {
  launch(env);
  // Long enough for a loaded machine: it only bounds how long a host that never starts takes to fail.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& call : calls("chromium")) {
      for (auto& a : call) {
        const std::string app = "--app=http://127.0.0.1:";
        if (a.rfind(app, 0) == 0) port = std::atoi(a.c_str() + app.size());
      }
    }
    if (port) {
      auto r = httpCall(port, "GET", "/", host());
      const std::string key = "var TOKEN = \"";
      if (r && r->status == 200) {
        auto at = r->body.find(key);
        if (at != std::string::npos) {
          token = r->body.substr(at + key.size(), 48);
          return true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void HostProcess::kill() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

std::optional<int> HostProcess::wait(std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::optional<Reply> HostProcess::api(const std::string& method, const std::string& path,
                                      const std::string& body) {
  return httpCall(port, method, path, host(), body, {{"X-Token", token}}, std::chrono::seconds(150));
}

std::vector<std::vector<std::string>> HostProcess::calls(const std::string& stub) const {
  std::vector<std::vector<std::string>> out;
  // A record being appended may be read in part: only whole lines count, and only records ended by "--".
  std::string text = readFile(home.path / (stub + ".log"));
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream in(text);
  std::vector<std::string> cur;
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(line);
    }
  }
  return out;
}

PrivateHome::PrivateHome() {
  const std::pair<const char*, fs::path> vars[] = {{"HOME", dir.path},
                                                   {"XDG_CONFIG_HOME", dir.path / "config"},
                                                   {"XDG_CACHE_HOME", dir.path / "cache"}};
  for (auto& [name, value] : vars) {
    const char* old = getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
}

PrivateHome::~PrivateHome() {
  for (auto& [name, old] : saved) {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
}
