// The WinHTTP client under Wine against openssl s_server instances started on the Linux side
// (Wine starts Unix programs too), with a certificate authority made for the test:
// verification, names, statuses, the body cap and the one deadline.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "https_get.h"
#include "platform_windows.h"
#include "random.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Windows paths to the Linux side's files go through drive Z:, which Wine maps to "/".
std::string linuxFile(const std::string& path) {
  // For example, "/tmp/ca.pem" becomes "Z:\tmp\ca.pem".
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// One shell command on the Linux side; gives whether it exited with 0. Wine starts Unix
// programs but cannot wait for them, so the command leaves its exit status in a file.
bool onLinux(const std::string& command) {
  static int serial = 0;
  // The random part separates processes and the counter separates calls, so a status file left by
  // another run is not taken for this command's result.
  static const std::string run = randomHex(8);
  std::string marker = "/tmp/ledgrove-https-status-" + run + "-" + std::to_string(++serial);
  // The command travels as $1 to an inner shell: its quotes need no escaping at this level, and an
  // exit inside it cannot skip the writing of the status. "run" only fills $0. The status is
  // written to a .part file and then renamed, so the polling loop below cannot read a file that is
  // still empty or half written.
  std::wstring line = commandLine("/bin/sh", {"-c", "sh -c \"$1\"; echo $? > \"$2.part\"; mv \"$2.part\" \"$2\"",
                                              "run", command, marker});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::filesystem::path status(wide(linuxFile(marker)));
  // Until the marker exists the read fails and the loop sleeps again. After 60 seconds the command
  // counts as failed, though nothing here stops it.
  for (auto end = Clock::now() + 60s; Clock::now() < end; Sleep(20)) {
    std::ifstream in(status);
    int code = -1;
    if (in >> code) {
      // Closed before the removal, since Windows does not delete a file that is still open in this
      // way.
      in.close();
      std::filesystem::remove(status);
      return code == 0;
    }
  }
  return false;
}

// Ports of the servers, each with its own certificate.
constexpr int good = 8443, foreign = 8444, alone = 8445, wrongName = 8446, drip = 8447;

const char* setup = R"sh(set -e
cd "$1"
mkdir -p www
# RSA keys: Wine's certificate check refuses a sound ECDSA signature whose r or s is shorter than
# the curve (about one signature in 128), and every test of the good server then failed.
cert() { openssl req -x509 -newkey rsa:2048 -nodes -days 2 "$@"; }
cert -subj /CN=test-ca -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign -keyout ca.key -out ca.pem
cert -subj /CN=other-ca -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign -keyout other.key -out other.pem
cert -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout alone.key -out alone.pem
serial=1
issue() {
  serial=$((serial + 1))
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$1" \
    -keyout "$1.key" -out "$1.csr"
  openssl x509 -req -days 2 -set_serial $serial -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" \
    -extfile "$1.ext" -out "$1.pem"
}
issue good DNS:localhost,IP:127.0.0.1 ca
issue foreign DNS:localhost,IP:127.0.0.1 other
issue wrongname DNS:elsewhere.test ca
printf 'HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\n{"version":"2"}' > www/a.json
printf 'HTTP/1.0 302 Found\r\nLocation: https://localhost:8443/a.json?x=1\r\nContent-Length: 4\r\n\r\nmove' > www/moved
printf 'HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone' > www/missing
{ printf 'HTTP/1.0 200 OK\r\nContent-Length: 2097152\r\n\r\n'; head -c 2097152 /dev/zero | tr '\0' x; } > www/big
rm -f www/drip && mkfifo www/drip
serve() {
  (cd www && exec timeout 600 openssl s_server -quiet -HTTP -accept "127.0.0.1:$1" \
    -cert "../$2.pem" -key "../$2.key") > "server-$1.log" 2>&1 < /dev/null &
  echo $! >> pids
}
serve 8443 good
serve 8444 foreign
serve 8445 alone
serve 8446 wrongname
serve 8447 good
# Ready once all five listen. A trial connection would not do: s_server answers one
# connection at a time, and a probe that Wine closes late holds up every later request.
for i in $(seq 600); do
  [ "$(ss -Hltn 'sport >= :8443 and sport <= :8447' | wc -l)" = 5 ] && exit 0
  sleep 0.05
done
exit 1
)sh";

