// Start-up with real processes: the port, the hand-over to a running copy, the fallbacks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// Something else holding 127.0.0.1:47936, answering every connection with `answer`.
// An empty answer keeps connections open without a word.
class Holder {
 public:
  // `hold` keeps each connection open after the answer, as a page that never ends.
  explicit Holder(std::string answer, int port = 47936, bool hold = false)
      : answer_(std::move(answer)), hold_(hold) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Connections closed by an earlier test may still linger on the port; without this option they
    // could make the bind below fail.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening starts before the constructor returns, so a host started right afterwards can
    // connect even if the thread has not reached accept yet. If the bind fails, accept fails too
    // and the loop ends at once, which leaves the thread joinable.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    // Started last, once the socket is ready and every member the loop uses has been built.
    thread_ = std::thread([this] { loop(); });
  }
  ~Holder() {
    // Only shut down here, which wakes the accept; the descriptor is closed once the loop,
    // which may close it itself, has ended.
    {
      std::lock_guard<std::mutex> g(fdLock_);
      // The loop may already have released the listener after a quit request, and then there is
      // nothing left to wake.
      if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }
    thread_.join();
    release();
    // Only the loop adds to this list, so after the join it can be read without a lock.
    for (int c : open_) close(c);
  }
  bool bound() const { return bound_; }
  // Stops listening, as a copy that quits frees the port.
  void release() {
    std::lock_guard<std::mutex> g(fdLock_);
    // The loop and the destructor both come through here. Setting fd_ to -1 makes the second call
    // do nothing; closing the same number twice could hit a descriptor opened in between.
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      close(fd_);
      fd_ = -1;
    }
  }
  std::string lastRequest() {
    std::lock_guard<std::mutex> g(m_);
    return last_;
  }
  // Counted on the loop's thread and read by the test while that thread may still run, hence
  // atomic.
  std::atomic<int> quits{0};

 private:
  // Serves one connection at a time on its own thread, until the listener is shut down or a quit
  // request has been answered.
  void loop() {
    int listener;
    {
      // The lock covers only the copying of the number. Held across accept, it would block the
      // destructor, whose shutdown is what ends that accept.
      std::lock_guard<std::mutex> g(fdLock_);
      listener = fd_;
    }
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      if (answer_.empty()) {
        // Neither read nor closed: the peer gets no byte and no end of stream, so only a time
        // limit of its own can end its wait.
        open_.push_back(c);
        continue;
      }
      char buf[8192];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      // A failed or empty read counts as an empty request, which still gets the ordinary answer.
      std::string req(buf, n > 0 ? std::size_t(n) : 0);
      {
        std::lock_guard<std::mutex> g(m_);
        last_ = req;
      }
      if (req.rfind("POST /api/quit", 0) == 0) {
        ++quits;
        // The body is 12 bytes: 11 for the JSON object and one for the newline.
        std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n{\"ok\":true}\n";
        // Without MSG_NOSIGNAL, a peer that has already gone would raise SIGPIPE and end the whole
        // test program.
        send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
        close(c);
        // The port stays taken for 300 ms after the reply, as with a copy that needs a moment to
        // quit. A host that tried the port just once, straight after the reply, would find it
        // still held.
        std::this_thread::sleep_for(300ms);
        release();
        return;
      }
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // A held connection gives the reader no end of stream after the answer; it is closed in the
      // destructor.
      if (hold_) open_.push_back(c);
      else close(c);
    }
  }
  std::string answer_;
  bool hold_ = false;
  // Guards fd_ alone; the request text has its own lock, m_.
  std::mutex fdLock_;
  int fd_ = -1;  // closed by whichever of release's callers comes first, under fdLock_
  bool bound_ = false;
  std::thread thread_;
  std::vector<int> open_;
  std::mutex m_;
  std::string last_;
};

std::string page(const std::string& html) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(html.size()) +
         "\r\nConnection: close\r\n\r\n" + html;
}

// As long as a real token, which the first test below expects to have 48 characters.
const std::string otherToken(48, 'c');

