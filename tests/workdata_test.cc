// Work data over real HTTP: raw values stored, daily backups and their trim, the state
// answer, the draft, backup reading, concurrent saves and hosts killed in the middle of saves.
#include "workdata.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <atomic>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string okBody = "{\"ok\":true}\n";
const std::string badBody = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
const std::string failedBody = "{\"error\":\"השמירה לא הצליחה\"}\n";
const std::string notFoundBody = "{\"error\":\"לא נמצא\"}\n";

// The calendar date `hours` east of UTC, as the host with that zone sees it now.
std::string dayAt(int hours) {
  std::time_t t = std::time(nullptr) + hours * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The state answer without its revision and the time of the work data, which the revision tests look at.
std::string withoutRevision(const std::string& answer) {
  return std::regex_replace(answer, std::regex(",\"revision\":\"[0-9a-f]+-[0-9a-f]{8}\",\"saved\":(null|[0-9]+)"), "");
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class WorkData : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start({"TZ=UTC"})); }
  std::string call(const std::string& path, const std::string& body = "") {
    auto r = host.api("POST", path, body);
    return r ? r->body : "(no answer)";
  }
  fs::path data() const { return host.configDir() / "data.json"; }
  fs::path backups() const { return host.configDir() / "backups"; }
  fs::path backupOf(const std::string& day) const { return backups() / ("data-" + day + ".json"); }
  // From here on the host's flushes of files matching `pattern` fail as a failing disk's do;
  // an empty pattern heals the disk. The first call starts the host afresh to that end.
  void failFlushesOf(const std::string& pattern) {
    fs::path list = host.home.path / "failing-flushes";
    if (pattern.empty()) fs::remove(list);
    else std::ofstream(list) << pattern << "\n";
    if (failing) return;
    failing = true;
    host.kill();
    auto env = failingFlushes(list);
    env.push_back("TZ=UTC");
    ASSERT_TRUE(host.start(env));
  }
  HostProcess host;
  bool failing = false;
};

// The names in `dir` that end as temporaries do.
std::set<std::string> temporaries(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& name : names(dir))
    if (name.ends_with(".tmp")) out.insert(name);
  return out;
}

TEST_F(WorkData, FreshProfileState) {
  EXPECT_FALSE(fs::exists(host.docsDir()));
  std::string docs = host.docsDir().string();
  EXPECT_EQ(withoutRevision(call("/api/state", "ignored")),
            "{\"data\":null,\"docs\":\"" + docs +
                "\",\"draft\":null,\"folder\":\"Ledgrove\",\"prefs\":{\"accepted\":false},"
                "\"version\":\"1.0.0\"}\n");
  EXPECT_TRUE(fs::is_directory(host.docsDir()));
  // Nothing stored: the configuration folder holds only the lock of the copy that serves it.
  EXPECT_EQ(names(host.configDir()), std::set<std::string>{"host.lock"});
}

TEST_F(WorkData, StateGivesStoredValuesCompactedAndNullForWhatCannotBeRead) {
  struct Case {
    const char* label;
    std::optional<std::string> data, draft, prefs;
    std::string wantData, wantDraft, wantPrefs;
  } cases[] = {
      {"stored values", "{ \"a\" : [1, 2.50, \"x y\"] }\n", "[true, null]", "{\"accepted\": true}",
       "{\"a\":[1,2.50,\"x y\"]}", "[true,null]", "{\"accepted\":true}"},
      {"script-closing characters", "\"</script>&\"", std::nullopt, std::nullopt,
       "\"\\u003c/script\\u003e\\u0026\"", "null", "{\"accepted\":false}"},
      {"damaged files", std::nullopt, "{} {}", "{\"accepted\": true, \"seen\": {\"n<1\": true, \"m\": true}}",
       "null", "null", "{\"accepted\":true,\"seen\":{\"m\":true,\"n\\u003c1\":true}}"},
      {"empty files", std::nullopt, "  ", "", "null", "null", "{\"accepted\":false}"},
      {"null stored", "null", "0", "[]", "null", "0", "{\"accepted\":false}"},
  };
  for (auto& c : cases) {
    fs::remove_all(host.configDir());
    if (c.data) put(data(), *c.data);
    if (c.draft) put(host.configDir() / "draft.json", *c.draft);
    if (c.prefs) put(host.configDir() / "prefs.json", *c.prefs);
    EXPECT_EQ(withoutRevision(call("/api/state")), "{\"data\":" + c.wantData + ",\"docs\":\"" + host.docsDir().string() +
                                      "\",\"draft\":" + c.wantDraft +
                                      ",\"folder\":\"Ledgrove\",\"prefs\":" + c.wantPrefs +
                                      ",\"version\":\"1.0.0\"}\n")
        << c.label;
  }
}