class Https : public testing::Test {
 protected:
  static inline std::string dir, ca;  // Linux path, Windows path of the authority
  static inline bool ready = false;

  static void SetUpTestSuite() {
    WSADATA w;
    WSAStartup(MAKEWORD(2, 2), &w);
    // Wine's process ids repeat from run to run; another run may be going on beside this one.
    dir = "/tmp/ledgrove-https-" + randomHex(8);
    ca = linuxFile(dir + "/ca.pem");
    ready = onLinux("rm -rf " + dir + " && mkdir -p " + dir);
    std::ofstream(std::filesystem::path(wide(linuxFile(dir + "/setup.sh"))), std::ios::binary) << setup;
    ready = ready && onLinux("sh " + dir + "/setup.sh " + dir + " > " + dir + "/setup.log 2>&1");
  }
  static void TearDownTestSuite() { onLinux("kill $(cat " + dir + "/pids) 2>/dev/null; rm -rf " + dir); }

  void SetUp() override { ASSERT_TRUE(ready) << "the test servers did not start (openssl)"; }

  static Got get(const std::string& url, std::chrono::milliseconds limit = 8s,
                 std::size_t maxBytes = 1 << 20, std::size_t enough = 0,
                 const std::string& caFile = ca) {
    return httpsGot(url, limit, maxBytes, enough, caFile);
  }
  static std::string at(int port, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(port) + "/";
  }
};

TEST_F(Https, ReadsTheBodyFromAVerifiedServer) {
  // The fragment must not be sent, or the server would look for a file named "a.json#part".
  auto g = get(at(good) + "a.json#part");
  ASSERT_TRUE(g.answer);
  EXPECT_EQ(g.answer->status, 200);
  EXPECT_TRUE(g.answer->ended);
  EXPECT_EQ(g.body, "{\"version\":\"2\"}");
}

TEST_F(Https, AcceptsACertificateThatNamesTheAddress) {
  // Windows matches an IP address against the certificate's alternative names; Wine's
  // certificate policy only matches names, so there the answer would say nothing about us.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine does not match IP addresses in subjectAltName";
  auto g = get(at(good, "127.0.0.1") + "a.json");
  ASSERT_TRUE(g.answer);
  EXPECT_EQ(g.body, "{\"version\":\"2\"}");
}

TEST_F(Https, RefusesServersItCannotTrust) {
  struct Case {
    const char* what;
    std::string url, caFile;
  };
  // An empty caFile leaves only the system's roots. The second case cuts the six characters of
  // "ca.pem" off the path and puts "other.pem" in their place, so the server is the good one and
  // only the trusted authority differs.
  const Case cases[] = {
      {"the system's roots only", at(good) + "a.json", ""},
      {"another authority in the file", at(good) + "a.json", ca.substr(0, ca.size() - 6) + "other.pem"},
      {"signed by another authority", at(foreign) + "a.json", ca},
      {"self-signed", at(alone) + "a.json", ca},
      {"a certificate for another name", at(wrongName) + "a.json", ca},
  };
  for (const auto& c : cases) {
    auto g = get(c.url, 8s, 1 << 20, 0, c.caFile);
    EXPECT_FALSE(g.answer) << c.what;
    // Nothing may reach the sink before the server has been verified.
    EXPECT_EQ(g.body, "") << c.what;
  }
}