TEST(Startup, TakesTheFixedPortAndOpensTheMainWindow) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  EXPECT_EQ(h.port, 47936);
  auto calls = h.calls("chromium");
  ASSERT_EQ(calls.size(), 1u);
  const auto& args = calls[0];
  ASSERT_GE(args.size(), 7u);
  EXPECT_EQ(args[0], "--app=http://127.0.0.1:47936/");
  EXPECT_EQ(args[1], "--user-data-dir=" + (h.home.path / "cache/Tarvelin/window").string());
  EXPECT_EQ(args[2], "--no-first-run");
  EXPECT_EQ(args[3], "--no-default-browser-check");
  EXPECT_EQ(args[4], "--disable-features=Translate");
  EXPECT_EQ(args[5], "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(args[6], "--window-size=1400,900");
  // Docks tell the program's window from the browser's by this class (its desktop entry's
  // StartupWMClass).
  ASSERT_GE(args.size(), 8u);
  EXPECT_EQ(args[7], "--class=Ledgrove");
  // A minimized window's pings to "/alive" keep their pace.
  ASSERT_GE(args.size(), 9u);
  EXPECT_EQ(args[8], "--disable-background-timer-throttling");
  EXPECT_EQ(args.size(), geteuid() == 0 ? 10u : 9u);
  if (geteuid() == 0) {
    EXPECT_EQ(args[9], "--no-sandbox");
  }
  EXPECT_EQ(h.token.size(), 48u);
}

TEST(Startup, WithoutABrowserTheDefaultOpenerOrStandardErrorGetsTheAddress) {
  HostProcess opener;
  std::filesystem::remove(opener.bin / "chromium");
  // PATH is cut down to the test's own folder, so a browser installed on the machine cannot be
  // found in place of the removed stub.
  opener.launch({"PATH=" + opener.bin.string()});
  std::vector<std::vector<std::string>> calls;
  // Launching does not wait for the opener, so its log is polled: 200 rounds of 20 ms, about 4
  // seconds at most.
  for (int i = 0; i < 200 && calls.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    calls = opener.calls("xdg-open");
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"http://127.0.0.1:47936/"});
  opener.kill();

  HostProcess bare;
  std::filesystem::remove(bare.bin / "chromium");
  std::filesystem::remove(bare.bin / "xdg-open");
  bare.launch({"PATH=" + bare.bin.string()});
  // The missing-browser message may reach standard error before the address does.
  std::string err;
  for (int i = 0; i < 200 && err.find("http://127.0.0.1:47936/") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    err = readFile(bare.home.path / "stderr.log");
  }
  EXPECT_NE(err.find("http://127.0.0.1:47936/"), std::string::npos) << err;
}

TEST(Startup, WithoutABrowserAMessageSaysWhatToInstallAndTheWindowStillOpens) {
  HostProcess h;
  std::filesystem::remove(h.bin / "chromium");
  writeScript(h.bin / "zenity", recorder(h.home.path / "zenity.log"));
  h.launch({"PATH=" + h.bin.string()});
  std::vector<std::vector<std::string>> boxes, opened;
  for (int i = 0; i < 200 && (boxes.empty() || opened.empty()); ++i) {
    std::this_thread::sleep_for(20ms);
    boxes = h.calls("zenity");
    opened = h.calls("xdg-open");
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (std::vector<std::string>{"--info", "--title=Ledgrove", "--text=" + noWindowBrowser}));
  EXPECT_NE(noWindowBrowser.find("(בפקודה " + chromiumInstallHere() + ")"), std::string::npos);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::vector<std::string>{"http://127.0.0.1:47936/"});
}

