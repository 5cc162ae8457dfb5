// A real program window: Debian's Chromium started by the host on a virtual display (Xvfb)
// with a window manager (openbox), minimized for longer than the liveness watch's limit.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What this test needs that the machine may lack.
std::string missingTool() {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/chromium", "/usr/bin/ss"})
    if (!fs::exists(tool)) return std::string(tool) + " is not installed";
  return "";
}

// The browser's processes that the host started for a test's HOME: found by that folder in
// their command lines (the profile and crash folders lie in it), ended by their ids.
void endBrowsersOf(const fs::path& home) {
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readFile(e.path() / "cmdline");
    if (cmd.find(home.string()) != std::string::npos) kill(std::stoi(name), SIGKILL);
  }
}

// A started helper program, killed with the object.
struct Started {
  pid_t pid = -1;
  ~Started() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    for (auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The bytes each open connection to the host has brought it so far, as the kernel counts
// them: any request changes it.
std::string requestsSoFar() {
  std::string out = commandOutput("/usr/bin/ss -tinH state established '( sport = :47936 )'");
  std::string counts;
  static const std::regex peer(R"(127\.0\.0\.1:47936\s+127\.0\.0\.1:(\d+))"), got(R"(bytes_received:(\d+))");
  for (auto& re : {peer, got})
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) counts += (*it)[1].str() + " ";
  return counts;
}

}  // namespace

// About a minute after a window is minimized, Chromium would run its timers once a minute, and
// the host's watch would end the host under it. Its pings keep their pace, the host stays, and
// once the window is back, the work is saved.
TEST(Window, AMinimizedWindowKeepsItsHost) {
  if (auto why = missingTool(); !why.empty()) GTEST_SKIP() << why;
  TempDir x;
  // The display's number is the server's choice, written once it accepts connections.
  Started xvfb, wm;
  fs::path displayFile = x.path / "display";
  {
    std::string cmd = "exec /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>'" +
                      displayFile.string() + "' 2>/dev/null";
    xvfb.pid = startProgram({"/bin/sh", "-c", cmd});
  }
  std::string display;
  for (int i = 0; i < 400 && display.empty(); ++i) {
    std::this_thread::sleep_for(25ms);
    std::string got = readFile(displayFile);
    if (got.find('\n') != std::string::npos) display = ":" + got.substr(0, got.find('\n'));
  }
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  const std::string displayEnv = "DISPLAY=" + display;
  wm.pid = startProgram({"/bin/sh", "-c", "exec /usr/bin/openbox >/dev/null 2>&1"}, {displayEnv});
  // A window mapped before the window manager runs is not its to minimize: the browser starts
  // once the manager has put its mark on the root window.
  auto xprop = [&](const std::string& args) { return commandOutput(displayEnv + " /usr/bin/xprop " + args + " 2>&1"); };
  for (auto end = std::chrono::steady_clock::now() + 60s;
       xprop("-root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the window manager did not start";
    std::this_thread::sleep_for(50ms);
  }

  HostProcess h;
  fs::remove(h.bin / "chromium");  // the real browser, found on the system's PATH
  h.launch({displayEnv});
  struct EndBrowsers {
    fs::path home;
    ~EndBrowsers() { endBrowsersOf(home); }
  } endBrowsers{h.home.path};
  auto xdotool = [&](const std::string& args) {
    return commandOutput(displayEnv + " timeout 60 /usr/bin/xdotool " + args + " 2>&1");
  };
  // The browser's visible top-level window of that class (it has hidden ones besides). A search
  // walks every window, and one the browser drops during the walk makes xdotool print an X error
  // in place of the ids: only lines that are ids count, and an answer without one is asked again.
  auto visibleWindow = [&](std::chrono::seconds patience) {
    auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
      std::istringstream shown(xdotool("search --onlyvisible --class Ledgrove"));
      std::string found;
      for (std::string line; std::getline(shown, line);)
        if (found.empty() && !line.empty() && line.find_first_not_of("0123456789") == std::string::npos) found = line;
      if (!found.empty() || std::chrono::steady_clock::now() > end) return found;
      std::this_thread::sleep_for(100ms);
    }
  };
  std::string window = visibleWindow(120s);
  ASSERT_FALSE(window.empty()) << "no program window appeared: " << readFile(h.home.path / "stderr.log");
  // The page has loaded once it has asked for its data.
  const int port = 47936;
  std::smatch m;
  auto page = httpCall(port, "GET", "/", "127.0.0.1:47936");
  ASSERT_TRUE(page);
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("var TOKEN = \"([0-9a-f]{48})\"")));
  const std::string token = m[1];
  std::this_thread::sleep_for(5s);
  // The window shown once the page has loaded; the first one found may have been replaced since.
  window = visibleWindow(60s);
  ASSERT_FALSE(window.empty()) << "the program window went away";

  xdotool("windowminimize --sync " + window);
  // The manager marks the window hidden as it takes it off the screen, not always before.
  std::string state;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       (state = xprop("-id " + window + " _NET_WM_STATE")).find("_NET_WM_STATE_HIDDEN") == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << state;
    std::this_thread::sleep_for(50ms);
  }

  // Past the minute after which timers would slow, and past the watch's limit after that
  // (60 s + 4 x 15 s, more than twice the limit): in each 15 s its pings (every 5 s) still
  // reach the host.
  std::this_thread::sleep_for(60s);
  for (int slice = 0; slice < 4; ++slice) {
    std::string before = requestsSoFar();
    std::this_thread::sleep_for(15s);
    ASSERT_FALSE(h.wait(0ms)) << "the host ended under a minimized window";
    EXPECT_NE(requestsSoFar(), before) << "no request from the minimized window in 15 s, slice " << slice;
  }

  xdotool("windowactivate --sync " + window);
  auto saved = httpCall(port, "POST", "/api/data", "127.0.0.1:47936", "{\"docs\":[]}", {{"X-Token", token}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(readFile(h.configDir() / "data.json"), "{\"docs\":[]}");
}
