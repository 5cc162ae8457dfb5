// Saving the work data: the round trip of "/api/data" for 1, 10 and 40 MB against a host,
// beside writing and flushing the same bytes to a file, and the host's own save measured
// in-process (the same operation without HTTP). Then the state answer a window opens with, for
// 10 and 40 MB of stored data, beside a bare server that reads the same file and writes it to
// the socket. Prints figures and ratios; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "json_out.h"
#include "owner.h"
#include "storage.h"
#include "support.h"
#include "timing.h"
#include "workdata.h"


namespace {

// Work data of about `bytes` bytes, shaped like the page's: many documents of priced lines.
std::string workData(std::size_t bytes) {
  std::string out = "{\"biz\":{\"name\":\"עסק לדוגמה\",\"vat\":\"licensed\"},\"docs\":[";
  for (int d = 0; out.size() < bytes; ++d) {
    if (d) out += ',';
    out += "{\"id\":\"lx" + std::to_string(d) + "k3f9a\",\"type\":\"quote\",\"num\":" + std::to_string(1000 + d) +
           ",\"date\":\"2024-03-09\",\"client\":\"לקוח מספר " + std::to_string(d) + "\",\"lines\":[";
    for (int l = 0; l < 12; ++l) {
      if (l) out += ',';
      out += "{\"desc\":\"שורת עבודה \\\"מיוחדת\\\" " + std::to_string(l) + "\",\"qty\":" + std::to_string(l + 1) +
             ",\"price\":" + std::to_string(100 + l) + ".50,\"disc\":0}";
    }
    out += "],\"notes\":\"\",\"status\":\"open\"}";
  }
  return out + "],\"next\":{\"quote\":1001,\"demand\":1}}";
}

// What the same bytes cost on their own: written to a file and flushed to the disk.
double rawWrite(const std::string& path, const std::string& bytes) {
  auto t = Clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return msSince(t);
}

// A connection as a browser makes one: without Nagle's delay, which would hold the last piece
// of a body back until the pieces before it were acknowledged.
int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  if (s >= 0) setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool sendAll(int s, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

// Whether `in` holds a whole answer: its header and as many bytes after it as it declares.
bool answerIn(const std::string& in) {
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  auto at = in.find("Content-Length: ");
  if (at == std::string::npos || at > end) return false;
  return in.size() >= end + 4 + std::stoul(in.substr(at + 16));
}

// One POST sent straight from `body`, so the client adds no copy of its own to the figure,
// over a fresh connection; over once the whole answer is in, as for a page, not when the host
// closes the connection after it. Gives whether the answer was {"ok":true}.
bool post(const HostProcess& h, const std::string& path, const std::string& body) {
  int s = connectTo(h.port);
  if (s < 0) return false;
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + h.host() + "\r\nX-Token: " + h.token +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  bool ok = sendAll(s, head) && sendAll(s, body);
  std::string in;
  char buf[4096];
  for (ssize_t n; ok && !answerIn(in) && (n = recv(s, buf, sizeof buf, 0)) > 0;) in.append(buf, std::size_t(n));
  close(s);
  return ok && answerIn(in) && in.ends_with("\r\n\r\n{\"ok\":true}\n");
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What each new connection costs the host before its first byte is read: the owner check of
// its peer, asked of the kernel, beside reading /proc/net/tcp whole (what the check reads
// where netlink is refused).
void ownerFigures() {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  int c = connectTo(ntohs(a.sin_port));
  sockaddr_in peer{};
  len = sizeof peer;
  if (c < 0 || getsockname(c, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
  std::vector<double> asked, table;
  bool ours = true;
  for (int i = 0; i < 50; ++i) {
    auto t = Clock::now();
    ours = ours && peerIsOurs(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port), ntohl(a.sin_addr.s_addr),
                              ntohs(a.sin_port));
    asked.push_back(msSince(t));
    t = Clock::now();
    std::string rows = fileText("/proc/net/tcp");
    table.push_back(msSince(t));
  }
  close(c);
  close(l);
  std::printf("owner check of a connection: %.3f ms (%s); reading /proc/net/tcp whole: %.3f ms\n", median(asked),
              ours ? "ours" : "NOT told ours", median(table));
}

// One GET read to the end of the connection: the time to its first byte and to its last, and
// how many bytes came.
struct Fetched {
  double first = 0, total = 0;
  std::size_t bytes = 0;
};
Fetched fetch(int port, const std::string& head) {
  Fetched f;
  auto t = Clock::now();
  int s = connectTo(port);
  if (s < 0 || !sendAll(s, head)) {
    if (s >= 0) close(s);
    return f;
  }
  static std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = recv(s, buf.data(), buf.size(), 0)) > 0;) {
    if (f.bytes == 0) f.first = msSince(t);
    f.bytes += std::size_t(n);
  }
  f.total = msSince(t);
  close(s);
  return f;
}

// The least a server can do for the same answer: for each connection it reads the request,
// reads the file whole and writes it after a header.
struct BareServer {
  int listener = -1, port = 0;
  std::string path;
  std::thread thread;
  explicit BareServer(std::string file) : path(std::move(file)) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) {
        char req[4096];
        if (recv(c, req, sizeof req, 0) > 0) {
          std::string body;
          int fd = open(path.c_str(), O_RDONLY);
          struct stat st {};
          if (fd >= 0 && fstat(fd, &st) == 0) {
            body.resize(std::size_t(st.st_size));
            for (std::size_t got = 0; got < body.size();) {
              ssize_t n = read(fd, body.data() + got, body.size() - got);
              if (n <= 0) break;
              got += std::size_t(n);
            }
          }
          if (fd >= 0) close(fd);
          std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
          if (sendAll(c, head)) sendAll(c, body);
        }
        close(c);
      }
    });
  }
  ~BareServer() {
    shutdown(listener, SHUT_RDWR);
    close(listener);
    if (thread.joinable()) thread.join();
  }
};

