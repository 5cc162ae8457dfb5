// Files saved for the user over real HTTP: backup files, CSV files, numbering, the opener.
#include "userfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string badBody = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
const std::string failedBody = "{\"error\":\"השמירה לא הצליחה\"}\n";

std::string pathAnswer(const fs::path& p) { return "{\"path\":\"" + p.string() + "\"}\n"; }

std::size_t fileCount(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }
  std::string call(const std::string& path, const std::string& body) {
    auto r = host.api("POST", path, body);
    return r ? r->body : "(no answer)";
  }
  // The opener runs from a task of its own: wait for its `n`th call.
  std::vector<std::string> openerCall(std::size_t n) {
    for (int i = 0; i < 3000; ++i) {  // a minute at most, for a loaded machine
      auto calls = host.calls("xdg-open");
      if (calls.size() >= n) return calls[n - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  HostProcess host;
};

TEST_F(UserFiles, BackupFilesAreNumberedAndHoldTheDataAsSent) {
  const std::string body = "{\"name\":\"גיבוי הצעות מחיר\",\"data\": {\"a\": [1, 2], \"b\": \"<x>\"} }";
  fs::path first = host.docsDir() / "גיבוי הצעות מחיר.mismach";
  fs::path second = host.docsDir() / "גיבוי הצעות מחיר (2).mismach";
  EXPECT_EQ(call("/api/backupfile", body), pathAnswer(first));
  EXPECT_EQ(call("/api/backupfile", body), pathAnswer(second));
  EXPECT_EQ(readFile(first), "{\"a\": [1, 2], \"b\": \"<x>\"}");
  EXPECT_EQ(readFile(second), "{\"a\": [1, 2], \"b\": \"<x>\"}");
  // Without a file manager on the bus, the folder itself is opened.
  EXPECT_EQ(openerCall(1), std::vector<std::string>{host.docsDir().string()});
}

TEST_F(UserFiles, BackupFileContentAndName) {
  struct Case {
    const char *body, *file, *content;
  } cases[] = {
      {"{\"name\":\"n1\",\"data\":null}", "n1.mismach", "null"},
      {"{\"name\":\"n2\"}", "n2.mismach", ""},
      {"{\"data\":\"a\\u0041\\\"\",\"name\":\"n3\"}", "n3.mismach", "\"a\\u0041\\\"\""},
      {"{\"name\":\"n4\",\"data\":1,\"data\":[ 2 ]}", "n4.mismach", "[ 2 ]"},
      {"{\"n\\u0061me\":\"n5\",\"data\":{\"name\":\"inner\"},\"x\":[]}", "n5.mismach", "{\"name\":\"inner\"}"},
      {"{\"name\":\"//??\",\"data\":0}", "Ledgrove.mismach", "0"},
      {"{\"name\":\"../../../etc/x\",\"data\":0}", "etc x.mismach", "0"},
      {"{\"name\":\".hidden\",\"data\":0}", "hidden.mismach", "0"},
      {"{\"name\":\"/abs/olute\",\"data\":0}", "abs olute.mismach", "0"},
      {"{\"name\":\"NUL\",\"data\":0}", "Ledgrove (2).mismach", "0"},
      {"{\"name\":null,\"data\":true} tail", "Ledgrove (3).mismach", "true"},
      // Half a surrogate pair, as a page cutting a text inside an emoji sends it.
      {"{\"name\":\"a\\ud83d\",\"data\":\"\\ud83d\"}", "a\uFFFD.mismach", "\"\\ud83d\""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(call("/api/backupfile", c.body), pathAnswer(host.docsDir() / c.file)) << c.body;
    EXPECT_EQ(readFile(host.docsDir() / c.file), c.content) << c.body;
  }
  // 60 emoji are 240 bytes: the name is cut to 50 (200 bytes), so the temporary's name too
  // stays within the 255 bytes a file name may have.
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\U0001F600";
  fs::path cut = host.docsDir() / (emoji.substr(0, 200) + ".mismach");
  EXPECT_EQ(call("/api/backupfile", "{\"name\":\"" + emoji + "\",\"data\":1}"), pathAnswer(cut));
  EXPECT_EQ(readFile(cut), "1");
  EXPECT_EQ(fileCount(host.home.path / "Documents"), 2 + std::size(cases));
}

TEST_F(UserFiles, SavesUnderOneNameAtOnceNeverShareAFile) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] {
      call("/api/backupfile", "{\"name\":\"same\",\"data\":" + std::to_string(i) + "}");
    });
  for (auto& t : threads) t.join();
  std::set<std::string> contents;
  for (auto& e : fs::directory_iterator(host.docsDir())) contents.insert(readFile(e.path()));
  EXPECT_EQ(contents.size(), 12u);
  EXPECT_TRUE(fs::exists(host.docsDir() / "same (12).mismach"));
}