TEST_F(WorkData, SavesTheRawFirstValueByteForByte) {
  struct Case {
    const char *body, *stored;
  } cases[] = {
      {"{\"a\":1}", "{\"a\":1}"},
      {" \r\n\t{ \"a\" : [ 1 , 2 ] }\n\n", "{ \"a\" : [ 1 , 2 ] }"},
      {"null", "null"},
      {"\"\\u05d0 text\"", "\"\\u05d0 text\""},
      {"12.50", "12.50"},
      {"[1, 2] and anything after", "[1, 2]"},
      {"{\"a\":1}{\"b\":2}", "{\"a\":1}"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(call("/api/data", c.body), okBody) << c.body;
    EXPECT_EQ(readFile(data()), c.stored) << c.body;
    EXPECT_EQ(call("/api/draft", c.body), okBody) << c.body;
    EXPECT_EQ(readFile(host.configDir() / "draft.json"), c.stored) << c.body;
  }
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
  // null is stored as null and read back as no data.
  EXPECT_EQ(call("/api/data", "null"), okBody);
  EXPECT_EQ(call("/api/state").rfind("{\"data\":null,", 0), 0u);
}

TEST_F(WorkData, RefusesWhatIsNotOneJsonValueAndTouchesNothing) {
  ASSERT_EQ(call("/api/data", "{\"kept\":true}"), okBody);
  ASSERT_EQ(call("/api/draft", "{\"kept\":true}"), okBody);
  auto before = names(backups());
  for (const char* body : {"", "   \n", "{", "{\"a\":}", "[1,]", "nul", "'text'", "\xEF\xBB\xBF{}",
                           "{\"a\":\"\xFF\"}", "{\"a\":1,}"}) {
    EXPECT_EQ(call("/api/data", body), badBody) << body;
    EXPECT_EQ(call("/api/draft", body), badBody) << body;
  }
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  EXPECT_EQ(call("/api/data", deep), badBody);
  EXPECT_EQ(readFile(data()), "{\"kept\":true}");
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
  EXPECT_EQ(readFile(host.configDir() / "draft.json"), "{\"kept\":true}");
  EXPECT_EQ(names(backups()), before);
}

// Bodies of megabytes are checked while they arrive: the same bytes are stored, and the
// same ones refused, as for a small body.
TEST_F(WorkData, BigBodiesAreStoredOrRefusedAsSmallOnesAre) {
  std::string text;
  while (text.size() < (3u << 20)) text += "\xD7\xA9\xD7\x95\xD7\xA8\xD7\x94 \\\"line\\\" ";
  const std::string value = "{\"t\":\"" + text + "\",\"n\":[1,2.50]}";
  std::string half = value;
  half.replace(half.size() / 2 - half.size() / 2 % 8, 6, "\\ud83d");
  std::string badText = value;
  badText[badText.size() / 3 - badText.size() / 3 % 8] = '\xFF';
  struct Case {
    const char* label;
    std::string body;
    std::string stored;  // empty: refused
  } cases[] = {
      {"white space around", " \n" + value + "\r\n", value},
      {"anything after the value", value + " \xFF\xFE and more", value},
      {"half a surrogate pair", half, half},
      {"an ill-formed byte inside", badText, ""},
      {"cut short", value.substr(0, value.size() - 1), ""},
      {"a trailing comma", value.substr(0, value.size() - 1) + ",}", ""},
  };
  ASSERT_EQ(call("/api/data", "{\"kept\":true}"), okBody);
  ASSERT_EQ(call("/api/draft", "{\"kept\":true}"), okBody);
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(call("/api/data", c.body), c.stored.empty() ? badBody : okBody);
    EXPECT_EQ(call("/api/draft", c.body), c.stored.empty() ? badBody : okBody);
    const std::string& want = c.stored.empty() ? "{\"kept\":true}" : c.stored;
    EXPECT_TRUE(readFile(data()) == want);
    EXPECT_TRUE(readFile(host.configDir() / "draft.json") == want);
    if (!c.stored.empty()) {
      ASSERT_EQ(call("/api/data", "{\"kept\":true}"), okBody);
      ASSERT_EQ(call("/api/draft", "{\"kept\":true}"), okBody);
    }
  }
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
}