TEST(Startup, TheMissingBrowserIsInstalledTheWayTheSystemHasIt) {
  struct Case {
    const char* what;
    const char* osRelease;
    const char* command;
  };
  const Case cases[] = {
      {"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n",
       "sudo apt install chromium"},
      {"Ubuntu", "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n",
       "sudo snap install chromium"},
      {"built on Ubuntu, quoted list", "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "sudo snap install chromium"},
      {"built on Debian", "ID=raspbian\nID_LIKE=debian\n", "sudo apt install chromium"},
      {"a name that only holds ubuntu", "ID=notubuntu\nVARIANT=ubuntu\n", "sudo apt install chromium"},
      {"no file", "", "sudo apt install chromium"},
  };
  for (const auto& c : cases) EXPECT_EQ(chromiumInstall(c.osRelease), c.command) << c.what;
}

TEST(Startup, SecondCopyOfTheSameVersionHandsOverAndNeverServes) {
  HostProcess first;
  ASSERT_TRUE(first.start());
  HostProcess second;
  second.launch();
  EXPECT_EQ(second.wait(60s), 0);
  // The window's browser is started and never waited for: it may write its record after the
  // copy that started it has ended.
  auto calls = second.calls("chromium");
  for (int i = 0; i < 500 && calls.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    calls = second.calls("chromium");
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "--app=http://127.0.0.1:47936/");
  // The first copy still serves with its own token.
  auto r = first.api("GET", "/api/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Startup, AnotherVersionIsAskedToQuitAndThePortTaken) {
  // The page carries the three marks the probe looks for: the program's name, a differing version
  // and the token line.
  Holder old(page("<html data-app=\"Tarvelin\" data-version=\"0.9.0\"><script>var TOKEN = \"" + otherToken +
                  "\";</script>"));
  ASSERT_TRUE(old.bound());
  HostProcess h;
  ASSERT_TRUE(h.start());
  EXPECT_EQ(old.quits, 1);
  // The holder's loop ends after a quit request, so the last request kept is that one. It must
  // carry the token read from the page.
  EXPECT_NE(old.lastRequest().find("X-Token: " + otherToken), std::string::npos);
  EXPECT_EQ(h.port, 47936);
}

TEST(Startup, TheProbeStopsReadingOnceThePageHasToldAllItNeeds) {
  // A copy of another version whose page announces 8 MiB and stalls after the three marks.
  std::string head = "<html data-app=\"Tarvelin\" data-version=\"0.9.0\"><script>var TOKEN = \"" + otherToken + "\";";
  // Only the head is sent and the connection is held, so neither the announced length nor an end
  // of stream ever arrives. The quit request has to come over a new connection, since the holder
  // reads each one just once.
  Holder old("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8000000\r\n\r\n" + head, 47936, true);
  ASSERT_TRUE(old.bound());
  HostProcess h;
  ASSERT_TRUE(h.start());
  EXPECT_EQ(old.quits, 1);
  EXPECT_EQ(h.port, 47936);
}

TEST(Startup, HoldersThatAreNotACopyWeCanQuitSendUsToAChosenPort) {
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"same program, other version, no token line",
       page("<html data-app=\"Tarvelin\" data-version=\"0.9.0\"><script>var X = 1;</script>")},
      {"foreign page", page("<html data-app=\"Other\" data-version=\"1.0.0\">")},
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"a data-app of 100,000 letters and a version of 100,000 digits",
       page("<html data-app=\"" + std::string(100000, 'T') + "\" data-version=\"" + std::string(100000, '9') +
            "\"><html data-app=\"" + std::string(100000, 'a'))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both objects live for one round and go in reverse order, the host first, so the fixed port
    // is free again for the next case.
    Holder other(c.answer);
    ASSERT_TRUE(other.bound());
    HostProcess h;
    ASSERT_TRUE(h.start());
    EXPECT_NE(h.port, 47936);
    // None of these holders may be sent a quit request, not even the one that names the same
    // program but shows no token.
    EXPECT_EQ(other.quits, 0);
    auto r = h.api("GET", "/api/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

TEST(Startup, SilentHolderCountsAsForeignAfterThreeSeconds) {
  Holder silent("");
  ASSERT_TRUE(silent.bound());
  HostProcess h;
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.start());
  // Only a lower bound is checked, so a slow machine cannot fail the test. The clock starts before
  // the host does and its start-up time counts too.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_NE(h.port, 47936);
}

TEST(Startup, NoPortAtAllShowsOneMessageAndEndsWithZero) {
  // This test's own network: the fixed port held by a stranger, and the system's choice of
  // ports narrowed to one more port that is held too.
  const char* range = "/proc/sys/net/ipv4/ip_local_port_range";
  struct Restore {
    std::string path, old;
    ~Restore() { std::ofstream(path) << old; }
  } restore{range, readFile(range)};
  std::ofstream(range) << "47936 47937";
  Holder stranger(page("<html>something else</html>"));
  ASSERT_TRUE(stranger.bound());
  Holder next("", 47937);
  ASSERT_TRUE(next.bound());

  HostProcess h;
  const auto log = h.home.path / "zenity.log";
  writeScript(h.bin / "zenity", recorder(log));
  h.launch();
  EXPECT_EQ(h.wait(60s), 0);
  auto boxes = h.calls("zenity");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(std::find(boxes[0].begin(), boxes[0].end(), "--text=התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב."),
            boxes[0].end());
  EXPECT_NE(std::find(boxes[0].begin(), boxes[0].end(), "--title=Ledgrove"), boxes[0].end());
  EXPECT_TRUE(h.calls("chromium").empty());
}

}  // namespace

namespace {

// Another process's descriptor, through a pidfd (the test started the host, so it may).
int borrowFd(pid_t pid, int fd) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  // The borrowed descriptor refers to the same open socket as the host's. A shutdown through it
  // therefore acts on the host, while closing it drops only this process's copy.
  int mine = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  close(pidfd);
  return mine;
}

TEST(Startup, AListenerThatFailsIsToldAndEndsWithAFailureStatus) {
  HostProcess h;
  const auto log = h.home.path / "zenity.log";
  writeScript(h.bin / "zenity", recorder(log));
  ASSERT_TRUE(h.start());
  // Shutting the host's own listening socket down makes its next accept fail for good.
  bool found = false;
  for (int fd = 3; fd < 256 && !found; ++fd) {
    int mine = borrowFd(h.pid, fd);
    if (mine < 0) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(mine, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
      found = shutdown(mine, SHUT_RD) == 0;
    }
    close(mine);
  }
  if (!found) GTEST_SKIP() << "this system does not lend another process's descriptors (pidfd_getfd)";
  EXPECT_EQ(h.wait(60s), 1);
  auto boxes = h.calls("zenity");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(std::find(boxes[0].begin(), boxes[0].end(), "--text=התוכנה הפסיקה לעבוד בגלל תקלה. אפשר לפתוח אותה שוב."),
            boxes[0].end());
}

}  // namespace

