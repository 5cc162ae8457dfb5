// Two OS users on one machine: a copy answers only its own user, and start-up hands over
// only to a copy of its own user. The other user is "nobody", reached through setpriv.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <thread>

#include "owner.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* otherUid = "65534";
const std::vector<std::string> asOther = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "--"};

// Why this machine cannot run a second user here, or empty when it can.
std::string cannotSwitchUsers() {
  if (geteuid() != 0) return "switching users needs root, and this run is uid " + std::to_string(geteuid());
  if (!fs::exists("/usr/bin/setpriv")) return "setpriv is not installed";
  if (std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- test -x " LEDGROVE_BIN) != 0)
    return "user 65534 cannot run " LEDGROVE_BIN;
  return "";
}

// One GET as the other user, through bash's own TCP redirection: the raw answer.
std::string getAsOther(int port, const std::string& target, const std::string& token = "") {
  std::string req = "GET " + target + " HTTP/1.1\\r\\nHost: 127.0.0.1:" + std::to_string(port) +
                    (token.empty() ? "" : "\\r\\nX-Token: " + token) + "\\r\\nConnection: close\\r\\n\\r\\n";
  return commandOutput("/usr/bin/setpriv --reuid=" + std::string(otherUid) + " --regid=" + otherUid +
                       " --clear-groups -- /bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                       "; printf \"" + req + "\" >&3; timeout 5 cat <&3 2>/dev/null'");
}

// Asked of the kernel by the connection's own pair, or, where netlink is refused, read from
// the socket table: the same answer. The connection is closed before anything is read from
// it, so the other user gets no answer at all.
TEST(SecondUser, AnotherUsersConnectionsAreClosedUnansweredAndNeverSeeTheToken) {
  if (auto why = cannotSwitchUsers(); !why.empty()) GTEST_SKIP() << why;
  for (bool netlink : {true, false}) {
    SCOPED_TRACE(netlink ? "netlink" : "without netlink");
    HostProcess h;
    ASSERT_TRUE(h.start(netlink ? std::vector<std::string>{} : withoutNetlink()));
    for (const char* target : {"/", "/api/state", "/alive", "/kit?job=x"}) {
      SCOPED_TRACE(target);
      std::string got = getAsOther(h.port, target, h.token);
      EXPECT_EQ(got, "");
      EXPECT_EQ(got.find(h.token), std::string::npos);
    }
    // Its own user is answered as before.
    auto mine = httpCall(h.port, "GET", "/", h.host());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->status, 200);
    EXPECT_NE(mine->body.find(h.token), std::string::npos);
  }
}

// The descriptors the host holds now.
std::size_t openDescriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// The other user holding `count` idle connections to `port`: a shell that opens them all,
// says "held" and keeps them until it is ended.
struct Flood {
  pid_t pid = -1;
  FILE* out = nullptr;
  Flood(int port, int count) {
    int pipeOut[2];
    if (pipe(pipeOut) != 0) return;
    std::string script = "ulimit -n " + std::to_string(count + 64) + "; for i in $(seq " + std::to_string(count) +
                         "); do exec {fd}<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                         " || exit 1; done; echo held; exec sleep 120";
    pid = fork();
    if (pid == 0) {
      dup2(pipeOut[1], 1);
      close(pipeOut[0]);
      close(pipeOut[1]);
      execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/bash",
            "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeOut[1]);
    out = fdopen(pipeOut[0], "r");
  }
  // Whether every connection is open.
  bool held() {
    char line[64] = {};
    return out && std::fgets(line, sizeof line, out) && std::string(line) == "held\n";
  }
  ~Flood() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
};

// Under the usual limit of 1,024 open files, another user's 2,000 idle connections take no
// descriptor of the host's for longer than a moment, and its own user is answered all along.
TEST(SecondUser, AnotherUsersFloodOfConnectionsHoldsNothingAndTheOwnerIsAnswered) {
  if (auto why = cannotSwitchUsers(); !why.empty()) GTEST_SKIP() << why;
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < 2100) GTEST_SKIP() << "the other user cannot hold 2,000 connections under a limit of " << mine.rlim_max;
  HostProcess h;
  // Started with a soft limit below its hard one: the host takes the hard one.
  h.runAs = {"/usr/bin/prlimit", "--nofile=256:1024", "--"};
  ASSERT_TRUE(h.start());
  std::string limits = readFile("/proc/" + std::to_string(h.pid) + "/limits");
  EXPECT_NE(limits.find("Max open files            1024                 1024"), std::string::npos) << limits;