// A save sent by hand: the header, then the body a part at a time; the host closes the
// connection after its answer.
class SaveByHand {
 public:
  SaveByHand(const HostProcess& h, std::size_t length) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(h.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) drop();
    send("POST /api/data HTTP/1.1\r\nHost: " + h.host() + "\r\nX-Token: " + h.token +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n");
  }
  ~SaveByHand() { drop(); }
  SaveByHand(const SaveByHand&) = delete;
  SaveByHand& operator=(const SaveByHand&) = delete;
  bool send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(std::size_t(n));
    }
    return fd_ >= 0;
  }
  // Everything the host sends until it closes.
  std::string answer() {
    std::string out;
    char buf[4096];
    for (ssize_t n; fd_ >= 0 && (n = recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }
  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Waits a while for `ready`; gives whether it came.
template <class F>
bool waitFor(F ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

TEST_F(WorkData, ABigSaveIsWrittenAsItArrivesAndADroppedOneLeavesNothing) {
  ASSERT_EQ(call("/api/data", "{\"kept\":true}"), okBody);
  std::string value = "{\"rows\":[";
  while (value.size() < (3u << 20)) value += "{\"שם\":\"לקוח\",\"n\":12.50},";
  value.back() = ']';
  value += '}';
  const std::size_t part = 2u << 20;
  // The temporary holding exactly the bytes sent so far, while the body is not all in.
  auto holding = [&](std::size_t bytes) {
    auto temps = temporaries(host.configDir());
    std::error_code ec;
    return temps.size() == 1 && fs::file_size(host.configDir() / *temps.begin(), ec) == bytes;
  };
  {
    SaveByHand save(host, value.size());
    ASSERT_TRUE(save.send(std::string_view(value).substr(0, part)));
    ASSERT_TRUE(waitFor([&] { return holding(part); }));
    auto held = temporaries(host.configDir());
    // The sweep of a window that starts meanwhile leaves a temporary in use be.
    ASSERT_EQ(call("/api/state").rfind("{\"data\":{\"kept\":true},", 0), 0u);
    EXPECT_EQ(temporaries(host.configDir()), held);
    EXPECT_EQ(readFile(data()), "{\"kept\":true}");
    ASSERT_TRUE(save.send(std::string_view(value).substr(part)));
    std::string answer = save.answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with(okBody)) << answer;
  }
  EXPECT_TRUE(readFile(data()) == value);
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});

  // A client gone in the middle of the body: once the host notices, its temporary is gone.
  std::string next = value;
  next.replace(10, 6, "\"שם2\"");
  {
    SaveByHand save(host, next.size());
    ASSERT_TRUE(save.send(std::string_view(next).substr(0, part)));
    ASSERT_TRUE(waitFor([&] { return holding(part); }));
  }
  EXPECT_TRUE(waitFor([&] { return temporaries(host.configDir()).empty(); }));
  EXPECT_TRUE(readFile(data()) == value);
  EXPECT_EQ(call("/api/data", next), okBody);
  EXPECT_TRUE(readFile(data()) == next);
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
}

TEST_F(WorkData, ABigBodyRefusedAtItsEndOrAtItsHeaderLeavesTheDataAndNoTemporary) {
  ASSERT_EQ(call("/api/data", "{\"kept\":true}"), okBody);
  std::string value = "{\"pad\":\"" + std::string(1500000, 'p') + "\"}";
  std::string lastBad = value;
  lastBad.back() = ']';
  struct Case {
    const char* label;
    std::string method, token, body;
    int status;
    std::string answer;
  } cases[] = {
      {"bad JSON at the very end", "POST", host.token, lastBad, 400, badBody},
      {"cut one byte short", "POST", host.token, value.substr(0, value.size() - 1), 400, badBody},
      {"a wrong token", "POST", std::string(host.token.size(), 'x'), value, 403, "forbidden\n"},
      {"a refused method", "PUT", host.token, value, 405, "method\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = httpCall(host.port, c.method, "/api/data", host.host(), c.body, {{"X-Token", c.token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.answer);
    EXPECT_EQ(readFile(data()), "{\"kept\":true}");
    EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
  }
  // The same bytes with a line feed after the value: the value alone is stored.
  EXPECT_EQ(call("/api/data", value + "\n"), okBody);
  EXPECT_TRUE(readFile(data()) == value);
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
}

TEST_F(WorkData, BodyOverTheLimitIsRefusedByEveryRouteThatStores) {
  std::string big = "{\"name\":\"big\",\"data\":\"" + std::string(41943040, 'x') + "\"}";
  for (const char* path : {"/api/data", "/api/draft", "/api/backupfile", "/api/csv"}) {
    auto r = host.api("POST", path, big);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->body, badBody) << path;
  }
  EXPECT_EQ(names(host.configDir()), std::set<std::string>{"host.lock"});
  EXPECT_FALSE(fs::exists(host.docsDir()));
}

TEST_F(WorkData, OneBackupPerDayHoldsTheFirstSave) {
  std::string before = dayAt(0);
  ASSERT_EQ(call("/api/data", "{\"n\":1}"), okBody);
  ASSERT_EQ(call("/api/data", "{\"n\":2}"), okBody);
  std::string after = dayAt(0);
  EXPECT_EQ(readFile(data()), "{\"n\":2}");
  auto list = names(backups());
  ASSERT_EQ(list.size(), 1u);
  std::string name = *list.begin();
  EXPECT_TRUE(name == "data-" + before + ".json" || name == "data-" + after + ".json") << name;
  EXPECT_EQ(readFile(backups() / name), "{\"n\":1}");
}

