// PDF export: end-to-end "/api/pdf" time with Debian's Chromium for the sample quote and for a
// 200-line quote over several pages, on the warm print browser beside the one-off run (and the
// part of that spent in the browser), the warm browser's memory, and what the one-off run's
// virtual time budget costs. Prints figures; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

// The print bodies of the sample quote and of a quote of 200 lines, made by the model script.
std::vector<std::string> bodies(const fs::path& dir) {
  std::ofstream(dir / "bodies.js") << R"(
const C = require(process.argv[2]);
const d = C.sample();
const q = d.docs.find((o) => o.type === 'quote');
const long = { ...q, id: 'long', no: 2, lines: [] };
for (let i = 1; i <= 200; i++)
  long.lines.push(C.line({ desc: 'שורה ' + i + ' של עבודה לדוגמה', qty: 1 + (i % 4), unit: 'שעה', price: 180, disc: i % 7 ? 0 : 5 }));
d.docs.push(long);
for (const o of [q, long]) console.log(JSON.stringify({ name: 'bench', data: { data: d, doc: o.id }, parts: [] }));
)";
  fs::path core = fs::path(__FILE__).parent_path().parent_path() / "web" / "core.js";
  return splitLines(commandOutput("node '" + (dir / "bodies.js").string() + "' '" + core.string() + "'"));
}

// The memory of the warm print browser: the proportional set size of every process of the
// tree whose root was started with the pipe, in MB.
double warmMemory(const fs::path& profile, int* count) {
  std::map<int, int> parent;
  std::set<int> roots;
  for (auto& e : fs::directory_iterator("/proc")) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = readFile(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    parent[pid] = std::atoi(stat.c_str() + close + 4);
    std::string cmd = readFile(e.path() / "cmdline");
    if (cmd.find("--remote-debugging-pipe") != std::string::npos && cmd.find(profile.string()) != std::string::npos)
      roots.insert(pid);
  }
  double kb = 0;
  *count = 0;
  for (auto& [pid, ppid] : parent) {
    bool inTree = false;
    for (int p = pid; p > 1 && !inTree; p = parent.count(p) ? parent[p] : 0) inTree = roots.count(p) > 0;
    if (!inTree) continue;
    std::string rollup = readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    auto at = rollup.find("\nPss:");
    if (at == std::string::npos) continue;
    kb += std::atof(rollup.c_str() + at + 5);
    ++*count;
  }
  return kb / 1024;
}

// The arguments of the host's last one-off print.
std::vector<std::string> lastOneOff(const HostProcess& host) {
  auto calls = host.calls("chromium");
  for (auto c = calls.rbegin(); c != calls.rend(); ++c)
    for (auto& a : *c)
      if (a.rfind("--print-to-pdf=", 0) == 0) return *c;
  return {};
}

int pageCount(const std::string& path) {
  std::string info = commandOutput("pdfinfo '" + path + "'");
  auto at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

}  // namespace

