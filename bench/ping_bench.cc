// "/api/ping" over 32 keep-alive connections (wrk), the host beside a Go net/http server
// doing the same gate (bench/ref/ping.go, built by scripts/bench-ping, which passes its path),
// rounds interleaved. Twice: as both servers come (Go takes every core, the host at most four
// threads), then with both held to the same cores and wrk kept off them. Prints requests per
// second of each and the ratios; asserts nothing. LEDGROVE_HOST_BIN names another build of
// the host to measure in this one's place.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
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

// The cores this process may run on at its start, and those it runs on now (what wrk, started
// from it, may use).
cpu_set_t& startCpus() {
  static cpu_set_t set = [] {
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    return all;
  }();
  return set;
}

cpu_set_t& ownCpus() {
  static cpu_set_t set = startCpus();
  return set;
}

// Holds this process to its starting cores from the from-th up to before the to-th.
bool holdTo(unsigned from, unsigned to) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned c = 0, nth = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &startCpus())) continue;
    if (nth >= from && nth < to) CPU_SET(c, &set);
    ++nth;
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
  ownCpus() = set;
  return true;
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
  unsigned clients = std::min(4u, unsigned(CPU_COUNT(&ownCpus())));
  std::string cmd = "wrk -t" + std::to_string(clients) + " -c" + std::to_string(connections) + " -d4s -H 'Host: " + address +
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

// Both servers started from this process, so they take its cores at the time.
struct Pair {
  HostProcess host;
  std::unique_ptr<Reference> ref;
  bool start(const std::string& refBin) {
    // Started in the place of this build's host, as workdata_bench does.
    if (const char* other = std::getenv("LEDGROVE_HOST_BIN"))
      host.runAs = {"/bin/sh", "-c", std::string("exec '") + other + "'", "sh"};
    if (!host.start()) {
      std::fprintf(stderr, "the host did not start\n");
      return false;
    }
    ref = std::make_unique<Reference>(refBin, host.token);
    if (ref->address.empty()) {
      std::fprintf(stderr, "the reference server did not start\n");
      return false;
    }
    if (!answersOk(host.host(), host.token) || !answersOk(ref->address, host.token)) {
      std::fprintf(stderr, "a server does not answer the ping as expected\n");
      return false;
    }
    return true;
  }
};

// Interleaved rounds; prints each and the medians, and returns false when a run failed.
bool compare(Pair& p, const char* how) {
  std::vector<double> ours, theirs, ourCpu, theirCpu, ratios;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so a change in the machine's load falls on both.
    Figure a = measure(p.host.pid, p.host.host(), p.host.token), b = measure(p.ref->pid, p.ref->address, p.host.token);
    if (a.rate < 0 || b.rate < 0) return false;
    ours.push_back(a.rate);
    theirs.push_back(b.rate);
    ourCpu.push_back(a.cpuPerCall);
    theirCpu.push_back(b.cpuPerCall);
    ratios.push_back(a.rate / b.rate);
    std::printf("  round %d: host %.0f req/s (%.1f us CPU each), reference %.0f req/s (%.1f us CPU each)\n", i + 1,
                a.rate, a.cpuPerCall, b.rate, b.cpuPerCall);
  }
  constexpr double goal = 1.0;
  double ratio = median(ratios);
  std::printf("/api/ping, %s, %d keep-alive connections, medians of %d rounds: host %.0f req/s, Go reference "
              "%.0f req/s; ratio (median of the rounds' ratios) %.2fx; goal at least %.1fx: %s\n",
              how, connections, rounds, median(ours), median(theirs), ratio, goal, ratio >= goal ? "met" : "NOT met");
  std::printf("server CPU per request: host %.1f us, reference %.1f us\n\n", median(ourCpu), median(theirCpu));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ping_bench REFERENCE-BINARY (scripts/bench-ping builds it)\n");
    return 2;
  }
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  unsigned cores = unsigned(CPU_COUNT(&startCpus()));
  // The host runs this many threads whatever the machine (its own rule, repeated here).
  unsigned hostThreads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  {
    Pair p;
    if (!p.start(argv[1])) return 1;
    std::string how = "as they come (" + std::to_string(cores) + " cores, the host on " +
                      std::to_string(hostThreads) + " threads)";
    if (!compare(p, how.c_str())) return 1;
  }
  // Per request of equal hardware: both servers on the host's number of cores, wrk on the rest.
  if (cores < hostThreads + 2) {
    std::printf("too few cores to hold the servers apart from wrk; the run above is the only one\n");
    return 0;
  }
  if (!holdTo(0, hostThreads)) {
    std::fprintf(stderr, "could not set this process's cores\n");
    return 1;
  }
  Pair p;
  if (!p.start(argv[1]) || !holdTo(hostThreads, cores)) return 1;
  std::string how = "both servers held to the same " + std::to_string(hostThreads) + " cores, wrk on the other " +
                    std::to_string(cores - hostThreads);
  return compare(p, how.c_str()) ? 0 : 1;
}
