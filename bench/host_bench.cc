// Host baseline: exec to the first answered "/", /api/ping throughput over keep-alive
// connections (wrk), and the idle resident memory. Prints figures; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "timing.h"


namespace {

// Scans the status lines for the label and parses what follows its six characters; stol skips the
// leading blanks and stops at the unit. Gives -1 when the file can't be opened or has no such
// line.
long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}


}  // namespace

int main() {
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");

  std::vector<double> starts;
  for (int i = 0; i < 15; ++i) {
    HostProcess h;
    auto t = Clock::now();
    h.launch();
    for (;;) {
      auto r = httpCall(47936, "GET", "/", "127.0.0.1:47936", "", {}, std::chrono::seconds(1));
      if (r && r->status == 200) break;
      // Retries until a 200 comes; the short pause keeps the polling from adding more than a
      // fraction of a millisecond to the figure.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    starts.push_back(msSince(t));
  }
  std::printf("exec to first answered \"/\": median %.1f ms, best %.1f ms (15 starts)\n", median(starts),
              *std::min_element(starts.begin(), starts.end()));

  HostProcess h;
  if (!h.start()) return 1;
  // Lets start-up activity settle, so the reading reflects an idle process.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("idle resident memory: %ld KiB\n", rssKiB(h.pid));

  std::string cmd = "wrk -t2 -c16 -d5s -H 'Host: " + h.host() + "' -H 'X-Token: " + h.token +
                    "' http://" + h.host() + "/api/ping";
  // wrk writes to the same stdout from another process; with output going to a pipe or file,
  // figures still buffered here would otherwise appear after its report.
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) std::printf("wrk did not run\n");
  std::printf("resident memory after the load: %ld KiB\n", rssKiB(h.pid));
  return 0;
}