  Flood flood(h.port, 2000);
  ASSERT_TRUE(flood.held()) << "the other user could not open its connections";
  // Connections are accepted in the order they came, so once this request is answered every
  // one of the other user's has been accepted, and closed.
  std::vector<double> waits;
  for (int i = 0; i < 20; ++i) {
    auto began = std::chrono::steady_clock::now();
    auto r = i % 2 ? h.api("GET", "/api/ping") : httpCall(h.port, "GET", "/alive", h.host());
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    ASSERT_TRUE(r) << "the host did not answer its own user";
    EXPECT_EQ(r->status, i % 2 ? 200 : 204);
  }
  EXPECT_LT(openDescriptors(h.pid), 64u) << "the host holds the other user's connections";
  // For the record, not a check: the machine may be busy.
  std::printf("owner's answers during the flood: slowest %.1f ms of 20\n", *std::max_element(waits.begin(), waits.end()));
}

TEST(SecondUser, AStartNeverHandsOverToAnotherUsersCopy) {
  if (auto why = cannotSwitchUsers(); !why.empty()) GTEST_SKIP() << why;
  // The other user's copy of the same build holds the fixed port.
  HostProcess theirs;
  theirs.runAs = asOther;
  commandOutput("chown -R " + std::string(otherUid) + ":" + otherUid + " '" + theirs.home.path.string() + "'");
  theirs.launch();
  std::string answer;
  for (int i = 0; i < 200 && answer.rfind("HTTP/1.1 204", 0) != 0; ++i) {
    std::this_thread::sleep_for(50ms);
    answer = getAsOther(47936, "/alive");
  }
  ASSERT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << "the other user's copy does not serve: " << answer;

  HostProcess mine;
  ASSERT_TRUE(mine.start());
  EXPECT_NE(mine.port, 47936);
  auto calls = mine.calls("chromium");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "--app=http://127.0.0.1:" + std::to_string(mine.port) + "/");
  // Their copy got no window and no request to quit: it still runs.
  EXPECT_EQ(theirs.calls("chromium").size(), 1u);
  EXPECT_FALSE(theirs.wait(500ms));
}