TEST_F(UserFiles, CsvFilesStartWithTheByteOrderMarkAndOpen) {
  struct Case {
    const char *body, *file, *content;
  } cases[] = {
      {"{\"name\":\"דוח\",\"text\":\"a,b\\r\\n1,\\\"2\\\"\\n\"}", "דוח.csv", "\xEF\xBB\xBF" "a,b\r\n1,\"2\"\n"},
      {"{\"name\":\"דוח\",\"text\":\"\"}", "דוח (2).csv", "\xEF\xBB\xBF"},
      {"{\"name\":\"empty\"}", "empty.csv", "\xEF\xBB\xBF"},
      {"{\"name\":\"bom\",\"text\":\"\\ufeffx\"}", "bom.csv", "\xEF\xBB\xBF\xEF\xBB\xBFx"},
  };
  std::size_t n = 0;
  for (auto& c : cases) {
    fs::path p = host.docsDir() / c.file;
    EXPECT_EQ(call("/api/csv", c.body), pathAnswer(p)) << c.body;
    EXPECT_EQ(readFile(p), c.content) << c.body;
    EXPECT_EQ(openerCall(++n), std::vector<std::string>{p.string()}) << c.body;
  }
}

TEST_F(UserFiles, BadBodiesWriteNothing) {
  for (const char* path : {"/api/backupfile", "/api/csv"})
    for (const char* body : {"", "{", "[]", "null", "\"name\"", "{\"name\":5,\"data\":1}",
                             "{\"name\":[\"a\"]}", "{\"name\":{}}", "{\"name\":\"\\udc00\\u\"}"})
      EXPECT_EQ(call(path, body), badBody) << path << " " << body;
  for (const char* body : {"{\"name\":\"a\",\"text\":5}", "{\"name\":\"a\",\"text\":[]}"})
    EXPECT_EQ(call("/api/csv", body), badBody) << body;
  EXPECT_EQ(fileCount(host.home.path / "Documents"), 0u);
  EXPECT_TRUE(host.calls("xdg-open").empty());
}

TEST_F(UserFiles, AnOutputFolderThatCannotBeMadeFailsTheSave) {
  fs::remove_all(host.home.path / "Documents");
  std::ofstream(host.home.path / "Documents") << "a file";
  EXPECT_EQ(call("/api/backupfile", "{\"name\":\"x\",\"data\":{}}"), failedBody);
  EXPECT_EQ(call("/api/csv", "{\"name\":\"x\",\"text\":\"a\"}"), failedBody);
  EXPECT_EQ(readFile(host.home.path / "Documents"), "a file");
  EXPECT_TRUE(host.calls("xdg-open").empty());
}

TEST_F(UserFiles, FolderOpensTheOutputFolderMakingItFirst) {
  EXPECT_EQ(call("/api/folder", "{}"), "{\"ok\":true}\n");
  EXPECT_TRUE(fs::is_directory(host.docsDir()));
  EXPECT_EQ(openerCall(1), std::vector<std::string>{host.docsDir().string()});
}

TEST(RawMembers, SplitsAnObjectIntoKeysAndRawValues) {
  using Members = std::vector<std::pair<std::string, std::string_view>>;
  EXPECT_EQ(rawMembers(" { \"a\" : [1, {\"b\": \"]}\"}] , \"\\u0063\\\"\":\"x\\\"}\" ,\"d\":-1.5e3}"),
            (Members{{"a", "[1, {\"b\": \"]}\"}]"}, {"c\"", "\"x\\\"}\""}, {"d", "-1.5e3"}}));
  EXPECT_EQ(rawMembers("{}"), Members{});
  EXPECT_EQ(rawMembers("[{\"a\":1}]"), std::nullopt);
  EXPECT_EQ(rawMembers("null"), std::nullopt);
}

}  // namespace
