// Saves on a disk that fills up or turns read-only: a 2 MB tmpfs in a mount namespace of the
// test's own holds the host's configuration and Documents folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <map>

#include "docx_package.h"
#include "errorlog.h"
#include "pdf.h"
#include "support.h"
#include "workdata.h"

namespace fs = std::filesystem;

namespace {

const std::string okBody = "{\"ok\":true}\n";

// Only double quotes are escaped, so the text must hold no backslash or control character for the
// result to match the host's answer.
std::string errorBody(const std::string& text) {
  std::string quoted;
  for (char c : text) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  return "{\"error\":\"" + quoted + "\"}\n";
}

std::string diskFull(const fs::path& dir) {
  return "אין מספיק מקום פנוי בדיסק כדי לשמור בתיקייה " + dir.string() + ". אפשר לפנות מקום ולנסות שוב.";
}

// Every file below `dir` with its content; folders as their names alone.
std::map<std::string, std::string> contents(const fs::path& dir) {
  // Both the constructor and the increment report through ec, so a missing folder gives an empty
  // map instead of an exception. Keys are relative paths such as backups/data-2020-01-01.json, and
  // the map's order makes two snapshots comparable whatever order the disk lists them in.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out[fs::relative(it->path(), dir).string()] = it->is_regular_file() ? readFile(it->path()) : "(folder)";
  return out;
}

class SmallDisk : public testing::Test {
 protected:
  void SetUp() override {
    disk = host.home.path / "disk";
    // An empty string means the disk is mounted; otherwise it is the reason why not. Skipping
    // leaves SetUp at once, but TearDown still runs, which is why mounted is set only after this
    // check.
    std::string why = mountSmallDisk(disk, "2m");
    if (!why.empty()) GTEST_SKIP() << "this machine cannot give the test a small disk of its own: " << why;
    mounted = true;
    // The host's configuration and Documents folders both lie on the small disk.
    for (const char* d : {"config", "Documents"}) {
      fs::create_directories(disk / d);
      fs::create_directory_symlink(disk / d, host.home.path / d);
    }
    // A headless print that writes a megabyte; on a full disk the file is cut short, and the
    // browser still exits 0, as Chromium does.
    writeScript(host.bin / "chromium",
                recorder(host.home.path / "chromium.log") +
                    "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
                    "[ -n \"$out\" ] || exit 0\n"
                    "{ head -c 1000000 /dev/zero; printf '\\nstartxref\\n1\\n%%%%EOF\\n'; } > \"$out\"\n"
                    "exit 0\n");
    ASSERT_TRUE(host.start({"TZ=UTC"}));
  }
  void TearDown() override {
    // The host goes first, because a process with files open on the disk can keep it from being
    // unmounted.
    host.kill();
    if (mounted) unmountDisk(disk);
  }

  // Fills the disk but for about `room` bytes.
  void fill(std::size_t room) {
    int fd = open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk(65536, 'f');
    off_t size = 0;
    // The last write before the disk is full may be a short one, so the bytes really written are
    // added up, not the chunk size.
    for (ssize_t n; (n = write(fd, chunk.data(), chunk.size())) > 0;) size += n;
    ASSERT_EQ(ftruncate(fd, size > off_t(room) ? size - off_t(room) : 0), 0);
    close(fd);
  }
  void makeRoom() { fs::remove(disk / "filler"); }

  // Names on the disk that a failed write left behind: temporaries, or files of no size.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& [name, content] : contents(disk)) {
      if (name == "filler" || content == "(folder)") continue;
      if (name.ends_with(".tmp") || name.ends_with(".part") || name.ends_with(".part.pdf") || content.empty())
        out.push_back(name);
    }
    return out;
  }

  Reply call(const std::string& path, const std::string& body) {
    auto r = host.api("POST", path, body);
    // Without an answer the caller gets a default Reply, so its comparisons run on a real object
    // and not on an empty optional.
    return r ? *r : Reply{};
  }

  HostProcess host;
  fs::path disk;
  bool mounted = false;
};