// Another user's IPv6 listener on the fixed port that serves, to every connection, the very
// page of this build (same program, same version, a token) and keeps the connection open as
// the host does. Its request lines go to `log`.
struct Impostor {
  TempDir dir;
  pid_t pid = -1;
  Impostor(const std::string& address, const std::string& page) {
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(dir.path / "page") << page;
    std::ofstream(dir.path / "serve.py") << R"(import socket, sys
page = open(sys.argv[2], 'rb').read()
s = socket.socket(socket.AF_INET6)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind((sys.argv[1], 47936))
s.listen(16)
print('ready', flush=True)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    req = c.recv(65536)
    print(req.split(b'\r\n')[0].decode(), flush=True)
    c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n' % len(page) + page)
)";
    std::string out = commandOutput("cd / && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- "
                                    "/usr/bin/python3 '" + (dir.path / "serve.py").string() + "' '" + address +
                                    "' '" + (dir.path / "page").string() + "' > '" + log().string() +
                                    "' 2>&1 & echo $!");
    pid = std::atoi(out.c_str());
  }
  ~Impostor() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Not our child to wait for: gone, or a zombie, once its sockets are closed.
    for (int i = 0; i < 400; ++i) {
      std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  fs::path log() const { return dir.path / "log"; }
  bool ready() {
    for (int i = 0; i < 200; ++i) {
      if (readFile(log()).rfind("ready\n", 0) == 0) return true;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the other user's listener did not start: " << readFile(log());
    return false;
  }
};

// The page a real copy of this build serves, taken from one started and ended for it.
std::string realPage() {
  HostProcess h;
  if (!h.start()) return "";
  auto r = httpCall(h.port, "GET", "/", h.host());
  return r ? r->body : "";
}

// The probe would believe such a page: only the owner of the listener and of the probe's own
// connection keep the host off it. Its own window opens on a port of its own.
TEST(SecondUser, AStartNeverHandsOverToAnotherUsersIpv6Listener) {
  if (auto why = cannotSwitchUsers(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  std::string page = realPage();
  ASSERT_NE(page.find("var TOKEN"), std::string::npos);
  for (const char* address : {"::", "::ffff:127.0.0.1"}) {
    for (bool netlink : {true, false}) {
      SCOPED_TRACE(std::string(address) + (netlink ? "" : ", without netlink"));
      Impostor theirs(address, page);
      ASSERT_TRUE(theirs.ready()) << readFile(theirs.log());
      HostProcess mine;
      ASSERT_TRUE(mine.start(netlink ? std::vector<std::string>{} : withoutNetlink()));
      EXPECT_NE(mine.port, 47936);
      auto calls = mine.calls("chromium");
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0][0], "--app=http://127.0.0.1:" + std::to_string(mine.port) + "/");
      auto r = mine.api("GET", "/api/ping");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      // Never asked anything: no probe reached it, and no request to quit.
      EXPECT_EQ(readFile(theirs.log()), "ready\n");
    }
  }
}

// The server's end of a connection as the kernel tells it, for listeners of both families.
TEST(SecondUser, TheServerEndOfAConnectionTellsItsUserInEitherFamily) {
  if (auto why = cannotSwitchUsers(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  auto ends = [](int fd, sockaddr_in& local, sockaddr_in& server) {
    socklen_t n = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n);
    n = sizeof server;
    getpeername(fd, reinterpret_cast<sockaddr*>(&server), &n);
  };
  auto connectTo = [](int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  };
  auto ownerOf = [&](int fd) {
    sockaddr_in local{}, server{};
    ends(fd, local, server);
    return serverOwner(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port), ntohl(server.sin_addr.s_addr),
                       ntohs(server.sin_port));
  };
  // Another user's dual-stack listener, accepting.
  {
    Impostor theirs("::", "x");
    ASSERT_TRUE(theirs.ready());
    EXPECT_EQ(portOwner(47936), PortOwner::other);
    int fd = connectTo(47936);
    EXPECT_EQ(ownerOf(fd), PortOwner::other);
    close(fd);
  }
  // This user's own, IPv4 and dual-stack IPv6.
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    int l = socket(family, SOCK_STREAM, 0);
    int off = 0, on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) setsockopt(l, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(47936);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(47936);
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(family == AF_INET ? bind(l, reinterpret_cast<sockaddr*>(&a4), sizeof a4)
                                : bind(l, reinterpret_cast<sockaddr*>(&a6), sizeof a6),
              0);
    ASSERT_EQ(listen(l, 4), 0);
    EXPECT_EQ(portOwner(47936), PortOwner::ours);
    int fd = connectTo(47936);
    int accepted = accept(l, nullptr, nullptr);
    EXPECT_EQ(ownerOf(fd), PortOwner::ours);
    close(accepted);
    close(fd);
    close(l);
  }
  EXPECT_EQ(portOwner(47936), PortOwner::unknown);
}

}  // namespace

namespace {

// Whether every file under `dir` is its user's alone (600) and every folder too (700).
std::string readableByOthers(const fs::path& dir) {
  std::string out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) out += e.path().string() + " ";
  }
  return out;
}

}  // namespace