TEST_F(WorkData, ANewLocalDayGetsItsOwnBackup) {
  // Twelve hours behind UTC and fourteen ahead are always different calendar days.
  host.kill();
  ASSERT_TRUE(host.start({"TZ=WEST+12"}));
  std::string early = dayAt(-12);
  ASSERT_EQ(call("/api/data", "{\"day\":1}"), okBody);
  host.kill();
  ASSERT_TRUE(host.start({"TZ=EAST-14"}));
  std::string late = dayAt(14);
  ASSERT_EQ(call("/api/data", "{\"day\":2}"), okBody);
  ASSERT_EQ(call("/api/data", "{\"day\":3}"), okBody);
  EXPECT_EQ(readFile(data()), "{\"day\":3}");
  EXPECT_EQ(readFile(backupOf(early)), "{\"day\":1}");
  EXPECT_EQ(readFile(backupOf(late)), "{\"day\":2}");
  EXPECT_EQ(call("/api/backups"), "[{\"day\":\"" + late + "\",\"size\":9},{\"day\":\"" + early +
                                      "\",\"size\":9}]\n");
}

// A file's write time set to noon of `day` plus `seconds`.
void writtenOn(const fs::path& p, const std::string& day, int seconds = 0) {
  std::tm tm{};
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2));
  tm.tm_hour = 12;
  timespec t[2] = {{timegm(&tm) + seconds, 0}, {timegm(&tm) + seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(WorkData, TheTrimKeepsTheFortyNewestByWriteTime) {
  // 45 old days, a folder among them, one that cannot be removed, and names of other forms,
  // each written on its day; the names' order plays no part.
  for (int i = 1; i <= 45; ++i) {
    char day[16];
    std::snprintf(day, sizeof day, "2000-%02d-%02d", 1 + (i - 1) / 28, 1 + (i - 1) % 28);
    if (i == 3) fs::create_directories(backupOf(day));
    else put(backupOf(day), "{\"old\":" + std::to_string(i) + "}");
  }
  fs::remove(backupOf("2000-01-01"));
  put(backupOf("2000-01-01") / "inside", "x");  // a folder with content: its removal fails
  put(backups() / "data-notes.txt", "notes");
  put(backupOf("x"), "{}");
  put(backups() / "other.json", "{}");
  put(backups() / "data-2000-01-20.json.tmp", "left over");
  for (auto& e : fs::directory_iterator(backups())) {
    std::string name = e.path().filename().string();
    if (name.size() >= 15 && name.rfind("data-2000-", 0) == 0) writtenOn(e.path(), name.substr(5, 10));
  }
  writtenOn(backups() / "data-2000-01-20.json.tmp", "2000-01-20", 1);
  writtenOn(backups() / "data-notes.txt", "2000-01-05");
  writtenOn(backupOf("x"), "1999-06-01");
  writtenOn(backups() / "other.json", "1999-06-01");

  std::string day = dayAt(0);
  ASSERT_EQ(call("/api/data", "{\"new\":true}"), okBody);
  day = fs::exists(backupOf(day)) ? day : dayAt(0);
  EXPECT_EQ(readFile(backupOf(day)), "{\"new\":true}");

  // 45 + notes + x + the left-over + today = 49 entries: the 9 written first go (x, then
  // 2000-01-01 to -07 with notes among them), the stuck one stays.
  auto left = names(backups());
  EXPECT_EQ(left.size(), 42u);  // 40 kept, the stuck folder, other.json
  EXPECT_TRUE(left.count("data-2000-01-01.json"));
  for (const char* gone : {"data-x.json", "data-2000-01-02.json", "data-2000-01-03.json", "data-notes.txt",
                           "data-2000-01-07.json"})
    EXPECT_FALSE(left.count(gone)) << gone;
  for (const char* kept : {"data-2000-01-08.json", "data-2000-01-20.json.tmp", "data-2000-02-17.json", "other.json"})
    EXPECT_TRUE(left.count(kept)) << kept;

  // Later saves that day neither write nor trim.
  put(backupOf("1999-12-31"), "{}");
  writtenOn(backupOf("1999-12-31"), "1999-12-31");
  ASSERT_EQ(call("/api/data", "{\"new\":false}"), okBody);
  EXPECT_EQ(readFile(backupOf(day)), "{\"new\":true}");
  EXPECT_TRUE(fs::exists(backupOf("1999-12-31")));

  auto r = host.api("POST", "/api/backups");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.rfind("[{\"day\":\"" + day + "\",\"size\":12},{\"day\":\"2000-02-17\",\"size\":10},", 0), 0u)
      << r->body.substr(0, 200);
  EXPECT_EQ(r->body.find("notes"), std::string::npos);
  EXPECT_EQ(r->body.find("tmp"), std::string::npos);
  EXPECT_NE(r->body.find("{\"day\":\"2000-01-01\",\"size\":"), std::string::npos);
  EXPECT_NE(r->body.find("{\"day\":\"1999-12-31\",\"size\":2}]"), std::string::npos);
}

// The day's backup written under a clock at 2001 is the oldest by its time; it stays, and the
// oldest of the others goes in its place.
TEST(Trim, NeverRemovesTheBackupJustWrittenWhateverItsTime) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "the new backup named" : "no name given");
    PrivateHome home;
    fs::path dir = home.configDir() / "backups";
    fs::create_directories(dir);
    for (int i = 1; i <= 40; ++i) {
      char day[16];
      std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + (i - 1) / 28, 1 + (i - 1) % 28);
      put(dir / ("data-" + std::string(day) + ".json"), "{}");
      writtenOn(dir / ("data-" + std::string(day) + ".json"), day);
    }
    put(dir / "data-2001-01-01.json", "{\"new\":true}");
    writtenOn(dir / "data-2001-01-01.json", "2001-01-01");
    trimBackups(named ? "data-2001-01-01.json" : "");
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left.size(), 40u);
    EXPECT_EQ(left.count("data-2001-01-01.json"), named ? 1u : 0u);
    EXPECT_EQ(left.count("data-2026-01-01.json"), named ? 0u : 1u);
  }
}

