// Browsers packaged as snaps: found through the snap folder (links and launcher scripts
// included), given profile folders under ~/snap/<name>/common, and printing a PDF into their own
// folder when the output folder is one they may not write. The stub browser refuses hidden
// paths of the home folder as the snap's confinement does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "pdf.h"
#include "platform.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Records its arguments, then refuses like a confined snap: any hidden name below HOME
// outside HOME/snap/chromium; else makes the profile folder and writes a 600-byte PDF.
std::string confinedStub(const fs::path& log) {
  return recorder(log) + R"(home=$HOME
for a in "$@"; do
  case "$a" in --user-data-dir=*|--print-to-pdf=*) p="${a#*=}";; *) continue;; esac
  case "$p" in
    "$home"/snap/chromium/*) ;;
    "$home"/.*|"$home"/*/.*) echo "denied: $p" >&2; exit 1;;
  esac
done
for a in "$@"; do
  case "$a" in
    --user-data-dir=*) mkdir -p "${a#*=}" || exit 1;;
    --print-to-pdf=*) { head -c 579 /dev/zero; printf '\nstartxref\n116\n%%%%EOF\n'; } > "${a#*=}" || exit 1;;
  esac
done
)";
}

class Snap : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* v = std::getenv(k);
      saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
    home = fs::canonical(dir.path) / "home";
    root = fs::canonical(dir.path) / "snap";
    fs::create_directories(home);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "chromium" / "2874" / "usr" / "lib");
    savedRoot = snapRoot;
    snapRoot = root.string();
    setenv("HOME", home.c_str(), 1);
    // The usual folders: the cache is the hidden ~/.cache that a snap may not use.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    snapRoot = savedRoot;
    for (auto& [k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  // The stub as a snap installs it: the command a link into the snap's own folder.
  fs::path installSnap() {
    fs::path real = root / "chromium" / "2874" / "usr" / "lib" / "chrome";
    writeScript(real, confinedStub(dir.path / "calls.log"));
    fs::create_symlink(real, root / "bin" / "chromium");
    setenv("PATH", ((root / "bin").string() + ":/bin").c_str(), 1);
    return root / "bin" / "chromium";
  }
  std::string arg(const std::string& prefix) {
    for (auto& line : splitLines(readFile(dir.path / "calls.log")))
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
  }

  TempDir dir;
  fs::path home, root;
  std::string savedRoot;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Snap, ProfileFolderFollowsWhereTheBrowserComesFrom) {
  installSnap();
  fs::create_directories(dir.path / "usr");
  writeScript(dir.path / "usr" / "chromium-browser", "#!/bin/sh\nexec " + root.string() + "/bin/chromium \"$@\"\n");
  writeScript(dir.path / "usr" / "plain", "#!/bin/sh\nexec /usr/bin/chromium \"$@\"\n");
  fs::create_symlink(root / "bin" / "chromium", dir.path / "usr" / "link");
  const std::string snapDir = (home / "snap" / "chromium" / "common" / "Tarvelin").string();
  const std::string cacheDir = (home / ".cache" / "Tarvelin").string();
  struct Case {
    const char* what;
    fs::path browser;
    std::string want;
  } cases[] = {
      {"the snap's command", root / "bin" / "chromium", snapDir},
      {"an app of the snap (name.app)", root / "bin" / "chromium.chromedriver", snapDir},
      {"a file inside the snap", root / "chromium" / "2874" / "usr" / "lib" / "chrome", snapDir},
      {"a link to the snap's command", dir.path / "usr" / "link", snapDir},
      {"a launcher script that starts the snap", dir.path / "usr" / "chromium-browser", snapDir},
      {"a script that starts another browser", dir.path / "usr" / "plain", cacheDir},
      {"a browser of the system", "/usr/bin/chromium", cacheDir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(profileDir(c.browser.string()), c.want);
  }
}

TEST_F(Snap, ReachesOnlyVisibleFoldersOfHomeAndItsOwn) {
  std::string snap = installSnap().string();
  struct Case {
    const char* what;
    std::string dir;
    bool snapReaches;
  } cases[] = {
      {"Documents under home", (home / "Documents" / "Ledgrove").string(), true},
      {"a hidden folder of home", (home / ".local" / "docs").string(), false},
      {"a hidden folder deeper down", (home / "work" / ".old" / "x").string(), false},
      {"its own folder", (home / "snap" / "chromium" / "common" / "Tarvelin").string(), true},
      {"another snap's folder", (home / "snap" / "brave" / ".x").string(), false},
      {"outside home", "/srv/shared", false},
      {"a name that only begins like home", home.string() + "x/Documents", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(browserReaches(snap, c.dir), c.snapReaches);
    EXPECT_TRUE(browserReaches("/usr/bin/chromium", c.dir));
  }
}

TEST_F(Snap, PrintsThroughFoldersItMayUse) {
  installSnap();
  const fs::path own = home / "snap" / "chromium" / "common" / "Tarvelin";
  struct Case {
    const char* what;
    fs::path out;
    fs::path printedTo;
  } cases[] = {
      {"visible output folder: printed beside the target", home / "Documents" / "Ledgrove",
       home / "Documents" / "Ledgrove" / "Doc.pdf.part.pdf"},
      {"hidden output folder: printed into its own folder", home / ".hidden" / "Ledgrove",
       own / "Doc.pdf.part.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.path / "calls.log");
    fs::create_directories(c.out);
    std::string target = (c.out / "Doc.pdf").string();
    ASSERT_EQ(printPDF("http://127.0.0.1:1/kit?job=x", target), std::nullopt);
    EXPECT_EQ(arg("--user-data-dir="), (own / "print").string());
    EXPECT_EQ(arg("--print-to-pdf="), c.printedTo.string());
    EXPECT_EQ(fs::file_size(target), 600u);
    EXPECT_FALSE(fs::exists(c.printedTo));
    EXPECT_FALSE(fs::exists(target + ".part.pdf"));
  }
}

TEST_F(Snap, TheSameBrowserOutsideASnapIsRefusedTheHiddenCache) {
  // What the confinement did before the snap was recognised: the print profile under
  // ~/.cache is refused, and the export fails.
  installSnap();
  snapRoot = (dir.path / "elsewhere").string();
  fs::create_directories(home / "Documents");
  EXPECT_EQ(printPDF("http://127.0.0.1:1/kit?job=x", (home / "Documents" / "Doc.pdf").string()), pdfFailed);
  EXPECT_EQ(arg("--user-data-dir="), (home / ".cache" / "Tarvelin" / "print").string());
}

TEST_F(Snap, WindowsGetTheSnapsProfileAndTheProgramsClass) {
  installSnap();
  ASSERT_TRUE(openApp("http://127.0.0.1:47936/", 1400, 900, false));
  const fs::path window = home / "snap" / "chromium" / "common" / "Tarvelin" / "window";
  for (int i = 0; i < 200 && !fs::is_directory(window); ++i) usleep(10000);
  EXPECT_TRUE(fs::is_directory(window));
  EXPECT_EQ(arg("--user-data-dir="), window.string());
  EXPECT_EQ(arg("--class="), "Ledgrove");
}

}  // namespace
