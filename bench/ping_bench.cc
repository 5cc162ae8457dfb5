// "/api/ping" over 32 keep-alive connections (wrk), the host beside a Go net/http server
// doing the same gate (bench/ref/ping.go, built by scripts/bench-ping, which passes its path),
// rounds interleaved. Prints requests per second of each and the ratio; asserts nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"
#include "timing.h"

extern char** environ;

namespace {

constexpr int connections = 32;
constexpr int rounds = 5;

// CPU time the process has used so far, user and system, in seconds.
double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  // After the name: state, then 10 fields before utime and stime.
  std::vector<std::string> f;
  std::string cur;
  for (char c : stat.substr(at + 2)) {
    if (c == ' ') f.push_back(std::move(cur)), cur.clear();
    else cur += c;
  }
  if (f.size() < 13) return 0;
  return double(std::stoull(f[11]) + std::stoull(f[12])) / double(sysconf(_SC_CLK_TCK));
}

struct Figure {
  double rate;        // requests per second
  double cpuPerCall;  // microseconds of the server's CPU per request
};

// The reference server, killed with the object; learns its address from its first line.
struct Reference {
  pid_t pid = -1;
  std::string address;
  Reference(const std::string& bin, const std::string& token) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string tokenArg = "-token=" + token;
    const char* argv[] = {bin.c_str(), "-listen=127.0.0.1:0", tokenArg.c_str(), nullptr};
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char c;
    while (pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string key = "listening ";
    if (line.rfind(key, 0) == 0) address = line.substr(key.size());
  }
  ~Reference() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
};

// Requests per second wrk measured, or a negative number when the run failed or any answer
// was not a success (a gate that refused would otherwise look fast).
double wrk(const std::string& address, const std::string& token, long* count) {
  std::string cmd = "wrk -t4 -c" + std::to_string(connections) + " -d4s -H 'Host: " + address +
                    "' -H 'X-Token: " + token + "' http://" + address + "/api/ping 2>&1";
  std::string out = commandOutput(cmd);
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "%s", out.c_str());
    return -1;
  }
  auto at = out.find("Requests/sec:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "%s", out.c_str());
    return -1;
  }
  auto total = out.find(" requests in ");
  if (total != std::string::npos) {
    auto start = out.rfind('\n', total);
    *count = std::atol(out.c_str() + (start == std::string::npos ? 0 : start + 1));
  }
  return std::atof(out.c_str() + at + 13);
}

Figure measure(pid_t pid, const std::string& address, const std::string& token) {
  double before = cpuSeconds(pid);
  long count = 0;
  double rate = wrk(address, token, &count);
  double used = cpuSeconds(pid) - before;
  return {rate, count > 0 ? used * 1e6 / double(count) : 0};
}

bool answersOk(const std::string& address, const std::string& token) {
  int port = std::atoi(address.c_str() + address.rfind(':') + 1);
  auto r = httpCall(port, "POST", "/api/ping", address, "{}", {{"X-Token", token}});
  auto refused = httpCall(port, "POST", "/api/ping", address, "{}", {{"X-Token", token + "x"}});
  return r && r->status == 200 && r->body == "{\"ok\":true}\n" && refused && refused->status == 403;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ping_bench REFERENCE-BINARY (scripts/bench-ping builds it)\n");
    return 2;
  }
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  HostProcess host;
  if (!host.start()) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  Reference ref(argv[1], host.token);
  if (ref.address.empty()) {
    std::fprintf(stderr, "the reference server did not start\n");
    return 1;
  }
  if (!answersOk(host.host(), host.token) || !answersOk(ref.address, host.token)) {
    std::fprintf(stderr, "a server does not answer the ping as expected\n");
    return 1;
  }
  std::vector<double> ours, theirs, ourCpu, theirCpu, ratios;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so a change in the machine's load falls on both.
    Figure a = measure(host.pid, host.host(), host.token), b = measure(ref.pid, ref.address, host.token);
    if (a.rate < 0 || b.rate < 0) return 1;
    ours.push_back(a.rate);
    theirs.push_back(b.rate);
    ourCpu.push_back(a.cpuPerCall);
    theirCpu.push_back(b.cpuPerCall);
    ratios.push_back(a.rate / b.rate);
    std::printf("round %d: host %.0f req/s (%.1f us CPU each), reference %.0f req/s (%.1f us CPU each)\n", i + 1,
                a.rate, a.cpuPerCall, b.rate, b.cpuPerCall);
  }
  constexpr double goal = 1.0;
  double ratio = median(ratios);
  std::printf("/api/ping, %d keep-alive connections, medians of %d rounds: host %.0f req/s, Go reference "
              "%.0f req/s; ratio (median of the rounds' ratios) %.2fx; goal at least %.1fx: %s\n",
              connections, rounds, median(ours), median(theirs), ratio, goal, ratio >= goal ? "met" : "NOT met");
  std::printf("server CPU per request: host %.1f us, reference %.1f us (the reference may use every core, "
              "the host up to four threads)\n",
              median(ourCpu), median(theirCpu));
  return 0;
}
