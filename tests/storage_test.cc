// Storage helpers in-process: path joining, name cleaning, free names and safe writes.
#include "storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JoinPath, CleansTheJoinedPath) {
  struct Case {
    const char *dir, *name, *want;
  } cases[] = {
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a//b/", "./c", "a/b/c"},
      {"/x/./y/", "z/..", "/x/y"},
      {"/a/b", "../c", "/a/c"},
      {"/", "../..", "/"},
      {"a", "../..", ".."},
      {"../a", "../../b", "../../b"},
      {"", "x/", "x"},
      {"a/b", "", "a/b"},
      {"a", "/b", "a/b"},
  };
  for (auto& c : cases) EXPECT_EQ(joinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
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
      {".env", ".env"},
      {"..hidden.", "..hidden"},
      {"../../etc/passwd", ".. .. etc passwd"},
      {"/abs/path", "abs path"},
      {"C:\\Windows\\win.ini", "C Windows win.ini"},
      {hebrew70, repeat("א", 60)},
      {spaceAt60, repeat("a", 59) + " "},
      {repeat("a", 60) + ".", repeat("a", 60)},
      {repeat("a", 59) + ".b", repeat("a", 59) + "."},
      {repeat("😀", 61), repeat("😀", 60)},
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

TEST(WriteFileSafe, FailuresLeaveTheTargetAsItWas) {
  TempDir d;
  std::string target = (d.path / "data.json").string();
  ASSERT_EQ(writeFileSafe(target, "old"), std::nullopt);

  // The temporary name is held by a folder: the write step fails.
  fs::create_directories(target + ".tmp/inside");
  auto e = writeFileSafe(target, "new");
  ASSERT_TRUE(e);
  EXPECT_NE(e->text.find(target + ".tmp"), std::string::npos) << e->text;
  EXPECT_EQ(readFile(target), "old");
  fs::remove_all(target + ".tmp");

  // The target is a folder with content: the rename fails and takes its temporary with it.
  std::string folder = (d.path / "held").string();
  fs::create_directories(folder + "/inside");
  ASSERT_TRUE(writeFileSafe(folder, "new"));
  EXPECT_FALSE(fs::exists(folder + ".tmp"));
  EXPECT_TRUE(fs::is_directory(folder + "/inside"));

  // A link planted as the temporary is removed, never written through.
  std::ofstream(d.path / "elsewhere") << "theirs";
  fs::create_symlink(d.path / "elsewhere", target + ".tmp");
  ASSERT_EQ(writeFileSafe(target, "mine"), std::nullopt);
  EXPECT_EQ(readFile(d.path / "elsewhere"), "theirs");
  EXPECT_EQ(readFile(target), "mine");
  EXPECT_FALSE(fs::is_symlink(target));

  // The folder to make is a file.
  std::ofstream(d.path / "plain") << "x";
  EXPECT_TRUE(writeFileSafe((d.path / "plain" / "x.json").string(), "new"));
  EXPECT_EQ(readFile(d.path / "plain"), "x");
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

TEST(OwnFolder, OnlyAFolderOfThisUsersOwnThatIsNoLink) {
  TempDir d;
  fs::create_directories(d.path / "mine");
  fs::create_directory_symlink(d.path / "mine", d.path / "link");
  std::ofstream(d.path / "file") << "x";
  std::vector<std::pair<fs::path, bool>> cases = {
      {d.path / "mine", true}, {d.path / "link", false}, {d.path / "file", false}, {d.path / "gone", false}};
  // Someone else's folder: the root folder when it is not ours, else one given away when we may.
  struct stat st;
  fs::path theirs = d.path / "theirs";
  fs::create_directories(theirs);
  if (stat("/", &st) == 0 && st.st_uid != geteuid()) cases.push_back({"/", false});
  else if (chown(theirs.c_str(), geteuid() + 1, getegid()) == 0) cases.push_back({theirs, false});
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