TEST_F(Https, GivesOtherStatusesWithoutReadingTheBody) {
  auto moved = get(at(good) + "moved");
  ASSERT_TRUE(moved.answer);
  EXPECT_EQ(moved.answer->status, 302);
  EXPECT_EQ(moved.answer->location, "https://localhost:8443/a.json?x=1");
  // The four bytes of the body stay unread, so the answer is given but not marked as ended.
  EXPECT_FALSE(moved.answer->ended);
  EXPECT_EQ(moved.pieces, 0);

  auto missing = get(at(good) + "missing");
  ASSERT_TRUE(missing.answer);
  EXPECT_EQ(missing.answer->status, 404);
  EXPECT_EQ(missing.answer->location, "");
  EXPECT_EQ(missing.pieces, 0);
}

TEST_F(Https, StopsAtTheCapOrWhenTheSinkHasEnough) {
  // The file holds 2 MiB: a cap of 1 MiB cuts it in half, and one of 3 MiB lets it finish. The cap
  // is exact, whatever the size of the pieces that arrive. Stopping early still gives an answer;
  // ended alone tells a whole body from a part.
  auto capped = get(at(good) + "big", 8s, 1 << 20);
  ASSERT_TRUE(capped.answer);
  EXPECT_FALSE(capped.answer->ended);
  EXPECT_EQ(capped.body.size(), std::size_t(1) << 20);

  auto whole = get(at(good) + "big", 8s, 3 << 20);
  ASSERT_TRUE(whole.answer);
  EXPECT_TRUE(whole.answer->ended);
  EXPECT_EQ(whole.body, std::string(2 << 20, 'x'));

  // With an enough of 1 the first piece already satisfies the sink, so no second one may be
  // delivered.
  auto early = get(at(good) + "big", 8s, 3 << 20, 1);
  ASSERT_TRUE(early.answer);
  EXPECT_FALSE(early.answer->ended);
  EXPECT_EQ(early.pieces, 1);
}

TEST_F(Https, OneDeadlineCoversHandshakeAndBody) {
  // A listener that never answers holds the handshake.
  SOCKET quiet = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(quiet, 4), 0);
  int len = sizeof a;
  getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len);
  auto start = Clock::now();
  auto silent = get(at(ntohs(a.sin_port)) + "a.json", 1500ms);
  EXPECT_FALSE(silent.answer);
  // Without the deadline it would wait for ever; the bound leaves a loaded machine its time.
  EXPECT_LT(Clock::now() - start, 30s);
  closesocket(quiet);

  // A body that comes one piece and then nothing more.
  ASSERT_TRUE(onLinux("cd " + dir + " && (printf 'HTTP/1.0 200 OK\\r\\nContent-Length: 100\\r\\n\\r\\nab';"
                   " exec sleep 60) > www/drip < /dev/null > /dev/null 2>&1 & echo $! > " + dir + "/drip.pid"));
  start = Clock::now();
  auto dripped = get(at(drip) + "drip", 2s);
  EXPECT_FALSE(dripped.answer);
  EXPECT_LT(Clock::now() - start, 30s);  // the body would take a minute
  onLinux("kill $(cat " + dir + "/drip.pid)");
}

TEST(HttpsAddress, RefusesAddressesItWillNotSend) {
  for (const std::string url :
       {"http://localhost:8443/x", "HTTPS://localhost:8443/x", "https://user@localhost:8443/x",
        "https://:8443/x", "https://localhost:0/x", "https://localhost:99999/x",
        "https://localhost:/x", "https://localhost:8443/x y", "https://localhost:8443/x\r\nA: b",
        "https://[::1/x"}) {
    bool fed = false;
    auto start = Clock::now();
    auto answer = httpsGet(url, {}, start + 5s, 1 << 20, [&](std::string_view) { return fed = true; });
    EXPECT_FALSE(answer) << url;
    EXPECT_FALSE(fed) << url;
    EXPECT_LT(Clock::now() - start, 4s) << url;  // refused before the 5 s deadline could pass
  }
}

}  // namespace