namespace {

TEST(Startup, ACopyThatDoesNotAnswerKeepsItsFolderAndTheNextStartSaysSo) {
  HostProcess first;
  ASSERT_TRUE(first.start());
  ASSERT_EQ(first.api("POST", "/api/data", "{\"mine\":1}")->status, 200);
  kill(first.pid, SIGSTOP);
  // The same user's folders, as a second start of the program sees them.
  HostProcess second;
  const auto log = second.home.path / "zenity.log";
  writeScript(second.bin / "zenity", recorder(log));
  second.launch({"HOME=" + first.home.path.string(), "XDG_CONFIG_HOME=" + (first.home.path / "config").string(),
                 "XDG_CACHE_HOME=" + (first.home.path / "cache").string()});
  auto status = second.wait(60s);
  kill(first.pid, SIGCONT);
  EXPECT_EQ(status, 0);
  auto boxes = second.calls("zenity");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(std::find(boxes[0].begin(), boxes[0].end(),
                      "--text=התוכנה כבר פתוחה אבל לא עונה. אפשר לחכות רגע ולנסות שוב, או להפעיל מחדש את המחשב."),
            boxes[0].end());
  // The first copy's window was the only one ever asked for, and its copy goes on.
  EXPECT_EQ(first.calls("chromium").size(), 1u);
  auto r = first.api("GET", "/api/state");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("\"data\":{\"mine\":1}"), std::string::npos);
}

}  // namespace
