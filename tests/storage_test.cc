// Storage helpers in-process: path joining, name cleaning, free names and safe writes.
#include "storage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// The names in `dir` that end as temporaries do.
std::set<std::string> temporaries(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(".tmp")) out.insert(e.path().filename().string());
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SafeName, CleansUserNames) {
  const std::string hebrew70 = repeat("א", 70);
  const std::string spaceAt60 = repeat("a", 59) + " b";
  struct Case {
    std::string name, want;
  } cases[] = {
      {"a/b:c", "a b c"},
      {"  report  \t 2 ", "report 2"},
      {"name. . .", "name"},
      {"...", "Ledgrove"},
      {"", "Ledgrove"},
      {"???", "Ledgrove"},
      {"//??**", "Ledgrove"},
      {" . .\t. ", "Ledgrove"},
      {"a<>b|\"c\\d", "a b c d"},
      {"line\nfeed\x01here\x1f", "line feed here"},
      // Unicode white space: no-break space, next line, ideographic space, line separator.
      {"a\u00A0\u00A0b\u0085c\u3000d\u2028e", "a b c d e"},
      {"\u2003\u2003centred\u202F", "centred"},
      // No hidden files: leading dots go, with the spaces between them.
      {".env", "env"},
      {"..hidden.", "hidden"},
      {". . name", "name"},
      {"../../etc/passwd", "etc passwd"},
      {"/abs/path", "abs path"},
      {"C:\\Windows\\win.ini", "C Windows win.ini"},
      {hebrew70, repeat("א", 60)},
      {spaceAt60, repeat("a", 59) + " "},
      {repeat("a", 60) + ".", repeat("a", 60)},
      {repeat("a", 59) + ".b", repeat("a", 59) + "."},
      // At most 200 bytes, cut at a character's end: 50 emoji of 4 bytes, 60 of 3.
      {repeat("😀", 61), repeat("😀", 50)},
      {"a" + repeat("😀", 60), "a" + repeat("😀", 49)},
      {repeat("中", 61), repeat("中", 60)},
      {"הצעת מחיר 12", "הצעת מחיר 12"},
      // Names Windows would open as devices, in any folder and with any extension.
      {"CON", "Ledgrove"},
      {"nul.txt", "Ledgrove"},
      {"Aux .x", "Ledgrove"},
      {"com1", "Ledgrove"},
      {"LPT9", "Ledgrove"},
      {"COM10", "COM10"},
      {"Console", "Console"},
      {"Connie", "Connie"},
      // Format characters are dropped, not turned into spaces: nothing invisible stays to
      // turn the name around or hide in it.
      {"report\u202Efdp.exe", "reportfdp.exe"},
      {"\uFEFFbom", "bom"},
      {"zero\u200Bwidth\u2060joiner", "zerowidthjoiner"},
      {"\u200Fמחיר\u200E 12\u2066\u2069", "מחיר 12"},
      {"soft\u00ADhyphen", "softhyphen"},
      {"tag\U000E0041\U000E007F", "tag"},
      {"a \u202E b", "a b"},
      {"\u202E\u200B", "Ledgrove"},
  };
  for (auto& c : cases) EXPECT_EQ(safeName(c.name, "Ledgrove"), c.want) << c.name;
  EXPECT_EQ(safeName(hebrew70, "x").size(), 120u);
}

TEST(SafeName, KeepsBytesThatAreNotUtf8AndCountsEachAsOne) {
  std::string bad = repeat("\xFF", 61);
  EXPECT_EQ(safeName(bad, "x"), repeat("\xFF", 60));
}

struct FreePathCase {
  const char* label;
  std::vector<std::string> files, folders;
  std::string want;
};

TEST(FreePath, NumbersFromTwoAndCountsAnythingPresentAsTaken) {
  const FreePathCase cases[] = {
      {"empty folder", {}, {}, "Quote.pdf"},
      {"first taken", {"Quote.pdf"}, {}, "Quote (2).pdf"},
      {"two taken", {"Quote.pdf", "Quote (2).pdf"}, {}, "Quote (3).pdf"},
      {"only the second taken", {"Quote (2).pdf"}, {}, "Quote.pdf"},
      {"a folder of that name", {}, {"Quote.pdf"}, "Quote (2).pdf"},
      {"other extension", {"Quote.docx"}, {}, "Quote.pdf"},
  };
  for (auto& c : cases) {
    TempDir d;
    for (auto& f : c.files) std::ofstream(d.path / f) << "x";
    for (auto& f : c.folders) fs::create_directory(d.path / f);
    EXPECT_EQ(freePath(d.path.string(), "Quote", ".pdf"), (d.path / c.want).string()) << c.label;
  }
}