// "/api/state" beside the bare server, for work data the host saved itself and for the same
// file written by another program (as a copy put back by hand is). `extra` names a file of
// work data to measure beside the made-up ones (the page benchmark's, say).
void stateFigures(const HostProcess& host, const std::string& extra) {
  std::printf("\n%-12s %-12s %24s %24s %9s %9s\n", "data", "data.json", "state: first / last byte",
              "bare: first / last byte", "ratio 1st", "ratio all");
  std::vector<std::pair<std::string, std::string>> sets;
  for (std::size_t mb : {10, 40}) sets.emplace_back(std::to_string(mb) + " MB", workData(mb * 1000 * 1000));
  if (!extra.empty()) sets.emplace_back("the file", fileText(extra));
  const std::string dataFile = (host.configDir() / "data.json").string();
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: " + host.host() + "\r\nX-Token: " + host.token +
                           "\r\nConnection: close\r\n\r\n";
  for (auto& [name, body] : sets) {
    for (bool behind : {false, true}) {
      if (!post(host, "/api/data", body)) {
        std::fprintf(stderr, "save of %s failed\n", name.c_str());
        return;
      }
      if (behind) {
        // The same bytes through a file of another program's: the host did not write it.
        std::ofstream(dataFile + ".new", std::ios::binary) << body;
        std::rename((dataFile + ".new").c_str(), dataFile.c_str());
      }
      BareServer bare(dataFile);
      std::vector<double> first, total, bareFirst, bareTotal;
      for (int i = 0; i < 9; ++i) {
        Fetched f = fetch(host.port, head), b = fetch(bare.port, "GET / HTTP/1.1\r\n\r\n");
        if (f.bytes < body.size() || b.bytes < body.size()) {
          std::fprintf(stderr, "state answer of %s came short\n", name.c_str());
          return;
        }
        first.push_back(f.first), total.push_back(f.total);
        bareFirst.push_back(b.first), bareTotal.push_back(b.total);
      }
      double f = median(first), t = median(total), bf = median(bareFirst), bt = median(bareTotal);
      std::printf("%-12s %-12s %10.1f / %7.1f ms %10.1f / %7.1f ms %8.2fx %8.2fx\n", name.c_str(),
                  behind ? "not its own" : "host's save", f, t, bf, bt, f / bf, t / bt);
    }
  }
  // In-process: the reading and check of the same file, its compaction, and the whole answer.
  std::printf("\nin-process: read+check / compaction / state answer built\n");
  for (auto& [name, body] : sets) {
    if (writeFileSafe(dataPath(), body)) return;
    std::vector<double> read, compact, whole;
    for (int i = 0; i < 9; ++i) {
      auto t = Clock::now();
      auto text = readJsonFile(dataPath());
      read.push_back(msSince(t));
      if (!text) return;
      t = Clock::now();
      compactJsonInPlace(*text);
      compact.push_back(msSince(t));
      t = Clock::now();
      Response r = answer(stateOp(Request{}));
      whole.push_back(msSince(t));
    }
    std::printf("%-12s %8.1f ms %8.1f ms %8.1f ms\n", name.c_str(), median(read), median(compact), median(whole));
  }
  std::printf("state: \"/api/state\" over a fresh connection, read to its end; bare: a server that reads the "
              "same file whole and writes it after a header; data.json: the host's own save, or the same "
              "bytes put there by another program\n");
}

}  // namespace

