// PDF export: printPDF with stub browsers (sizes, failures, the time limit), "/api/pdf" over HTTP,
// and real PDFs from Debian's Chromium checked with poppler-utils.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app.h"
#include "liveness.h"
#include "pdf.h"
#include "platform.h"
#include "printer.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A stub browser body: finds the --print-to-pdf= path, then runs `then` with it in $out.
std::string stub(const fs::path& log, const std::string& then) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
         "'\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n" + then +
         "\n";
}

// A shell line that writes into "$out" what `first` prints, then zeros up to `bytes` bytes
// in all, ending as a whole PDF does.
std::string whole(int bytes, const std::string& first = "true") {
  // "\nstartxref\n116\n%%EOF\n", 21 bytes, as printf is given it.
  return "{ " + first + "; head -c " + std::to_string(bytes - 21) +
         " /dev/zero; printf '\\nstartxref\\n116\\n%%%%EOF\\n'; } > \"$out\"";
}

// Gone, or only a zombie waiting for its reaper, within a second (a kill lands a moment later).
bool ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Process environment pointed at private folders for the in-process cases, put back afterwards.
class PrintPDF : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* v = std::getenv(k);
      saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
    bin = dir.path / "bin";
    out = dir.path / "out";
    fs::create_directories(bin);
    fs::create_directories(out);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", dir.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
    writeScript(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir.path / "opened").string() + "'\n");
    // Each case starts without a warm browser and without the memory of a refused one.
    endPrinter();
  }
  void TearDown() override {
    endPrinter();
    for (auto& [k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  void browser(const std::string& then) { writeScript(bin / "chromium", stub(dir.path / "args", then)); }
  // Names in the output folder.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  fs::path bin, out;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(PrintPDF, TheFileAloneDecides) {
  struct Case {
    const char* what;
    std::string then;
    std::optional<std::string> error;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"500 bytes", whole(500), std::nullopt, {"Doc.pdf"}},
      {"500 bytes and a failing exit", whole(500) + "; exit 3", std::nullopt, {"Doc.pdf"}},
      {"499 bytes", whole(499), pdfFailed, {}},
      {"an empty file", ": > \"$out\"", pdfFailed, {}},
      {"no file", "exit 0", pdfFailed, {}},
      {"a folder in its place", "mkdir \"$out\"", pdfFailed, {}},
      // A full disk: the browser exits 0 with the file cut short.
      {"no trailer", "head -c 4000 /dev/zero > \"$out\"", pdfFailed, {}},
      {"cut inside the trailer", whole(4000) + "; truncate -s 3990 \"$out\"", pdfFailed, {}},
      {"an end mark without startxref", "{ head -c 4000 /dev/zero; printf '\\n%%%%EOF\\n'; } > \"$out\"",
       pdfFailed, {}},
      {"startxref without its offset", "{ head -c 4000 /dev/zero; printf 'startxref\\n%%%%EOF'; } > \"$out\"",
       pdfFailed, {}},
      {"bytes after the end mark", whole(4000) + "; printf 'obj' >> \"$out\"", pdfFailed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
    browser(c.then);
    EXPECT_EQ(printPDF("http://127.0.0.1:1/kit?job=x", (out / "Doc.pdf").string()), c.error);
    EXPECT_EQ(files(), c.left);
    if (!c.error) {
      EXPECT_EQ(fs::file_size(out / "Doc.pdf"), 500u);
    }
  }
}

TEST_F(PrintPDF, RunsTheBrowserWithExactlyTheNineArguments) {
  browser(whole(600));
  std::string target = (out / "הצעה 7.pdf").string();
  ASSERT_EQ(printPDF("http://127.0.0.1:5/kit?job=0123456789abcdef0123", target), std::nullopt);
  std::vector<std::string> want = {
      "--headless=new",
      "--disable-gpu",
      "--no-first-run",
      "--no-pdf-header-footer",
      "--user-data-dir=" + (dir.path / "cache" / "Tarvelin" / "print").string(),
      "--run-all-compositor-stages-before-draw",
      "--virtual-time-budget=8000",
      "--print-to-pdf=" + target + ".part.pdf",
      "http://127.0.0.1:5/kit?job=0123456789abcdef0123",
  };
  if (geteuid() == 0) want.push_back("--no-sandbox");
  EXPECT_EQ(splitLines(readFile(dir.path / "args")), want);
  EXPECT_EQ(files(), std::vector<std::string>{"הצעה 7.pdf"});
}

TEST_F(PrintPDF, NoBrowserGivesTheEdgeMessage) {
  fs::create_directories(dir.path / "empty");
  setenv("PATH", (dir.path / "empty").c_str(), 1);
  EXPECT_EQ(printPDF("http://127.0.0.1:1/kit?job=x", (out / "Doc.pdf").string()), noBrowser);
  EXPECT_TRUE(files().empty());
}

TEST_F(PrintPDF, ANameTakenDuringThePrintIsKeptAndThePdfTakesTheNextNumber) {
  browser(whole(600) + "; mkdir -p '" + (out / "Doc.pdf" / "inside").string() + "'");
  std::string saved;
  ASSERT_EQ(printPDF("http://127.0.0.1:1/kit?job=x", (out / "Doc.pdf").string(), pdfLimit, &saved),
            std::nullopt);
  EXPECT_EQ(saved, (out / "Doc (2).pdf").string());
  EXPECT_EQ(fs::file_size(saved), 600u);
  EXPECT_TRUE(fs::is_directory(out / "Doc.pdf" / "inside"));
  EXPECT_EQ(files(), (std::vector<std::string>{"Doc (2).pdf", "Doc.pdf"}));
}

TEST_F(PrintPDF, AFailedRenameIsToldInHebrew) {
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  bool mayWrite = static_cast<bool>(std::ofstream(out / "probe"));
  fs::remove(out / "probe");
  fs::permissions(out, fs::perms::owner_all);
  if (mayWrite) GTEST_SKIP() << "this process may write into a folder without write permission (an administrator)";
  browser(whole(600) + "; chmod 555 '" + out.string() + "'");
  auto err = printPDF("http://127.0.0.1:1/kit?job=x", (out / "Doc.pdf").string());
  fs::permissions(out, fs::perms::owner_all);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "אין הרשאה לשמור בתיקייה " + out.string() + ".");
}

TEST_F(PrintPDF, AHangingBrowserIsKilledAtTheLimitWithAllItStarted) {
  // A file written before the hang is not taken: a killed browser may have left it half done.
  browser("head -c 4000 /dev/zero > \"$out\"\n"
          "sleep 300 & echo $! > '" + (dir.path / "child").string() + "'\n"
          "setsid sleep 300 & echo $! > '" + (dir.path / "own").string() + "'\n"
          "sleep 300");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(printPDF("http://127.0.0.1:1/kit?job=x", (out / "Doc.pdf").string(), 1s), pdfFailed);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(files().empty());
  for (const char* f : {"child", "own"}) {
    pid_t pid = std::atoi(readFile(dir.path / f).c_str());
    ASSERT_GT(pid, 0) << f;
    EXPECT_TRUE(ended(pid)) << f;
  }
}

TEST_F(PrintPDF, TheBusyCounterCoversTheExportOnEveryPath) {
  addr = "127.0.0.1:1";
  setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
  auto run = [](const std::string& body) {
    Request req;
    req.body = body;
    return pdfOp()(req);
  };
  struct Case {
    const char* what;
    std::optional<std::string> browser;  // none installed when empty
    const char* body;
    bool ok;
    bool seenBusy;  // the browser runs long enough to be seen
  };
  const Case cases[] = {
      {"printed", "sleep 0.6; " + whole(600), R"({"name":"A","data":{}})", true, true},
      {"too small", "sleep 0.6; head -c 10 /dev/zero > \"$out\"", R"({"name":"A"})", false, true},
      {"no browser", std::nullopt, R"({"name":"A"})", false, false},
      {"bad body", "sleep 0.6", R"({"name":1})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bin / "chromium");
    if (c.browser) browser(*c.browser);
    std::atomic<bool> sawBusy = false, done = false;
    std::thread watch([&] {
      while (!done) {
        if (busy()) sawBusy = true;
        std::this_thread::sleep_for(5ms);
      }
    });
    Result r = run(c.body);
    done = true;
    watch.join();
    EXPECT_FALSE(busy());
    EXPECT_EQ(std::holds_alternative<boost::json::value>(r), c.ok);
    if (c.seenBusy) {
      EXPECT_TRUE(sawBusy);
    }
  }
  // Only the printed one was opened, under its full path in the output folder.
  EXPECT_EQ(splitLines(readFile(dir.path / "opened")),
            std::vector<std::string>{(dir.path / "Documents" / "Ledgrove" / "A.pdf").string()});
}

// One run of the fake browser: its pid, its child's, and how it was run.
struct FakeRun {
  pid_t pid, child;
  std::string how;  // pipe, oneoff or other
  std::vector<std::string> args;
};

std::vector<FakeRun> fakeRuns(const fs::path& dir) {
  std::vector<FakeRun> out;
  for (auto& line : splitLines(readFile(dir / "runs"))) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    if (f.size() < 3) continue;
    out.push_back({std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), f[2], {f.begin() + 3, f.end()}});
  }
  return out;
}