TEST(FreePath, ALinkCountsAsTakenEvenWhenItLeadsNowhere) {
  TempDir d;
  fs::create_symlink(d.path / "nowhere", d.path / "Quote.pdf");
  EXPECT_EQ(freePath(d.path.string(), "Quote", ".pdf"), (d.path / "Quote (2).pdf").string());
}

TEST(FreePath, MissingFolderMeansFreeButAFileInPlaceOfTheFolderEndsAtTheBound) {
  TempDir d;
  EXPECT_EQ(freePath((d.path / "no" / "such").string(), "Q", ".csv"),
            (d.path / "no" / "such" / "Q.csv").string());
  // Every candidate's question fails with "not a folder", which is not absence.
  std::ofstream(d.path / "file") << "x";
  EXPECT_EQ(freePath((d.path / "file").string(), "Q", ".csv"), std::nullopt);
}

TEST(SaveNew, WritesNumberedFilesAndFailsWithoutAFolder) {
  TempDir d;
  auto first = saveNew(d.path.string(), "גיבוי", ".mismach", "one");
  auto second = saveNew(d.path.string(), "גיבוי", ".mismach", "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (d.path / "גיבוי.mismach").string());
  EXPECT_EQ(*second, (d.path / "גיבוי (2).mismach").string());
  EXPECT_EQ(readFile(*first), "one");
  EXPECT_EQ(readFile(*second), "two");
  EXPECT_EQ(saveNew((d.path / "missing").string(), "x", ".csv", "y"), std::nullopt);
  // Nothing but the two saved files: no temporary stays beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 2);
}

TEST(MoveToFree, NeverReplacesAndTakesTheNextNumber) {
  TempDir d;
  std::ofstream(d.path / "part") << "new";
  std::ofstream(d.path / "Quote.pdf") << "old";
  auto path = moveToFree((d.path / "part").string(), d.path.string(), "Quote", ".pdf");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (d.path / "Quote (2).pdf").string());
  EXPECT_EQ(readFile(d.path / "Quote.pdf"), "old");
  EXPECT_EQ(readFile(*path), "new");
  EXPECT_FALSE(fs::exists(d.path / "part"));
  // A folder moves the same way.
  fs::create_directories(d.path / "held" / "inside");
  path = moveToFree((d.path / "held").string(), d.path.string(), "Quote", ".pdf");
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::is_directory(fs::path(*path) / "inside"));
  // Nothing to move: the failure comes back.
  std::optional<FileError> failed;
  EXPECT_FALSE(moveToFree((d.path / "gone").string(), d.path.string(), "Quote", ".pdf", &failed));
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->text.find("gone"), std::string::npos) << failed->text;
}