int main() {
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  // Two hosts side by side: one prints on its warm browser; the other's browser refuses the
  // pipe, so that each of its exports is the one-off run, timed around the browser.
  // The program's port is held by a listener that is no copy of the program, so that both
  // hosts take ports of their own instead of handing over to each other.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(47936);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (holder < 0 || bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(holder, 16) != 0) {
    std::fprintf(stderr, "cannot hold the program's port\n");
    return 1;
  }
  std::thread([holder] {
    for (int c; (c = accept(holder, nullptr, nullptr)) >= 0;) close(c);
  }).detach();
  HostProcess warm, oneOff;
  writeScript(warm.bin / "chromium", recorder(warm.home.path / "chromium.log") +
                                         "case \"$1\" in --headless=*) exec /usr/bin/chromium \"$@\";; esac\n");
  auto timing = oneOff.home.path / "browser.ns";
  writeScript(oneOff.bin / "chromium",
              recorder(oneOff.home.path / "chromium.log") +
                  "case \"$*\" in *--remote-debugging-pipe*) exit 1;; esac\n"
                  "case \"$1\" in --headless=*) s=$(date +%s%N); /usr/bin/chromium \"$@\" >/dev/null 2>&1;"
                  " e=$(date +%s%N); echo $((e - s)) >> '" + timing.string() + "';; esac\n");
  if (!warm.start() || !oneOff.start()) {
    std::fprintf(stderr, "the hosts did not start\n");
    return 1;
  }
  auto docs = bodies(warm.home.path);
  if (docs.size() != 2) {
    std::fprintf(stderr, "node gave no print bodies\n");
    return 1;
  }
  auto exportOn = [](HostProcess& host, const std::string& body, double* ms) -> std::string {
    auto t = Clock::now();
    auto r = host.api("POST", "/api/pdf", body);
    *ms = msSince(t);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "export failed: %s\n", r ? r->body.c_str() : "no answer");
      std::exit(1);
    }
    return std::string(boost::json::parse(r->body).at("path").as_string());
  };
  const char* names[] = {"sample quote", "200-line quote"};
  const int runs = 7;
  std::string lastURL[2];
  for (int d = 0; d < 2; ++d) {
    // The first export of each also starts the warm browser or makes the one-off's profile.
    double first;
    std::string path = exportOn(oneOff, docs[d], &first);
    int pages = pageCount(path);
    std::printf("%s (%d page%s): first one-off export %.0f ms (new profile)", names[d], pages,
                pages == 1 ? "" : "s", first);
    exportOn(warm, docs[d], &first);
    std::printf(", first warm export %.0f ms%s\n", first, d == 0 ? " (the browser's start included)" : "");
    std::vector<double> cold, hot, browsers, own;
    // Interleaved, so that a busy moment of the machine weighs on both alike.
    for (int i = 0; i < runs; ++i) {
      double ms;
      fs::remove(exportOn(oneOff, docs[d], &ms));
      auto times = splitLines(readFile(timing));
      if (times.empty()) {
        std::fprintf(stderr, "no browser time in %s\n", timing.c_str());
        return 1;
      }
      double browser = std::stod(times.back()) / 1e6;
      cold.push_back(ms);
      browsers.push_back(browser);
      own.push_back(ms - browser);
      fs::remove(exportOn(warm, docs[d], &ms));
      hot.push_back(ms);
    }
    lastURL[d] = lastOneOff(oneOff).at(8);
    double ratio = median(hot) / median(cold);
    std::printf("  one-off run: /api/pdf median %.0f ms (min %.0f, max %.0f) over %d runs; browser median %.0f ms "
                "(%.0f%% of the total); host's own part median %.1f ms\n",
                median(cold), *std::min_element(cold.begin(), cold.end()),
                *std::max_element(cold.begin(), cold.end()), runs, median(browsers),
                100 * median(browsers) / median(cold), median(own));
    std::printf("  warm browser: /api/pdf median %.0f ms (min %.0f, max %.0f) over %d runs: %.2fx the one-off run%s\n",
                median(hot), *std::min_element(hot.begin(), hot.end()), *std::max_element(hot.begin(), hot.end()),
                runs, ratio, d == 0 ? " (goal: at most 0.30x)" : "");
  }
  int procs = 0;
  double mb = warmMemory(warm.home.path, &procs);
  std::printf("warm print browser's memory while it runs: %.0f MB (proportional set size of its %d processes)\n", mb,
              procs);

  // The same headless print with other virtual time budgets: if the budget were waited out in
  // real time, 8000 would cost about 8 s more than 0.
  std::vector<std::string> args = lastOneOff(oneOff);
  const int budgets[] = {0, 1000, 8000, 30000};
  std::vector<double> times[std::size(budgets)];
  auto out = oneOff.home.path / "budget.pdf";
  // Rounds over the budgets, so that a busy moment of the machine weighs on all of them alike.
  for (int round = 0; round < 7; ++round) {
    for (std::size_t b = 0; b < std::size(budgets); ++b) {
      std::string cmd = "/usr/bin/chromium";
      for (auto a : args) {
        if (a.rfind("--virtual-time-budget=", 0) == 0) {
          if (budgets[b] == 0) continue;
          a = "--virtual-time-budget=" + std::to_string(budgets[b]);
        }
        if (a.rfind("--print-to-pdf=", 0) == 0) a = "--print-to-pdf=" + out.string();
        if (a.rfind("http://", 0) == 0) a = lastURL[0];
        cmd += " '" + a + "'";
      }
      auto t = Clock::now();
      commandOutput(cmd + " 2>/dev/null");
      times[b].push_back(msSince(t));
      std::error_code ec;
      if (fs::file_size(out, ec) < 500 || ec) std::printf("  budget %d: no PDF\n", budgets[b]);
      fs::remove(out, ec);
    }
  }
  for (std::size_t b = 0; b < std::size(budgets); ++b)
    std::printf("sample quote, browser alone, %s: median %.0f ms over 7 runs\n",
                budgets[b] ? ("--virtual-time-budget=" + std::to_string(budgets[b])).c_str() : "no budget argument",
                median(times[b]));
  return 0;
}
