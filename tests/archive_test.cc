// Year archives over real HTTP: stored byte for byte and listed newest first, bad years refused,
// a damaged archive kept aside whole and never overwritten, and an archive dropped on request.
#include "archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support.h"

namespace fs = std::filesystem;

namespace {

class Archives : public SharedHost {
 protected:
  void SetUp() override { fs::remove_all(host->configDir()); }
  std::string call(const std::string& path, const std::string& body = "") {
    auto r = host->api("POST", path, body);
    return r ? std::to_string(r->status) + " " + r->body : "(no answer)";
  }
  fs::path file(const std::string& year) const { return host->configDir() / ("archive-" + year + ".json"); }
};

TEST_F(Archives, StoredByteForByteListedNewestFirstAndDropped) {
  EXPECT_EQ(call("/api/archives"), "200 []\n");
  EXPECT_EQ(call("/api/archivesave?year=2023", "{\"docs\":[{\"id\":\"a\",\"no\":1}]} "), "200 {\"ok\":true}\n");
  EXPECT_EQ(call("/api/archivesave?year=2024", "{\"docs\":[]}"), "200 {\"ok\":true}\n");
  EXPECT_EQ(readFile(file("2023")), "{\"docs\":[{\"id\":\"a\",\"no\":1}]}");
  EXPECT_EQ(call("/api/archives"), "200 [{\"size\":11,\"year\":\"2024\"},{\"size\":28,\"year\":\"2023\"}]\n");
  EXPECT_EQ(call("/api/archiveread", "{\"year\":\"2023\"}"), "200 {\"docs\":[{\"id\":\"a\",\"no\":1}]}\n");
  // A second archive of the year replaces the first (the page sends the year's documents whole).
  EXPECT_EQ(call("/api/archivesave?year=2023", "{\"docs\":[1,2]}"), "200 {\"ok\":true}\n");
  EXPECT_EQ(call("/api/archiveread", "{\"year\":\"2023\"}"), "200 {\"docs\":[1,2]}\n");
  EXPECT_EQ(call("/api/archivedrop", "{\"year\":\"2023\"}"), "200 {\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(file("2023")));
  EXPECT_EQ(call("/api/archiveread", "{\"year\":\"2023\"}"), "400 {\"error\":\"לא נמצא\"}\n");
}

TEST_F(Archives, BadYearsAndBodiesAreRefusedAndStoreNothing) {
  struct Case {
    const char* path;
    std::string body, want;
  } cases[] = {
      {"/api/archivesave?year=24", "{}", "400 {\"error\":\"המידע שנשלח לא תקין\"}\n"},
      {"/api/archivesave?year=../x", "{}", "400 {\"error\":\"המידע שנשלח לא תקין\"}\n"},
      {"/api/archivesave", "{}", "400 {\"error\":\"המידע שנשלח לא תקין\"}\n"},
      {"/api/archivesave?year=2024", "{\"docs\":", "400 {\"error\":\"המידע שנשלח לא תקין\"}\n"},
      {"/api/archiveread", "{\"year\":\"20a4\"}", "400 {\"error\":\"לא נמצא\"}\n"},
      {"/api/archiveread", "{\"year\":2024}", "400 {\"error\":\"לא נמצא\"}\n"},
      {"/api/archivedrop", "{\"year\":\"2024/..\"}", "400 {\"error\":\"לא נמצא\"}\n"},
  };
  for (auto& c : cases) EXPECT_EQ(call(c.path, c.body), c.want) << c.path << " " << c.body;
  std::set<std::string> left;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(host->configDir(), ec)) left.insert(e.path().filename().string());
  EXPECT_EQ(left.count("archive-2024.json"), 0u);
}

TEST_F(Archives, ADamagedArchiveIsKeptAsideWholeAndNeverOverwritten) {
  fs::create_directories(host->configDir());
  std::ofstream(file("2022"), std::ios::binary) << "{\"docs\":[{\"id\":";
  std::string r = call("/api/archiveread", "{\"year\":\"2022\"}");
  EXPECT_EQ(r.rfind("400 {\"error\":\"קובץ הארכיון של 2022 פגום, ולכן הוא לא נקרא. הוא נשמר כמו שהוא: ", 0), 0u) << r;
  EXPECT_FALSE(fs::exists(file("2022")));
  std::vector<fs::path> kept;
  for (auto& e : fs::directory_iterator(host->configDir()))
    if (e.path().filename().string().starts_with("archive-2022.damaged-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept[0]), "{\"docs\":[{\"id\":");
  EXPECT_NE(r.find(kept[0].string()), std::string::npos) << "the message says where";
  // A new archive of the year goes beside it.
  EXPECT_EQ(call("/api/archivesave?year=2022", "{\"docs\":[]}"), "200 {\"ok\":true}\n");
  EXPECT_EQ(readFile(kept[0]), "{\"docs\":[{\"id\":");
}

}  // namespace