// A clock set back (a dead battery): the day's backup is dated before every other, yet it is
// kept, the oldest of the others goes, and the save says once that the clock is behind.
TEST_F(WorkData, AClockSetBackKeepsTheDaysBackupAndSaysSoOnce) {
  if (fakeTime("").empty()) GTEST_SKIP() << "libfaketime is not installed";
  for (int i = 1; i <= 40; ++i) {
    char day[16];
    std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + (i - 1) / 28, 1 + (i - 1) % 28);
    put(backupOf(day), "{\"old\":" + std::to_string(i) + "}");
    writtenOn(backupOf(day), day);
  }
  host.kill();
  auto env = fakeTime("@2001-01-01 10:00:00");
  env.push_back("TZ=UTC");
  ASSERT_TRUE(host.start(env));
  auto first = host.api("POST", "/api/data", "{\"n\":1}");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body,
            "{\"backup\":\"התאריך במחשב (1.1.2001) מוקדם מתאריך הגיבוי היומי האחרון (12.2.2026). הגיבוי של היום "
            "נשמר, אבל כדאי לכוון את התאריך והשעה של המחשב.\",\"ok\":true}\n");
  EXPECT_EQ(readFile(backupOf("2001-01-01")), "{\"n\":1}");
  auto left = names(backups());
  EXPECT_EQ(left.size(), 40u);
  EXPECT_FALSE(left.count("data-2026-01-01.json"));
  EXPECT_TRUE(left.count("data-2026-01-02.json"));
  EXPECT_EQ(call("/api/data", "{\"n\":2}"), okBody);
  host.kill();
  // The next day of the same clock, in a run of its own: kept, and told once more.
  env = fakeTime("@2001-01-02 10:00:00");
  env.push_back("TZ=UTC");
  ASSERT_TRUE(host.start(env));
  auto next = host.api("POST", "/api/data", "{\"n\":3}");
  ASSERT_TRUE(next);
  EXPECT_NE(next->body.find("(2.1.2001)"), std::string::npos) << next->body << " " << ::testing::PrintToString(names(backups()));
  EXPECT_EQ(call("/api/data", "{\"n\":4}"), okBody);
  EXPECT_EQ(readFile(backupOf("2001-01-02")), "{\"n\":3}");
  EXPECT_TRUE(fs::exists(backupOf("2001-01-01")));
  EXPECT_EQ(names(backups()).size(), 40u);
}

// The page's first screen of the list is given back only beside the work data it was made from.
TEST_F(WorkData, TheFirstScreenIsGivenWhileTheWorkDataItCameWithIsStored) {
  auto get = [&] {
    auto r = host.api("GET", "/api/glance");
    return r ? std::to_string(r->status) + " " + r->body : "(no answer)";
  };
  const fs::path glance = host.configDir() / "glance.json";
  EXPECT_EQ(call("/api/glance", "{\"rows\":[1]}"), okBody);
  EXPECT_EQ(get(), "200 null\n") << "no work data";
  ASSERT_EQ(call("/api/data", "{\"docs\":[]}"), okBody);
  EXPECT_EQ(get(), "200 null\n") << "a save drops the one kept with the older data";
  EXPECT_FALSE(fs::exists(glance));
  EXPECT_EQ(call("/api/glance", "{ \"rows\" : [\"</script>\"] } "), okBody);
  EXPECT_EQ(get(), "200 {\"rows\":[\"\\u003c/script\\u003e\"]}\n");
  EXPECT_EQ(call("/api/glance", "{\"rows\":"), badBody);
  EXPECT_EQ(get(), "200 {\"rows\":[\"\\u003c/script\\u003e\"]}\n") << "a refused body changes nothing";
  ASSERT_EQ(call("/api/data", "{\"docs\":[1]}"), okBody);
  EXPECT_EQ(get(), "200 null\n");
  // Work data that another program wrote after it.
  EXPECT_EQ(call("/api/glance", "{\"rows\":[2]}"), okBody);
  EXPECT_EQ(get(), "200 {\"rows\":[2]}\n");
  put(data(), "{\"docs\":[3]}");
  fs::last_write_time(data(), fs::last_write_time(glance) + std::chrono::seconds(2));
  EXPECT_EQ(get(), "200 null\n");
  // Without the window's token nothing of it is given.
  auto bare = httpCall(host.port, "GET", "/api/glance", host.host());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
}