// `workdata_bench saves` or `workdata_bench state [FILE]` gives only those figures; the state
// answer is also measured for FILE. LEDGROVE_HOST_BIN names another build of the host to
// measure (an older one, for before and after).
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  std::string extra = argc > 2 ? argv[2] : "";
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  HostProcess host;
  // Started in the place of this build's host: the shell drops the path it is given.
  if (const char* other = std::getenv("LEDGROVE_HOST_BIN"))
    host.runAs = {"/bin/sh", "-c", std::string("exec '") + other + "'", "sh"};
  if (!host.start()) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  // The day's backup is written by the first save; the figures are for the saves after it.
  post(host, "/api/data", "{}");
  const std::string rawPath = (host.configDir() / "raw.json").string();
  // The in-process saves go to folders of their own.
  PrivateHome local;
  saveDataOn(Request{.body = "{}"}, "2000-01-01");

  // A save through "/api/data" should cost little more than writing the same bytes.
  constexpr double goal = 1.5;
  if (only != "state") {
    std::printf("%-6s %12s %14s %8s %14s %8s %12s %12s   %s\n", "size", "round trip", "write+fsync", "ratio",
                "host's save", "ratio", "find value", "receive", "round trip goal");
    for (std::size_t mb : {1, 10, 40}) {
      Request req;
      req.body = workData(mb * 1000 * 1000);
      int rounds = mb == 1 ? 15 : mb == 10 ? 7 : 5;
      std::vector<double> trip, raw, own, find, receive;
      for (int i = 0; i < rounds; ++i) {
        // Interleaved, so each sees the same state of the disk and the page cache.
        raw.push_back(rawWrite(rawPath, req.body));
        auto t = Clock::now();
        if (!post(host, "/api/data", req.body)) {
          std::fprintf(stderr, "save of %zu MB failed\n", mb);
          return 1;
        }
        trip.push_back(msSince(t));
        t = Clock::now();
        if (!std::holds_alternative<std::monostate>(saveDataOn(req, "2000-01-01"))) return 1;
        own.push_back(msSince(t));
        t = Clock::now();
        if (!firstValue(req.body)) return 1;
        find.push_back(msSince(t));
        // The same body to a route that reads it (checking a big one as it arrives) and keeps nothing.
        t = Clock::now();
        if (!post(host, "/api/ping", req.body)) return 1;
        receive.push_back(msSince(t));
      }
      double rt = median(trip), rw = median(raw), sv = median(own);
      std::printf("%3zu MB %9.1f ms %11.1f ms %7.2fx %11.1f ms %7.2fx %9.1f ms %9.1f ms   at most %.1fx: %s\n", mb,
                  rt, rw, rt / rw, sv, sv / rw, median(find), median(receive), goal, rt / rw <= goal ? "met" : "NOT met");
    }
    std::printf("round trip: the request over loopback and the host's save; host's save: the same "
                "operation in-process (value check beside the safe write); find value: the check alone; "
                "receive: the same request to \"/api/ping\", which reads the body, checks its value as "
                "it arrives and keeps nothing\n");
    ownerFigures();
  }
  if (only != "saves") stateFigures(host, extra);
  return 0;
}
