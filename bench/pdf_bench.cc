// PDF export: end-to-end "/api/pdf" time with Debian's Chromium for the sample quote and for a
// 200-line quote over several pages, the part spent in the browser, and what the virtual time
// budget costs. Prints figures; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <string>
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

struct Run {
  double total, browser;
};

}  // namespace

int main() {
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  HostProcess host;
  auto log = host.home.path / "chromium.log";
  auto timing = host.home.path / "browser.ns";
  // Windows are only recorded; the headless printer is Debian's Chromium, timed around its run.
  writeScript(host.bin / "chromium",
              recorder(log) +
                  "case \"$1\" in --headless=*) s=$(date +%s%N); /usr/bin/chromium \"$@\" >/dev/null 2>&1;"
                  " e=$(date +%s%N); echo $((e - s)) >> '" + timing.string() + "';; esac\n");
  if (!host.start()) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  auto docs = bodies(host.home.path);
  if (docs.size() != 2) {
    std::fprintf(stderr, "node gave no print bodies\n");
    return 1;
  }
  const char* names[] = {"sample quote", "200-line quote"};
  const int runs = 7;
  std::string lastURL[2];
  for (int d = 0; d < 2; ++d) {
    std::vector<double> totals, browsers, own;
    int pages = 0;
    for (int i = 0; i < runs + 1; ++i) {
      auto t = Clock::now();
      auto r = host.api("POST", "/api/pdf", docs[d]);
      double total = msSince(t);
      if (!r || r->status != 200) {
        std::fprintf(stderr, "export failed: %s\n", r ? r->body.c_str() : "no answer");
        return 1;
      }
      double browser = std::stod(splitLines(readFile(timing)).back()) / 1e6;
      std::string path(boost::json::parse(r->body).at("path").as_string());
      if (i == 0) {  // the first run also makes the browser profile: reported apart
        std::printf("%s: first export %.0f ms (browser %.0f ms, new profile)\n", names[d], total, browser);
        std::string info = commandOutput("pdfinfo '" + path + "'");
        auto at = info.find("Pages:");
        if (at != std::string::npos) pages = std::atoi(info.c_str() + at + 6);
        continue;
      }
      totals.push_back(total);
      browsers.push_back(browser);
      own.push_back(total - browser);
      fs::remove(path);
    }
    auto calls = host.calls("chromium");
    lastURL[d] = calls.back()[8];
    std::printf("%s (%d page%s): /api/pdf median %.0f ms (min %.0f, max %.0f) over %d runs; browser median %.0f ms "
                "(%.0f%% of the total); host's own part median %.1f ms\n",
                names[d], pages, pages == 1 ? "" : "s", median(totals), *std::min_element(totals.begin(), totals.end()),
                *std::max_element(totals.begin(), totals.end()), runs, median(browsers),
                100 * median(browsers) / median(totals), median(own));
  }

  // The same headless print with other virtual time budgets: if the budget were waited out in
  // real time, 8000 would cost about 8 s more than 0.
  auto calls = host.calls("chromium");
  std::vector<std::string> args = calls.back();
  const int budgets[] = {0, 1000, 8000, 30000};
  std::vector<double> times[std::size(budgets)];
  auto out = host.home.path / "budget.pdf";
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