TEST_F(WorkData, BackupListWithoutFolderIsEmpty) {
  EXPECT_EQ(call("/api/backups"), "[]\n");
  fs::create_directories(backups());
  put(backups() / "data-notes.txt", "x");
  EXPECT_EQ(call("/api/backups"), "[]\n");
}

TEST_F(WorkData, BackupReadGivesStoredValuesAndRefusesEverythingElse) {
  put(backupOf("2024-01-05"), "{ \"v\" : 1 }");
  put(backupOf("2024-01-06"), "{\"v\":");
  put(backupOf("x"), "{}");
  put(host.configDir() / "prefs.json", "{\"accepted\": true}");
  put(host.configDir() / "data.json", "{\"secret\": 1}");
  EXPECT_EQ(call("/api/backupread", "{\"day\":\"2024-01-05\"}"), "{\"v\":1}\n");
  EXPECT_EQ(call("/api/backups"),
            "[{\"day\":\"x\",\"size\":2},{\"day\":\"2024-01-06\",\"size\":5},"
            "{\"day\":\"2024-01-05\",\"size\":11}]\n");
  for (const char* body : {"{\"day\":\"2024-01-06\"}", "{\"day\":\"x\"}", "{\"day\":\"2024-01-07\"}",
                           "{\"day\":\"2024-1-05\"}", "{\"day\":\"2024-01-5\"}", "{\"day\":\" 2024-01-05\"}",
                           "{\"day\":\"2024-01-05\\n\"}", "{\"day\":\"2024-01-05x\"}",
                           "{\"day\":\"٢٠٢٤-01-05\"}", "{\"day\":\"../prefs\"}", "{\"day\":\"../../data\"}",
                           "{\"day\":\"2024-01-05/../../prefs\"}", "{\"day\":5}", "{\"day\":null}", "{}",
                           "[]", "{", ""}) {
    EXPECT_EQ(call("/api/backupread", body), notFoundBody) << body;
  }
}

TEST_F(WorkData, AFailedDataWriteIsReportedAndMakesNoBackup) {
  ASSERT_EQ(call("/api/data", "{\"first\":1}"), okBody);
  fs::remove_all(backups());
  failFlushesOf(data().string() + "*");
  EXPECT_EQ(call("/api/data", "{\"second\":2}"), failedBody);
  EXPECT_EQ(readFile(data()), "{\"first\":1}");
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
}

TEST_F(WorkData, AFailedBackupIsToldAndTheNextSaveTriesAgain) {
  std::string day = dayAt(0);
  failFlushesOf(backupOf(day).string() + "*");
  const std::string told = "הגיבוי היומי לא נשמר. השמירה לא הצליחה.";
  EXPECT_EQ(call("/api/data", "{\"n\":1}"), "{\"backup\":\"" + told + "\",\"ok\":true}\n");
  EXPECT_EQ(readFile(data()), "{\"n\":1}");
  EXPECT_FALSE(fs::exists(backupOf(day)));
  EXPECT_EQ(temporaries(backups()), std::set<std::string>{});
  EXPECT_EQ(call("/api/state").rfind("{\"backup\":\"" + told + "\",\"data\":{\"n\":1},", 0), 0u);
  failFlushesOf("");
  EXPECT_EQ(call("/api/data", "{\"n\":2}"), okBody);
  if (day == dayAt(0)) {
    EXPECT_EQ(readFile(backupOf(day)), "{\"n\":2}");
    EXPECT_EQ(call("/api/state").rfind("{\"data\":{\"n\":2},", 0), 0u);
  }
}

TEST_F(WorkData, AFailedDraftWriteIsToldInHebrew) {
  put(host.configDir() / "draft.json", "\"old\"");
  failFlushesOf((host.configDir() / "draft.json").string() + "*");
  auto r = host.api("POST", "/api/draft", "\"new\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"השמירה לא הצליחה.\"}\n");
  EXPECT_EQ(readFile(host.configDir() / "draft.json"), "\"old\"");
  EXPECT_EQ(temporaries(host.configDir()), std::set<std::string>{});
}