TEST(WriteFileSafe, ReplacesWholeAndMakesFolders) {
  TempDir d;
  std::string target = (d.path / "a" / "b" / "data.json").string();
  ASSERT_EQ(writeFileSafe(target, std::string(100000, 'x')), std::nullopt);
  ASSERT_EQ(writeFileSafe(target, "{}"), std::nullopt);
  EXPECT_EQ(readFile(target), "{}");
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  // The program's own files hold business and client details: the user's alone, whatever
  // the umask says.
  mode_t old = umask(0);
  ASSERT_EQ(writeFileSafe((d.path / "c" / "d" / "x.json").string(), "{}"), std::nullopt);
  umask(old);
  for (auto p : {d.path / "a" / "b" / "data.json", d.path / "c" / "d" / "x.json"}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    for (auto f : {p.parent_path(), p.parent_path().parent_path()}) {
      ASSERT_EQ(stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }
  }
  ASSERT_EQ(writeFileSafe(target, ""), std::nullopt);
  EXPECT_EQ(readFile(target), "");
}

// Work given to run beside the folder's flush (letting go of the file replaced) comes after
// the rename, and is over when the replace returns; a rename that fails runs none of it.
TEST(WriteFileSafe, WorkBesideTheFolderFlushFollowsTheRename) {
  TempDir d;
  std::string target = (d.path / "data.json").string();
  ASSERT_EQ(writeFileSafe(target, std::string(200000, 'o')), std::nullopt);
  TempWriter w;
  ASSERT_EQ(w.open(target), std::nullopt);
  ASSERT_EQ(w.append("new"), std::nullopt);
  std::optional<HeldFile> old(std::in_place, target);
  std::string seen;
  ASSERT_EQ(w.replace(target, [&] {
    seen = readFile(target);
    old->close();
  }), std::nullopt);
  EXPECT_EQ(seen, "new");
  EXPECT_EQ(temporaries(d.path), std::set<std::string>{});

  std::string folder = (d.path / "held").string();
  fs::create_directories(folder + "/inside");
  ASSERT_EQ(w.open(folder), std::nullopt);
  bool ran = false;
  EXPECT_TRUE(w.replace(folder, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(temporaries(d.path), std::set<std::string>{});
}

// A file-size limit on this process while it lives: a longer write is refused (as root too),
// with the signal that would end the process ignored.
struct FileSizeLimit {
  rlimit old{};
  void (*oldHandler)(int) = SIG_DFL;
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
};

TEST(WriteFileSafe, FailuresLeaveTheTargetAsItWas) {
  TempDir d;
  std::string target = (d.path / "data.json").string();
  ASSERT_EQ(writeFileSafe(target, "old"), std::nullopt);

  // The system refuses the bytes: the write step fails and takes its temporary with it.
  {
    FileSizeLimit limit(16);
    auto e = writeFileSafe(target, std::string(1000, 'n'));
    ASSERT_TRUE(e);
    EXPECT_NE(e->text.find(target + "."), std::string::npos) << e->text;
    EXPECT_NE(e->text.find(".tmp"), std::string::npos) << e->text;
  }
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(temporaries(d.path), std::set<std::string>{});

  // The target is a folder with content: the rename fails and takes its temporary with it.
  std::string folder = (d.path / "held").string();
  fs::create_directories(folder + "/inside");
  ASSERT_TRUE(writeFileSafe(folder, "new"));
  EXPECT_EQ(temporaries(d.path), std::set<std::string>{});
  EXPECT_TRUE(fs::is_directory(folder + "/inside"));

  // A link planted at the fixed temporary name of older versions is never written through.
  std::ofstream(d.path / "elsewhere") << "theirs";
  fs::create_symlink(d.path / "elsewhere", target + ".tmp");
  ASSERT_EQ(writeFileSafe(target, "mine"), std::nullopt);
  EXPECT_EQ(readFile(d.path / "elsewhere"), "theirs");
  EXPECT_EQ(readFile(target), "mine");
  EXPECT_FALSE(fs::is_symlink(target));
  fs::remove(target + ".tmp");

  // The folder to make is a file.
  std::ofstream(d.path / "plain") << "x";
  EXPECT_TRUE(writeFileSafe((d.path / "plain" / "x.json").string(), "new"));
  EXPECT_EQ(readFile(d.path / "plain"), "x");
}

TEST(WriteFileSafe, WritersOfOneTargetNeverShareATemporary) {
  TempDir d;
  std::string target = (d.path / "data.json").string();
  std::vector<std::string> bodies;  // each writer's own, of a length of its own
  for (int i = 0; i < 4; ++i) bodies.push_back(std::string(30000 * (i + 1), char('a' + i)));
  ASSERT_EQ(writeFileSafe(target, bodies[0]), std::nullopt);
  std::atomic<int> failed{0}, torn{0};
  std::atomic<bool> done{false};
  // Meanwhile a reader, and the sweep of stale temporaries that a window's start runs.
  std::thread reader([&] {
    while (!done) {
      auto text = readWhole(target);
      if (!text || std::find(bodies.begin(), bodies.end(), *text) == bodies.end()) ++torn;
    }
  });
  std::thread sweeper([&] {
    while (!done) dropStaleTemps(d.path.string(), [](std::string_view name) { return name == "data.json"; });
  });
  std::vector<std::thread> writers;
  for (auto& body : bodies)
    writers.emplace_back([&] {
      for (int round = 0; round < 100; ++round)
        if (writeFileSafe(target, body)) ++failed;
    });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  sweeper.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), readFile(target)), bodies.end());
  EXPECT_EQ(temporaries(d.path), std::set<std::string>{});
}

TEST(DropStaleTemps, TakesTheTemporariesOfTheNamesGivenAndNothingElse) {
  TempDir d;
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool folder, gone;
  } cases[] = {
      {"data.json.tmp", false, true},
      {"data.json." + hex + ".tmp", false, true},
      {"prefs.json." + hex + ".tmp", false, true},
      {"data.json", false, false},
      {"data.json.notes.tmp", false, false},
      {"data.json.0123456789ABCDEF.tmp", false, false},
      {"data.json.0123456789abcde.tmp", false, false},
      {"data.json." + hex + ".tmp.bak", false, false},
      {"other.json." + hex + ".tmp", false, false},
      {"notes.tmp", false, false},
      {".tmp", false, false},
      {"draft.json." + hex + ".tmp", true, false},
      {"draft.json.tmp", true, false},
  };
  for (auto& c : cases) {
    if (c.folder) fs::create_directories(d.path / c.name / "inside");
    else std::ofstream(d.path / c.name) << "x";
  }
  // A link in a temporary's place goes as a link; what it points to stays.
  fs::create_symlink(d.path / "data.json", d.path / ("draft.json.fedcba9876543210.tmp"));
  dropStaleTemps(d.path.string(), [](std::string_view name) {
    return name == "data.json" || name == "draft.json" || name == "prefs.json";
  });
  for (auto& c : cases) EXPECT_EQ(fs::exists(d.path / c.name), !c.gone) << c.name;
  EXPECT_FALSE(fs::is_symlink(d.path / "draft.json.fedcba9876543210.tmp"));
  EXPECT_EQ(readFile(d.path / "data.json"), "x");
  // A missing folder is no failure.
  dropStaleTemps((d.path / "none").string(), [](std::string_view) { return true; });
}

