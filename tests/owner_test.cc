// Two OS users on one machine: a copy answers only its own user, and start-up hands over
// only to a copy of its own user. The other user is "nobody", reached through setpriv.
#include <unistd.h>

#include <gtest/gtest.h>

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
                       "; printf \"" + req + "\" >&3; timeout 5 cat <&3'");
}

// Asked of the kernel by the connection's own pair, or, where netlink is refused, read from
// the socket table: the same answer.
TEST(SecondUser, AnotherUsersConnectionsAreRefusedAndNeverSeeTheToken) {
  if (auto why = cannotSwitchUsers(); !why.empty()) GTEST_SKIP() << why;
  for (bool netlink : {true, false}) {
    SCOPED_TRACE(netlink ? "netlink" : "without netlink");
    HostProcess h;
    ASSERT_TRUE(h.start(netlink ? std::vector<std::string>{} : withoutNetlink()));
    for (const char* target : {"/", "/api/state", "/alive", "/kit?job=x"}) {
      SCOPED_TRACE(target);
      std::string got = getAsOther(h.port, target, h.token);
      EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
      EXPECT_NE(got.find("forbidden"), std::string::npos) << got;
      EXPECT_EQ(got.find(h.token), std::string::npos);
    }
    // Its own user is answered as before.
    auto mine = httpCall(h.port, "GET", "/", h.host());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->status, 200);
    EXPECT_NE(mine->body.find(h.token), std::string::npos);
  }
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