TEST_F(WorkData, ConcurrentSavesLeaveOneBackupAndOneWholeBody) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 24; ++i)
    bodies.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(1000 * (i + 1), 'p') + "\"}");
  std::atomic<int> ok{0}, draftOk{0};
  std::vector<std::thread> threads;
  for (auto& b : bodies)
    threads.emplace_back([&, b] {
      if (call("/api/data", b) == okBody) ++ok;
      if (call("/api/draft", b) == okBody) ++draftOk;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 24);
  EXPECT_EQ(draftOk, 24);
  std::set<std::string> sent(bodies.begin(), bodies.end());
  EXPECT_TRUE(sent.count(readFile(data())));
  EXPECT_TRUE(sent.count(readFile(host.configDir() / "draft.json")));
  auto list = names(backups());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(sent.count(readFile(backups() / *list.begin())));
}

TEST_F(WorkData, AHostKilledDuringSavesLeavesAWholeBody) {
  std::vector<std::string> bodies;
  for (std::size_t size : {200u, 70000u, 900000u, 3000000u, 40u, 1500000u}) {
    std::string b = "{\"size\":" + std::to_string(size) + ",\"pad\":\"";
    b += std::string(size, char('a' + bodies.size()));
    bodies.push_back(b + "\"}");
  }
  std::set<std::string> sent(bodies.begin(), bodies.end());
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    std::atomic<bool> stop{false};
    std::thread saver([&] {
      for (std::size_t i = round; !stop; ++i) host.api("POST", "/api/data", bodies[i % bodies.size()]);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 300));
    host.kill();
    stop = true;
    saver.join();
    if (fs::exists(data())) {
      EXPECT_TRUE(sent.count(readFile(data()))) << "round " << round;
    }
    for (auto& name : names(backups()))
      if (!name.ends_with(".tmp")) {
        EXPECT_TRUE(sent.count(readFile(backups() / name))) << name;
      }
    ASSERT_TRUE(host.start({"TZ=UTC"}));
    if (fs::exists(data())) {
      std::string state = call("/api/state");
      EXPECT_EQ(state.rfind("{\"data\":" + readFile(data()) + ",\"docs\":", 0), 0u) << "round " << round;
    }
  }
  EXPECT_TRUE(fs::exists(data()));
}

}  // namespace

namespace {

// Every shape of a data.json that does not read as the work data: "/api/state" says where it
// was kept, the kept file holds exactly the bytes it had, and the next save works beside it.
TEST_F(WorkData, ADamagedDataFileIsKeptAsideToldAndNeverOverwritten) {
  struct Case {
    const char* label;
    std::string bytes;  // empty with `folder`: a folder with a file inside stands there
    bool folder;
    std::string wantData;  // what "/api/state" gives as "data"; "null" when damaged
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Compact work data of 2 MB, in Hebrew mostly, as the page writes it.
  std::string big = "{\"docs\":[";
  for (int i = 0; big.size() < (2 << 20); ++i)
    big += (i ? "," : "") + std::string("{\"id\":\"d") + std::to_string(i) + "\",\"title\":\"צביעת קירות ותקרה\"}";
  big += "]}";
  const Case cases[] = {
      {"truncated", "{\"docs\":[{\"id\":\"a\",\"no\":1},{\"id\":", false, "null"},
      {"empty", "", false, "null"},
      {"white space only", " \n", false, "null"},
      {"invalid UTF-8", "{\"name\":\"\xC3\x28\"}", false, "null"},
      {"two values", "{\"a\":1}{\"a\":2}", false, "null"},
      {"a byte-order mark alone", bom, false, "null"},
      {"a folder in its place", "", true, "null"},
      {"a byte-order mark before a value", bom + "{ \"a\" : 1 }", false, "{\"a\":1}"},
      {"half a surrogate pair", "{\"n\":\"\\ud83d\"}", false, "{\"n\":\"\\ud83d\"}"},
      // Files of megabytes are checked while they are read: the same verdicts.
      {"big and whole", big, false, big},
      {"big and cut short", big.substr(0, big.size() - 1), false, "null"},
      {"big with invalid UTF-8 in the middle", big.substr(0, big.size() / 2) + "\xD7" + big.substr(big.size() / 2),
       false, "null"},
      {"big with a second value", big + big, false, "null"},
      {"big with white space around", " \n" + big + "\r\n ", false, big},
      {"big with a character to escape", big.substr(0, big.size() - 2) + ",\"a&b\"]}", false,
       big.substr(0, big.size() - 2) + ",\"a\\u0026b\"]}"},
      {"big with white space inside", big.substr(0, big.size() - 2) + ", 1 ]}", false,
       big.substr(0, big.size() - 2) + ",1]}"},
      {"big after a byte-order mark", bom + big, false, big},
      {"big with half a surrogate pair", big.substr(0, big.size() - 2) + ",\"\\udc00\"]}", false,
       big.substr(0, big.size() - 2) + ",\"\\udc00\"]}"},
  };
  std::map<fs::path, std::string> kept;
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.folder) {
      fs::create_directories(data());
      put(data() / "inside", "x");
    } else {
      put(data(), c.bytes);
    }
    std::string state = call("/api/state");
    EXPECT_EQ(state.rfind("{\"data\":" + c.wantData + ",", 0), 0u) << state.substr(0, 300);
    if (c.wantData != "null") {
      EXPECT_EQ(state.find("\"damaged\":"), std::string::npos);
      EXPECT_EQ(readFile(data()), c.bytes);
      fs::remove(data());
      continue;
    }
    auto v = boost::json::parse(state).as_object();
    ASSERT_TRUE(v.contains("damaged")) << state;
    fs::path aside = std::string(v.at("damaged").as_string());
    EXPECT_EQ(aside.parent_path(), host.configDir());
    EXPECT_TRUE(std::regex_match(aside.filename().string(),
                                 std::regex(R"(data\.damaged-\d{4}-\d\d-\d\d-\d{4}( \(\d+\))?\.json)")))
        << aside;
    EXPECT_FALSE(kept.count(aside)) << "an earlier kept file was replaced";
    kept[aside] = c.folder ? readFile(aside / "inside") : readFile(aside);
    EXPECT_EQ(kept[aside], c.folder ? "x" : c.bytes);
    EXPECT_FALSE(fs::exists(data()));
    // Until the page saves, every window is told.
    EXPECT_NE(call("/api/state").find("\"damaged\":"), std::string::npos);
    EXPECT_EQ(call("/api/data", "{\"fresh\":1}"), okBody);
    EXPECT_EQ(readFile(data()), "{\"fresh\":1}");
    EXPECT_EQ(call("/api/state").find("\"damaged\":"), std::string::npos);
    fs::remove(data());
  }
  // Nothing kept was touched by the cases after it.
  for (auto& [path, bytes] : kept) EXPECT_EQ(fs::is_directory(path) ? readFile(path / "inside") : readFile(path), bytes) << path;
}

}  // namespace