TEST(Locations, FollowTheUserFoldersOnEveryCall) {
  PrivateHome home;
  EXPECT_EQ(configDir(), home.configDir().string());
  EXPECT_EQ(dataPath(), (home.configDir() / "data.json").string());
  EXPECT_EQ(backupDir(), (home.configDir() / "backups").string());
  EXPECT_FALSE(fs::exists(home.configDir()));
  EXPECT_EQ(outputDir(), home.docsDir().string());
  EXPECT_TRUE(fs::is_directory(home.docsDir()));

  // A documents folder named by the user-dirs file is followed at once.
  fs::create_directories(home.dir.path / "config");
  std::ofstream(home.dir.path / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  EXPECT_EQ(outputDir(), (home.dir.path / "Docs" / "Ledgrove").string());

  // Documents cannot be made: the path comes back all the same.
  std::ofstream(home.dir.path / "Blocked") << "x";
  std::ofstream(home.dir.path / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Blocked\"\n";
  EXPECT_EQ(outputDir(), (home.dir.path / "Blocked" / "Ledgrove").string());
}

}  // namespace

namespace {

TEST(OwnFolder, OnlyAFolderOfThisUsersOwnThatNoOneElseMayChange) {
  TempDir d;
  fs::create_directories(d.path / "mine");
  fs::create_directory_symlink(d.path / "mine", d.path / "link");
  fs::create_directories(d.path / "open");
  fs::permissions(d.path / "open", fs::perms::all);  // as the shared temporary folder
  fs::create_directories(d.path / "groups");
  fs::permissions(d.path / "groups", fs::perms::group_write, fs::perm_options::add);
  std::ofstream(d.path / "file") << "x";
  std::vector<std::pair<fs::path, bool>> cases = {{d.path / "mine", true},    {d.path / "link", true},
                                                  {d.path / "open", false},   {d.path / "groups", false},
                                                  {d.path / "file", false},   {d.path / "gone", false}};
  // Someone else's folder, and their link to a folder of ours: the root folder when it is
  // not ours, else ones given away when we may.
  struct stat st;
  fs::path theirs = d.path / "theirs", theirLink = d.path / "their-link";
  fs::create_directories(theirs);
  fs::create_directory_symlink(d.path / "mine", theirLink);
  if (stat("/", &st) == 0 && st.st_uid != geteuid()) cases.push_back({"/", false});
  else if (chown(theirs.c_str(), geteuid() + 1, getegid()) == 0) cases.push_back({theirs, false});
  if (lchown(theirLink.c_str(), geteuid() + 1, getegid()) == 0) cases.push_back({theirLink, false});
  for (auto& [path, own] : cases) EXPECT_EQ(ownFolder(path.string()), own) << path;
}

}  // namespace

namespace {

TEST(FaultMessage, SaysWhatStoodInTheWayAndWhere) {
  const std::pair<FileError, std::string> cases[] = {
      {{"write /a/b/data.json.tmp: No space left on device", Fault::diskFull, "/a/b/data.json.tmp"},
       "אין מספיק מקום פנוי בדיסק כדי לשמור בתיקייה /a/b. אפשר לפנות מקום ולנסות שוב."},
      {{"open /m/x.csv: Read-only file system", Fault::readOnly, "/m/x.csv"},
       "התיקייה /m נמצאת על כונן לקריאה בלבד, ולכן אי אפשר לשמור בה."},
      {{"open /p/prefs.json.tmp: Permission denied", Fault::denied, "/p/prefs.json.tmp"},
       "אין הרשאה לשמור בתיקייה /p."},
      {{"rename /q/a /q/b: Is a directory", Fault::other, "/q/b"}, "השמירה לא הצליחה."},
  };
  for (auto& [e, want] : cases) EXPECT_EQ(faultMessage(e), want) << e.text;
}

}  // namespace
