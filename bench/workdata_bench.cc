// Saving the work data: the round trip of "/api/data" for 1, 10 and 40 MB against a host,
// beside writing and flushing the same bytes to a file, and the host's own save measured
// in-process (the same operation without HTTP). Prints figures and ratios; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "json_out.h"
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

// One POST sent straight from `body`, so the client adds no copy of its own to the figure.
// Gives whether the answer was {"ok":true}.
bool post(const HostProcess& h, const std::string& path, const std::string& body) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(h.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + h.host() + "\r\nX-Token: " + h.token +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  bool ok = true;
  for (const std::string* part : std::initializer_list<const std::string*>{&head, &body})
    for (std::size_t sent = 0; ok && sent < part->size();) {
      ssize_t n = send(s, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
      ok = n > 0;
      sent += ok ? std::size_t(n) : 0;
    }
  std::string in;
  char buf[4096];
  for (ssize_t n; ok && (n = recv(s, buf, sizeof buf, 0)) > 0;) in.append(buf, std::size_t(n));
  close(s);
  return ok && in.ends_with("\r\n\r\n{\"ok\":true}\n");
}

}  // namespace

int main() {
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  HostProcess host;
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
    std::printf("%3zu MB %9.1f ms %11.1f ms %7.2fx %11.1f ms %7.2fx %9.1f ms %9.1f ms   at most %.1fx: %s\n", mb, rt,
                rw, rt / rw, sv, sv / rw, median(find), median(receive), goal, rt / rw <= goal ? "met" : "NOT met");
  }
  std::printf("round trip: the request over loopback and the host's save; host's save: the same "
              "operation in-process (value check beside the safe write); find value: the check alone; "
              "receive: the same request to \"/api/ping\", which reads the body, checks its value as "
              "it arrives and keeps nothing\n");
  return 0;
}