// printPDF with the warm print browser played by the fake, in private folders.
class WarmPrinter : public PrintPDF {
 protected:
  void SetUp() override {
    PrintPDF::SetUp();
    fake = dir.path / "fake";
    fs::create_directories(fake);
    for (const char* k : {"FAKE_DIR", "FAKE_PIPE", "FAKE_ONEOFF"}) {
      const char* v = std::getenv(k);
      saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("FAKE_DIR", fake.c_str(), 1);
    setenv("FAKE_PIPE", "good", 1);
    setenv("FAKE_ONEOFF", "whole", 1);
    fs::create_symlink(FAKE_BROWSER, bin / "chromium");
  }
  void TearDown() override {
    PrintPDF::TearDown();
    printerIdle = std::chrono::minutes(3);
  }
  std::vector<FakeRun> runs() const { return fakeRuns(fake); }
  Status print(const std::string& name, std::chrono::milliseconds limit = pdfLimit) {
    return printPDF("http://127.0.0.1:1/kit?job=" + name, (out / (name + ".pdf")).string(), limit);
  }
  // Every process of every run has ended.
  void allEnded() {
    for (auto& r : runs()) {
      EXPECT_TRUE(ended(r.pid)) << r.how << " run " << r.pid;
      EXPECT_TRUE(ended(r.child)) << r.how << " run's child " << r.child;
    }
  }
  fs::path fake;
};

TEST_F(WarmPrinter, JobsShareOneBrowserEachOnItsOwnPage) {
  ASSERT_EQ(print("a"), std::nullopt);
  ASSERT_EQ(print("b"), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  // Each file is the print of its own job's page, with the backgrounds and the page's own
  // paper size and no margins of the browser's.
  for (const char* job : {"a", "b"}) {
    std::string pdf = readFile(out / (std::string(job) + ".pdf"));
    EXPECT_NE(pdf.find("http://127.0.0.1:1/kit?job=" + std::string(job) + " "), std::string::npos) << pdf;
    for (const char* setting : {"\"printBackground\":true", "\"preferCSSPageSize\":true", "\"marginTop\":0",
                                "\"marginLeft\":0", "\"displayHeaderFooter\":false"})
      EXPECT_NE(pdf.find(setting), std::string::npos) << setting;
  }
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  std::vector<std::string> want = {"--headless=new", "--disable-gpu", "--no-first-run",
                                   "--user-data-dir=" + (dir.path / "cache" / "Tarvelin" / "print").string()};
  if (geteuid() == 0) want.push_back("--no-sandbox");
  want.push_back("--remote-debugging-pipe");
  EXPECT_EQ(r[0].how, "pipe");
  EXPECT_EQ(r[0].args, want);
  EXPECT_FALSE(ended(r[0].pid));
  endPrinter();
  allEnded();
}

TEST_F(WarmPrinter, ABrowserThatDiedIsStartedAgain) {
  ASSERT_EQ(print("a"), std::nullopt);
  ASSERT_EQ(runs().size(), 1u);
  kill(runs()[0].pid, SIGKILL);
  ASSERT_TRUE(ended(runs()[0].pid));
  ASSERT_EQ(print("b"), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].how, "pipe");
  EXPECT_TRUE(ended(r[0].child));
  EXPECT_FALSE(ended(r[1].pid));
}

TEST_F(WarmPrinter, ABrokenBrowserLeavesNoProcessAndNoPartialFile) {
  struct Case {
    const char* what;
    const char* pipe;    // how the warm browser behaves
    const char* oneOff;  // whether a one-off run then prints
    std::chrono::milliseconds limit;
    std::optional<std::string> error;
    bool oneOffRan;
  };
  const Case cases[] = {
      {"the pipe closed at once, the one-off prints", "close", "whole", pdfLimit, std::nullopt, true},
      {"exits at start, the one-off prints", "refuse", "whole", pdfLimit, std::nullopt, true},
      {"answers garbage, the one-off prints", "garbage", "whole", pdfLimit, std::nullopt, true},
      {"answers garbage, the one-off prints nothing", "garbage", "none", pdfLimit, pdfFailed, true},
      {"hangs until the limit", "hang", "whole", 1000ms, pdfFailed, false},
      {"prints a truncated file", "truncate", "whole", pdfLimit, pdfFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    endPrinter();
    fs::remove(fake / "runs");
    for (auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
    setenv("FAKE_PIPE", c.pipe, 1);
    setenv("FAKE_ONEOFF", c.oneOff, 1);
    EXPECT_EQ(print("Doc", c.limit), c.error);
    EXPECT_EQ(files(), c.error ? std::vector<std::string>{} : std::vector<std::string>{"Doc.pdf"});
    auto r = runs();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].how, "pipe");
    EXPECT_EQ(r.size(), c.oneOffRan ? 2u : 1u);
    if (c.oneOffRan && r.size() == 2) {
      EXPECT_EQ(r[1].how, "oneoff");
    }
    allEnded();
  }
}

TEST_F(WarmPrinter, AfterAFailedStartExportsAreOneOffRuns) {
  setenv("FAKE_PIPE", "close", 1);
  ASSERT_EQ(print("a"), std::nullopt);
  ASSERT_EQ(print("b"), std::nullopt);
  std::vector<std::string> how;
  for (auto& r : runs()) how.push_back(r.how);
  EXPECT_EQ(how, (std::vector<std::string>{"pipe", "oneoff", "oneoff"}));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

TEST_F(WarmPrinter, EndsAfterTheIdleTime) {
  printerIdle = 200ms;
  ASSERT_EQ(print("a"), std::nullopt);
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  // Waited for without a bound of its own: the test is that it ends, not how soon.
  bool gone = false;
  for (int i = 0; i < 60 && !gone; ++i) gone = ended(r[0].pid);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(ended(r[0].child));
  // The next export starts a new one.
  ASSERT_EQ(print("b"), std::nullopt);
  EXPECT_EQ(runs().size(), 2u);
}

TEST(WarmPrinterHost, TheBrowserEndsWithTheHost) {
  HostProcess host;
  fs::path fake = host.home.path / "fake";
  fs::create_directories(fake);
  writeScript(host.bin / "chromium", recorder(host.home.path / "chromium.log") + "exec '" FAKE_BROWSER "' \"$@\"\n");
  ASSERT_TRUE(host.start({"FAKE_DIR=" + fake.string()}));
  auto r = host.api("POST", "/api/pdf", R"({"name":"A","data":{}})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::vector<FakeRun> warm;
  for (auto& run : fakeRuns(fake))
    if (run.how == "pipe") warm.push_back(run);
  ASSERT_EQ(warm.size(), 1u);
  EXPECT_FALSE(ended(warm[0].pid));
  host.kill();
  EXPECT_TRUE(ended(warm[0].pid));
  EXPECT_TRUE(ended(warm[0].child));
}

// "/api/pdf" through a host of its own with a stub browser.
class PdfRoute : public testing::Test {
 protected:
  void useBrowser(const std::string& then) { writeScript(host.bin / "chromium", stubFor(then)); }
  // Still records every call like the harness stub, so the host's start can find its port.
  std::string stubFor(const std::string& then) const {
    auto log = host.home.path / "chromium.log";
    return recorder(log) +
           "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
           "[ -n \"$out\" ] || exit 0\n" +
           then + "\n";
  }
  std::vector<std::string> saved() const {
    std::vector<std::string> names;
    if (fs::exists(host.docsDir()))
      for (auto& e : fs::directory_iterator(host.docsDir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string pathOf(const Reply& r) {
    auto v = boost::json::parse(r.body);
    return std::string(v.at("path").as_string());
  }
  HostProcess host;
};

TEST_F(PdfRoute, SavesUnderFreeCleanNamesAndOpensTheFile) {
  // The stub reads the print page it was sent to (its ninth argument), as the browser does,
  // before it writes.
  useBrowser("url=$9\n"
             "bash -c 'hp=${1#http://}; hp=${hp%%/*}; exec 3<>/dev/tcp/${hp%:*}/${hp#*:}; "
             "printf \"GET /%s HTTP/1.1\\r\\nHost: %s\\r\\nConnection: close\\r\\n\\r\\n\" \"${1#http://*/}\" \"$hp\" >&3; "
             "cat <&3' _ \"$url\" > '" + (host.home.path / "page.txt").string() + "'\n"
             + whole(700));
  ASSERT_TRUE(host.start());
  struct Case {
    const char* name;
    const char* file;
  };
  std::vector<std::vector<std::string>> paths;
  const Case cases[] = {
      {"הצעת מחיר 12 - משפחת כהן", "הצעת מחיר 12 - משפחת כהן.pdf"},
      {"הצעת מחיר 12 - משפחת כהן", "הצעת מחיר 12 - משפחת כהן (2).pdf"},
      {"", "Ledgrove.pdf"},
      {"???", "Ledgrove (2).pdf"},
      {"../../etc/passwd", "etc passwd.pdf"},
      {"a\\\\b:c", "a b c.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = host.api("POST", "/api/pdf", std::string(R"({"name":")") + c.name + R"(","data":{"doc":"x"},"parts":[]})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    std::string path = pathOf(*r);
    EXPECT_EQ(path, (host.docsDir() / c.file).string());
    EXPECT_EQ(fs::file_size(path), 700u);
    paths.push_back({path});
  }
  // Each saved file was opened; the opener runs on its own, so its calls may come late.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (host.calls("xdg-open").size() < paths.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  auto opened = host.calls("xdg-open");
  std::sort(opened.begin(), opened.end());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(opened, paths);
  auto names = saved();
  EXPECT_EQ(names.size(), std::size(cases));
  for (auto& n : names) EXPECT_EQ(n.find(".part.pdf"), std::string::npos) << n;

  // The browser was sent to the job's print page without auto=1 and was served that page;
  // once the export has ended the job is gone.
  auto calls = host.calls("chromium");
  std::string url = calls.back()[8];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex("http://" + host.host() + "/kit\\?job=([0-9a-f]{20})"))) << url;
  std::string seen = readFile(host.home.path / "page.txt");
  EXPECT_EQ(seen.rfind("HTTP/1.1 200", 0), 0u) << seen.substr(0, 200);
  EXPECT_NE(seen.find(R"(kitJob(Core.unpack({"doc":"x"}), []))"), std::string::npos);
  auto page = httpCall(host.port, "GET", "/kit?job=" + m[1].str(), host.host());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
}

TEST_F(PdfRoute, FailuresLeaveNothingAndOpenNothing) {
  useBrowser("head -c 499 /dev/zero > \"$out\"");
  ASSERT_TRUE(host.start());
  struct Case {
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"name":"Q","data":{}})", pdfFailed},
      {R"({"name":"Q","parts":"x"})", "המידע שנשלח לא תקין"},
      {R"(nonsense)", "המידע שנשלח לא תקין"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = host.api("POST", "/api/pdf", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(boost::json::parse(r->body).at("error").as_string(), c.error);
  }
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(host.calls("xdg-open").empty());
}

TEST_F(PdfRoute, TwoExportsAtOnceEachGetTheirOwnFile) {
  // Each stub run writes its own job id into the file, so a shared file would show.
  useBrowser("sleep 1; " + whole(600, "echo \"$9\""));
  ASSERT_TRUE(host.start());
  std::string paths[3];
  std::thread t[3];
  for (int i = 0; i < 3; ++i)
    t[i] = std::thread([&, i] {
      auto r = host.api("POST", "/api/pdf", R"({"name":"Same","data":{}})");
      if (r && r->status == 200) paths[i] = pathOf(*r);
    });
  for (auto& th : t) th.join();
  std::set<std::string> distinct(std::begin(paths), std::end(paths));
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_EQ(saved(), (std::vector<std::string>{"Same (2).pdf", "Same (3).pdf", "Same.pdf"}));
  std::set<std::string> urls;
  for (auto& p : paths) urls.insert(splitLines(readFile(p)).front());
  EXPECT_EQ(urls.size(), 3u);
}

}  // namespace

namespace {

// Text as pdftotext gives it, without the direction marks it puts around runs.
std::string pdfText(const fs::path& pdf) {
  std::string text = commandOutput("pdftotext -enc UTF-8 '" + pdf.string() + "' -");
  static const std::regex marks("\xE2\x80[\x8E\x8F\xAA-\xAE]|\xE2\x81[\xA6-\xA9]");
  return std::regex_replace(text, marks, "");
}

// The print bodies for the sample's quote and payment demand and for a long quote, one JSON
// text a line, made by the model script itself.
std::vector<std::string> sampleBodies() {
  TempDir tmp;
  std::ofstream(tmp.path / "bodies.js") << R"(
const C = require(process.argv[2]);
const d = C.sample();
const q = d.docs.find((o) => o.type === 'quote');
const long = { ...q, id: 'long', no: 2, lines: [] };
for (let i = 1; i <= 120; i++) long.lines.push(C.line({ desc: 'שורה ' + i, qty: 1, unit: 'יח׳', price: 10 }));
d.docs.push(long);
for (const o of d.docs) console.log(JSON.stringify({ name: C.TYPES[o.type] + ' ' + o.no, data: { data: d, doc: o.id }, parts: [] }));
)";
  return splitLines(commandOutput("node '" + (tmp.path / "bodies.js").string() + "' '" SOURCE_DIR "/web/core.js'"));
}

}  // namespace

// Program windows are only recorded; the headless printer is Debian's Chromium.
void realBrowser(HostProcess& host) {
  auto log = host.home.path / "chromium.log";
  writeScript(host.bin / "chromium", recorder(log) +
                                         "case \"$1\" in --headless=*) exec /usr/bin/chromium \"$@\";; esac\n");
}

TEST(RealPDF, SampleDocumentsPrintInHebrewOnA4) {
  HostProcess host;
  realBrowser(host);
  ASSERT_TRUE(host.start());
  auto bodies = sampleBodies();
  ASSERT_EQ(bodies.size(), 3u);
  struct Want {
    const char* heading;
    const char* number;
    int minPages, maxPages;
    std::vector<std::string> texts;
  };
  const std::vector<std::string> common = {"דוגמה שירותי שיפוצים", "ישראל ישראלי", "עוסק מורשה 123456789",
                                           "משפחת כהן לדוגמה", "לכבוד", "סה״כ לתשלום"};
  const Want wants[] = {
      {"הצעת מחיר", "מס׳ 1", 1, 1, {"4,059.20", "שיפוץ חדרי ילדים", "אישור הלקוח", "חתימה ותאריך", "תנאים"}},
      {"דרישת תשלום", "מס׳ 1", 1, 1, {"4,059.20", "2,859.20", "יתרה לתשלום", "פרטים לתשלום", "מסמך זה אינו חשבונית מס"}},
      {"הצעת מחיר", "מס׳ 2", 3, 8, {"שורה 1", "שורה 120", "1,416.00"}},
  };
  fs::path shots = fs::path(LEDGROVE_BIN).parent_path() / "screenshots";
  fs::create_directories(shots);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(wants[i].heading + std::string(" ") + wants[i].number);
    auto r = host.api("POST", "/api/pdf", bodies[i]);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    fs::path pdf = std::string(boost::json::parse(r->body).at("path").as_string());

    std::string info = commandOutput("pdfinfo -f 1 -l 99 '" + pdf.string() + "'");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")));
    int pages = std::stoi(m[1]);
    EXPECT_GE(pages, wants[i].minPages);
    EXPECT_LE(pages, wants[i].maxPages);
    std::regex size("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts");
    int sized = 0;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), size); it != std::sregex_iterator(); ++it, ++sized) {
      EXPECT_NEAR(std::stod((*it)[1]), 595, 0.5);
      EXPECT_NEAR(std::stod((*it)[2]), 842, 0.5);
    }
    EXPECT_EQ(sized, pages);

    std::string text = pdfText(pdf);
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a character without a glyph";
    std::vector<std::string> texts = common;
    texts.insert(texts.end(), {wants[i].heading, wants[i].number});
    texts.insert(texts.end(), wants[i].texts.begin(), wants[i].texts.end());
    for (auto& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;

    // Every font is embedded.
    auto fonts = splitLines(commandOutput("pdffonts '" + pdf.string() + "'"));
    ASSERT_GT(fonts.size(), 2u);
    std::size_t emb = fonts[0].find(" emb ") + 1;
    for (std::size_t f = 2; f < fonts.size(); ++f) EXPECT_EQ(fonts[f].substr(emb, 3), "yes") << fonts[f];

    if (i < 2) {
      std::string png = (shots / (i == 0 ? "pdf-quote" : "pdf-demand")).string();
      commandOutput("pdftoppm -png -r 80 -f 1 -l 1 -singlefile '" + pdf.string() + "' '" + png + "'");
      EXPECT_TRUE(fs::exists(png + ".png"));
    }
  }
}

