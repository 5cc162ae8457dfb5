// Start-up with real processes: the port, the hand-over to a running copy, the fallbacks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
  explicit Holder(std::string answer, int port = 47936) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    thread_ = std::thread([this] { loop(); });
  }
  ~Holder() {
    release();
    thread_.join();
    for (int c : open_) close(c);
  }
  bool bound() const { return bound_; }
  // Stops listening, as a copy that quits frees the port.
  void release() {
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
  std::atomic<int> quits{0};

 private:
  void loop() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (answer_.empty()) {
        open_.push_back(c);
        continue;
      }
      char buf[8192];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      std::string req(buf, n > 0 ? std::size_t(n) : 0);
      {
        std::lock_guard<std::mutex> g(m_);
        last_ = req;
      }
      if (req.rfind("POST /api/quit", 0) == 0) {
        ++quits;
        std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n{\"ok\":true}\n";
        send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
        close(c);
        std::this_thread::sleep_for(300ms);
        release();
        return;
      }
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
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
  EXPECT_EQ(args.size(), geteuid() == 0 ? 9u : 8u);
  if (geteuid() == 0) {
    EXPECT_EQ(args[8], "--no-sandbox");
  }
  EXPECT_EQ(h.token.size(), 48u);
}

TEST(Startup, WithoutABrowserTheDefaultOpenerOrStandardErrorGetsTheAddress) {
  HostProcess opener;
  std::filesystem::remove(opener.bin / "chromium");
  opener.launch({"PATH=" + opener.bin.string()});
  std::vector<std::vector<std::string>> calls;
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
  std::string err;
  for (int i = 0; i < 200 && err.empty(); ++i) {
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
  EXPECT_NE(noWindowBrowser.find("sudo apt install chromium"), std::string::npos);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::vector<std::string>{"http://127.0.0.1:47936/"});
}

TEST(Startup, SecondCopyOfTheSameVersionHandsOverAndNeverServes) {
  HostProcess first;
  ASSERT_TRUE(first.start());
  HostProcess second;
  second.launch();
  EXPECT_EQ(second.wait(10s), 0);
  auto calls = second.calls("chromium");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "--app=http://127.0.0.1:47936/");
  // The first copy still serves with its own token.
  auto r = first.api("GET", "/api/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Startup, AnotherVersionIsAskedToQuitAndThePortTaken) {
  Holder old(page("<html data-app=\"Tarvelin\" data-version=\"0.9.0\"><script>var TOKEN = \"" + otherToken +
                  "\";</script>"));
  ASSERT_TRUE(old.bound());
  HostProcess h;
  ASSERT_TRUE(h.start());
  EXPECT_EQ(old.quits, 1);
  EXPECT_NE(old.lastRequest().find("X-Token: " + otherToken), std::string::npos);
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
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holder other(c.answer);
    ASSERT_TRUE(other.bound());
    HostProcess h;
    ASSERT_TRUE(h.start());
    EXPECT_NE(h.port, 47936);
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
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_NE(h.port, 47936);
}

TEST(Startup, NoPortAtAllShowsOneMessageAndEndsWithZero) {
  // This test's own network: the fixed port held by a stranger, and the system's choice of
  // ports narrowed to one more port that is held too.
  std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "47936 47937";
  Holder stranger(page("<html>something else</html>"));
  ASSERT_TRUE(stranger.bound());
  Holder next("", 47937);
  ASSERT_TRUE(next.bound());

  HostProcess h;
  const auto log = h.home.path / "zenity.log";
  writeScript(h.bin / "zenity", recorder(log));
  h.launch();
  EXPECT_EQ(h.wait(10s), 0);
  auto boxes = h.calls("zenity");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(std::find(boxes[0].begin(), boxes[0].end(), "--text=התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב."),
            boxes[0].end());
  EXPECT_NE(std::find(boxes[0].begin(), boxes[0].end(), "--title=Ledgrove"), boxes[0].end());
  EXPECT_TRUE(h.calls("chromium").empty());
}

}  // namespace
