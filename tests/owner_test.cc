// Two OS users on one machine: a copy answers only its own user, and start-up hands over
// only to a copy of its own user. The other user is "nobody", reached through setpriv.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <filesystem>
#include <thread>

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

}  // namespace