namespace {

// Business and client details are the user's alone: folders 700 and files 600 whatever
// the umask, while files saved for the user in Documents stay readable as any other.
TEST_F(WorkData, StoredFilesAreTheUsersAlone) {
  ASSERT_EQ(call("/api/data", "{\"a\":1}"), okBody);
  ASSERT_EQ(call("/api/draft", "1"), okBody);
  ASSERT_EQ(call("/api/accept", "{}"), okBody);
  ASSERT_EQ(call("/api/csv", "{\"name\":\"x\",\"text\":\"\"}").find("\"path\""), 1u);
  const std::pair<fs::path, unsigned> want[] = {
      {host.home.path / "config", 0700},
      {host.configDir(), 0700},
      {backups(), 0700},
      {data(), 0600},
      {backupOf(dayAt(0)), 0600},
      {host.configDir() / "draft.json", 0600},
      {host.configDir() / "prefs.json", 0600},
      {host.docsDir() / "x.csv", 0644},
  };
  for (auto& [path, mode] : want) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }
}

}  // namespace

namespace {

TEST_F(WorkData, TemporariesLeftByAKilledHostGoWhenAWindowStarts) {
  const std::string hex = ".0123456789abcdef.tmp";
  // Left by older versions and by this one, for each file the host writes safely.
  for (std::string name : {"data.json.tmp", "draft.json.tmp", "glance.json.tmp", "prefs.json.tmp"}) {
    put(host.configDir() / name, std::string(100000, 'x'));
    put(host.configDir() / (name.substr(0, name.size() - 4) + hex), std::string(100000, 'x'));
  }
  put(backupOf("2020-01-01").string() + ".tmp", "{\"half");
  put(backupOf("2020-01-03").string() + hex, "{\"half");
  put(backupOf("2020-01-02"), "{}");
  // Names that only look like them: the user's files, and folders.
  const std::set<std::string> own = {"notes.tmp", "data.json.notes.tmp", "data.json.1234.tmp",
                                     "data.json" + hex + ".txt"};
  for (auto& name : own) put(host.configDir() / name, "the user's");
  const std::string folder = "draft.json.fedcba9876543210.tmp";
  put(host.configDir() / folder / "inside", "x");
  put(backups() / "data-notes.tmp", "the user's");
  call("/api/state");
  std::set<std::string> kept = own;
  kept.insert({"backups", "host.lock", folder});
  EXPECT_EQ(names(host.configDir()), kept);
  EXPECT_EQ(names(backups()), (std::set<std::string>{"data-2020-01-02.json", "data-notes.tmp"}));
}

}  // namespace