// The browser refuses a second instance on one profile folder; exports at once still all succeed.
TEST(RealPDF, ExportsAtOnceAllSucceed) {
  HostProcess host;
  realBrowser(host);
  ASSERT_TRUE(host.start());
  std::string body = sampleBodies().at(0);
  std::optional<Reply> replies[3];
  std::thread t[3];
  for (int i = 0; i < 3; ++i) t[i] = std::thread([&, i] { replies[i] = host.api("POST", "/api/pdf", body); });
  for (auto& th : t) th.join();
  std::set<std::string> paths;
  for (auto& r : replies) {
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    std::string path(boost::json::parse(r->body).at("path").as_string());
    EXPECT_NE(pdfText(path).find("4,059.20"), std::string::npos) << path;
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 3u);
}

// The warm browser's print and the one-off run's look the same: paper, margins, backgrounds
// and page breaks, compared as pictures of every page.
TEST(RealPDF, TheWarmBrowserPrintsWhatTheOneOffRunPrints) {
  auto bodies = sampleBodies();
  ASSERT_EQ(bodies.size(), 3u);
  TempDir keep;
  auto exportAll = [&](bool pipe, const std::string& tag) {
    HostProcess host;
    auto log = host.home.path / "chromium.log";
    writeScript(host.bin / "chromium", recorder(log) +
                                           (pipe ? "" : "case \"$*\" in *--remote-debugging-pipe*) exit 1;; esac\n") +
                                           "case \"$1\" in --headless=*) exec /usr/bin/chromium \"$@\";; esac\n");
    ASSERT_TRUE(host.start());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      auto r = host.api("POST", "/api/pdf", bodies[i]);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      fs::copy_file(std::string(boost::json::parse(r->body).at("path").as_string()),
                    keep.path / (tag + std::to_string(i) + ".pdf"));
    }
    // Which road the prints took: over the pipe only, or one-off runs only.
    int oneOffs = 0;
    for (auto& call : host.calls("chromium"))
      for (auto& a : call) oneOffs += a.rfind("--print-to-pdf=", 0) == 0;
    EXPECT_EQ(oneOffs, pipe ? 0 : int(bodies.size()));
  };
  exportAll(true, "warm");
  exportAll(false, "oneoff");
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    auto pictures = [&](const std::string& tag) {
      fs::path pdf = keep.path / (tag + std::to_string(i) + ".pdf");
      std::string info = commandOutput("pdfinfo -f 1 -l 99 '" + pdf.string() + "' | grep -E '^(Pages|Page .* size)'");
      commandOutput("pdftoppm -r 30 -gray '" + pdf.string() + "' '" + (keep.path / tag).string() + "'");
      std::string pages;
      for (int p = 1; fs::exists(keep.path / (tag + "-" + std::to_string(p) + ".pgm")); ++p) {
        pages += readFile(keep.path / (tag + "-" + std::to_string(p) + ".pgm"));
        fs::remove(keep.path / (tag + "-" + std::to_string(p) + ".pgm"));
      }
      return std::make_pair(info, pages);
    };
    auto warm = pictures("warm");
    auto oneOff = pictures("oneoff");
    EXPECT_EQ(warm.first, oneOff.first);
    EXPECT_FALSE(warm.second.empty());
    EXPECT_TRUE(warm.second == oneOff.second) << "the pages' pictures differ";
  }
}