// With no home folder, no XDG folders and no passwd entry, every folder falls back to the
// shared temporary folder, where another user may have made the program's folders first and
// planted links in them.
TEST(SecondUser, TheSharedFallbackFoldersAreNeverShared) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root, and this run is uid " << geteuid();
  TempDir scratch;
  // This user without a passwd entry, in this test's own mount namespace.
  std::string passwd = readFile("/etc/passwd"), kept;
  for (auto& line : splitLines(passwd))
    if (line.rfind("root:", 0) != 0) kept += line + "\n";
  if (auto why = bindFile("/etc/passwd", kept, scratch.path / "passwd"); !why.empty()) GTEST_SKIP() << why;
  if (auto why = bindFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n", scratch.path / "nsswitch");
      !why.empty())
    GTEST_SKIP() << why;

  const std::string secret = "{\"biz\":\"the owner's business\"}";
  for (bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "the other user's folders and links planted first" : "nothing planted");
    TempDir shared;  // as the system's temporary folder: anyone may add names
    fs::permissions(shared.path, fs::perms::all | fs::perms::sticky_bit);
    HostProcess h;
    fs::path precious = h.home.path / "precious.txt";
    std::ofstream(precious) << "precious";
    fs::path theirs = shared.path / "Tarvelin", cwd = shared.path / "theirs";
    if (planted) {
      auto give = [](const fs::path& p) { lchown(p.c_str(), 65534, 65534); };
      for (auto& d : {theirs, cwd, cwd / "Documents", cwd / "Documents" / "Ledgrove"}) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms::all);
        give(d);
      }
      for (auto& link : {theirs / "host.lock", theirs / "data.json", cwd / "Documents" / "Ledgrove" / "Ledgrove.mismach",
                         cwd / "Documents" / "Ledgrove" / "Ledgrove.pdf.part.pdf"}) {
        fs::create_symlink(precious, link);
        give(link);
      }
    } else {
      fs::create_directories(cwd);
    }
    h.runAs = {"/bin/sh", "-c", "cd '" + cwd.string() + "' && exec \"$0\""};
    ASSERT_TRUE(h.start({"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=",
                         "TMPDIR=" + shared.path.string()}));

    // The browser's profile is in a folder of this user's alone.
    auto calls = h.calls("chromium");
    ASSERT_EQ(calls.size(), 1u);
    const std::string profileArg = "--user-data-dir=";
    ASSERT_EQ(calls[0][1].rfind(profileArg, 0), 0u);
    fs::path profiles = fs::path(calls[0][1].substr(profileArg.size())).parent_path();
    struct stat st;
    ASSERT_EQ(lstat(profiles.c_str(), &st), 0) << profiles;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u) << profiles;

    auto data = h.api("POST", "/api/data", secret);
    auto backup = h.api("POST", "/api/backupfile", "{\"name\":\"\",\"data\":" + secret + "}");
    auto pdf = h.api("POST", "/api/pdf", "{\"name\":\"\",\"data\":{},\"parts\":[]}");
    ASSERT_TRUE(data && backup && pdf);
    // No folder of the user's own for saved files: refused, and said why.
    const std::string noFolder = "{\"error\":\"לא נמצאה תיקיית מסמכים של המשתמש";
    for (auto* r : {&backup, &pdf}) {
      EXPECT_EQ((*r)->status, 400);
      EXPECT_EQ((*r)->body.rfind(noFolder, 0), 0u) << (*r)->body;
    }
    EXPECT_EQ(readFile(precious), "precious");
    if (planted) {
      // Nothing written into the other user's folders, nothing through their links.
      EXPECT_EQ(data->status, 400) << data->body;
      for (auto& e : fs::recursive_directory_iterator(shared.path)) {
        if (e.path().string().rfind(profiles.string(), 0) == 0) continue;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(e.path())) || fs::is_symlink(fs::symlink_status(e.path())))
            << "written: " << e.path();
      }
    } else {
      // The folder is made this user's alone, and so is everything in it.
      EXPECT_EQ(data->status, 200) << data->body;
      EXPECT_EQ(readFile(theirs / "data.json"), secret);
      EXPECT_EQ(readableByOthers(theirs), "");
      EXPECT_EQ(lstat(theirs.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // The lock notes its copy and address.
      EXPECT_NE(readFile(theirs / "host.lock").find(" " + h.host() + "\n"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(cwd) || planted) << "a saved file in the working folder";
  }
}