TEST_F(SmallDisk, AFullDiskFailsEachWriteWholeAndTheNextOneWorksOnceThereIsRoom) {
  ASSERT_EQ(call("/api/data", "{\"stored\":\"before\"}").body, okBody);
  std::ofstream(host.configDir() / "backups" / "data-2020-01-01.json") << "{\"old\":1}";
  ASSERT_EQ(call("/api/accept", "{}").body, okBody);
  // The stored files, leaving out the error log, which tells of each failure.
  auto storedFiles = [&] {
    auto files = contents(host.configDir());
    files.erase("errors.log");
    return files;
  };
  auto stored = storedFiles();
  ASSERT_TRUE(stored.count("data.json") && stored.count("backups/data-2020-01-01.json"));

  const std::string big(300000, 'x');
  struct Case {
    const char* route;
    std::string body;
    std::size_t room;  // bytes left free on the disk
    std::string answer;
  };
  const Case cases[] = {
      // Big enough to be written while it arrives.
      {"/api/data", "{\"pad\":\"" + std::string(1150000, 'y') + "\"}", 65536,
       errorBody(std::string(saveFailed) + ". " + diskFull(host.configDir()))},
      {"/api/data", "{\"pad\":\"" + big + "\"}", 65536, errorBody(std::string(saveFailed) + ". " + diskFull(host.configDir()))},
      {"/api/draft", "{\"pad\":\"" + big + "\"}", 65536, errorBody(diskFull(host.configDir()))},
      {"/api/accept", "{}", 0, errorBody(diskFull(host.configDir()))},
      {"/api/adseen", "{\"id\":\"ad1\"}", 0, errorBody(diskFull(host.configDir()))},
      {"/api/csv", "{\"name\":\"דוח\",\"text\":\"" + big + "\"}", 65536, errorBody(saveFailed)},
      {"/api/backupfile", "{\"name\":\"גיבוי\",\"data\":{\"pad\":\"" + big + "\"}}", 65536,
       errorBody(saveFailed)},
      {"/api/docx", "{\"name\":\"w\",\"doc\":{\"title\":\"כותרת\"}}", 0, errorBody(docxFailed)},
      {"/api/pdf", "{\"name\":\"הצעה\",\"data\":{},\"parts\":[]}", 65536, errorBody(pdfFailed)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.route);
    fill(c.room);
    auto r = call(c.route, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(storedFiles(), stored) << "the stored files changed";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(contents(host.docsDir()), (std::map<std::string, std::string>{}));
    makeRoom();
    r = call(c.route, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    stored = storedFiles();
    std::error_code ec;
    for (auto& e : fs::directory_iterator(host.docsDir(), ec)) fs::remove(e.path());
  }
  EXPECT_EQ(readFile(host.configDir() / "data.json"), "{\"pad\":\"" + big + "\"}");
}

TEST_F(SmallDisk, ADailyBackupThatDoesNotFitIsToldAndLeavesNoTemporary) {
  fs::create_directories(host.configDir() / "backups");
  std::ofstream(host.configDir() / "backups" / "data-2020-01-01.json") << "{\"old\":1}";
  const std::string body = "{\"pad\":\"" + std::string(700000, 'b') + "\"}";
  // With about 900000 bytes free, the 700000 of data.json fit and leave some 200000, too few for a
  // backup of the same size. The save itself therefore succeeds, and the answer carries ok
  // together with the notice.
  fill(900000);
  auto r = call("/api/data", body);
  const std::string told = "הגיבוי היומי לא נשמר. " + diskFull(host.configDir() / "backups");
  EXPECT_EQ(r.body, "{\"backup\":\"" + told + "\",\"ok\":true}\n");
  EXPECT_EQ(readFile(host.configDir() / "data.json"), body);
  EXPECT_EQ(contents(host.configDir() / "backups"),
            (std::map<std::string, std::string>{{"data-2020-01-01.json", "{\"old\":1}"}}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  std::string state = call("/api/state", "").body;
  // The state repeats the notice ahead of the data, so it is not lost with the answer to the save.
  EXPECT_EQ(state.rfind("{\"backup\":\"" + told + "\",\"data\":{\"pad\":", 0), 0u) << state.substr(0, 300);

  makeRoom();
  EXPECT_EQ(call("/api/data", body).body, okBody);
  // The old backup and the new one. With the backup made, the state begins with the data again and
  // the notice is gone.
  EXPECT_EQ(contents(host.configDir() / "backups").size(), 2u);
  EXPECT_EQ(call("/api/state", "").body.rfind("{\"data\":", 0), 0u);
}

TEST_F(SmallDisk, AReadOnlyDiskKeepsADamagedFileWhereItIsAndNeverOverwritesIt) {
  const std::string damaged = "{\"docs\":[{\"id\":\"a\"";
  fs::create_directories(host.configDir());
  std::ofstream(host.configDir() / "data.json") << damaged;
  ASSERT_TRUE(remountDisk(disk, true));
  auto v = boost::json::parse(call("/api/state", "").body).as_object();
  EXPECT_TRUE(v.at("data").is_null());
  EXPECT_EQ(v.at("damaged").as_string(), (host.configDir() / "data.json").string());
  auto r = call("/api/data", "{\"fresh\":1}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(readFile(host.configDir() / "data.json"), damaged);
  EXPECT_EQ(call("/api/draft", "1").body,
            errorBody("התיקייה " + host.configDir().string() + " נמצאת על כונן לקריאה בלבד, ולכן אי אפשר לשמור בה."));

  // Writable again: the damaged file goes aside first, then the save is made.
  ASSERT_TRUE(remountDisk(disk, false));
  EXPECT_EQ(call("/api/data", "{\"fresh\":1}").body, okBody);
  EXPECT_EQ(readFile(host.configDir() / "data.json"), "{\"fresh\":1}");
  int kept = 0;
  for (auto& [name, content] : contents(host.configDir()))
    if (name.starts_with("data.damaged-")) {
      ++kept;
      EXPECT_EQ(content, damaged) << name;
    }
  EXPECT_EQ(kept, 1);

  // A save of the work data on a read-only disk says so, and keeps what was stored.
  ASSERT_TRUE(remountDisk(disk, true));
  EXPECT_EQ(call("/api/data", "{\"later\":1}").body,
            errorBody(std::string(saveFailed) + ". התיקייה " + host.configDir().string() +
                      " נמצאת על כונן לקריאה בלבד, ולכן אי אפשר לשמור בה."));
  EXPECT_EQ(readFile(host.configDir() / "data.json"), "{\"fresh\":1}");
  ASSERT_TRUE(remountDisk(disk, false));
}

// A save that fails leaves the system's reason in the error log of the configuration folder,
// which is on a disk of its own here, and no work data; a full log rolls over to an old file.
TEST(ErrorLog, AFailedSaveIsLoggedWithItsReasonAndNoWorkData) {
  HostProcess host;
  fs::path disk = host.home.path / "disk";
  std::string why = mountSmallDisk(disk, "2m");
  if (!why.empty()) GTEST_SKIP() << "this machine cannot give the test a small disk of its own: " << why;
  struct Unmount {
    fs::path disk;
    HostProcess& host;
    ~Unmount() {
      host.kill();
      unmountDisk(disk);
    }
  } unmount{disk, host};
  fs::create_directories(disk / "Documents" / "Ledgrove");
  fs::create_directory_symlink(disk / "Documents", host.home.path / "Documents");
  fs::path log = host.configDir() / "errors.log";
  fs::create_directories(host.configDir());
  std::string old;
  while (old.size() < errorLogBound) old += "2026-12-31T00:00:00Z an earlier failure: why\n";
  std::ofstream(log, std::ios::binary) << old;
  ASSERT_TRUE(host.start({"TZ=UTC"}));
  ASSERT_TRUE(remountDisk(disk, true));
  auto r = host.api("POST", "/api/docx",
                    R"({"name":"לקוח חסוי","doc":{"title":"כותרת חסויה","blocks":[{"t":"p","runs":[{"text":"פרט חסוי"}]}]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  std::string text = readFile(log);
  EXPECT_LT(text.size(), errorLogBound);
  EXPECT_EQ(readFile(host.configDir() / "errors.log.old"), old);
  EXPECT_NE(text.find("Word save failed"), std::string::npos) << text;
  EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
  EXPECT_EQ(text.find("חסוי"), std::string::npos) << text;
  EXPECT_EQ(text.find("an earlier failure"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  ASSERT_TRUE(remountDisk(disk, false));
}

}  // namespace
