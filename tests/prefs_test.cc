// Preferences: the exact bytes of prefs.json, lenient reading, the lock, and "/api/accept".
#include "prefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// The ids become keys of a map, so the order in which a case lists them is lost and a repeated id
// counts once. A case can therefore give its ids unsorted and still expect sorted output.
Prefs prefsOf(bool accepted, const std::vector<std::string>& ids) {
  Prefs p;
  p.Accepted = accepted;
  for (auto& id : ids) p.Seen[id] = true;
  return p;
}

TEST(SavePrefs, WritesTheIndentedFormByteForByte) {
  struct Case {
    const char* label;
    Prefs p;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"defaults", prefsOf(false, {}), "{\n \"accepted\": false\n}"},
      {"accepted", prefsOf(true, {}), "{\n \"accepted\": true\n}"},
      {"ids in byte order", prefsOf(true, {"b", "a-1", "\xD7\x90", "B"}),
       "{\n \"accepted\": true,\n \"seen\": {\n  \"B\": true,\n  \"a-1\": true,\n  \"b\": true,\n"
       "  \"\xD7\x90\": true\n }\n}"},
      {"escapes", prefsOf(false, {"<a>&\"q\"\\\u2028\u2029"}),
       "{\n \"accepted\": false,\n \"seen\": {\n  \"\\u003ca\\u003e\\u0026\\\"q\\\"\\\\\\u2028\\u2029\": "
       "true\n }\n}"},
  };
  for (auto& c : cases) {
    PrivateHome home;
    // nullopt means the save succeeded. A failed save ends the test here, before the checks below
    // read a file that was not written.
    ASSERT_EQ(savePrefs(c.p), std::nullopt) << c.label;
    EXPECT_EQ(readFile(home.configDir() / "prefs.json"), c.want) << c.label;
    // Reading the file back shows that the escapes are undone and that an absent "seen" gives an
    // empty map.
    Prefs back = loadPrefs();
    EXPECT_EQ(back.Accepted, c.p.Accepted) << c.label;
    EXPECT_EQ(back.Seen, c.p.Seen) << c.label;
  }
}

TEST(LoadPrefs, ReadsLeniently) {
  using Seen = std::map<std::string, bool>;
  // A file of nullopt means that none is created, while "" creates an empty one. A text that is
  // not one whole JSON value gives the defaults, even when a complete object comes first, as in
  // {"accepted": true} x. Within a valid object each entry is judged alone: a bad "accepted"
  // leaves "seen" intact, and "b": 2 is dropped while "a": true stays.
  struct Case {
    const char* label;
    std::optional<std::string> file;
    bool accepted;
    Seen seen;
  } cases[] = {
      {"missing", std::nullopt, false, {}},
      {"empty", "", false, {}},
      {"array", "[true]", false, {}},
      {"null", "null", false, {}},
      {"not JSON", "{\"accepted\": tru", false, {}},
      {"text after the value", "{\"accepted\": true} x", false, {}},
      {"accepted of the wrong type", "{\"accepted\": \"yes\"}", false, {}},
      {"seen null", "{\"accepted\": true, \"seen\": null}", true, {}},
      {"seen of the wrong type", "{\"accepted\": true, \"seen\": [\"a\"]}", true, {}},
      {"wrong accepted keeps seen", "{\"accepted\": 1, \"seen\": {\"a\": true}}", false, {{"a", true}}},
      {"unknown keys", "{\"x\": {}, \"accepted\": true, \"seen\": {\"a\": true, \"b\": 2}}", true,
       {{"a", true}}},
      {"escapes read back", "{\"seen\": {\"\\u003cx\\u003e\": true}}", false, {{"<x>", true}}},
  };
  for (auto& c : cases) {
    PrivateHome home;
    if (c.file) {
      fs::create_directories(home.configDir());
      // The unnamed stream is closed at the end of this statement, so the content is in the file
      // before loadPrefs reads it.
      std::ofstream(home.configDir() / "prefs.json", std::ios::binary) << *c.file;
    }
    Prefs p = loadPrefs();
    EXPECT_EQ(p.Accepted, c.accepted) << c.label;
    EXPECT_EQ(p.Seen, c.seen) << c.label;
  }
}

TEST(LoadPrefs, SeenNullIsWrittenBackWithoutSeen) {
  PrivateHome home;
  fs::create_directories(home.configDir());
  std::ofstream(home.configDir() / "prefs.json") << "{\"accepted\": true, \"seen\": null}";
  ASSERT_EQ(savePrefs(loadPrefs()), std::nullopt);
  EXPECT_EQ(readFile(home.configDir() / "prefs.json"), "{\n \"accepted\": true\n}");
}

// Eight threads add 20 distinct ids each, 160 in all, while a ninth sets Accepted. If the load,
// change and save of two calls overlapped, the later save would drop the earlier change and the
// count would fall short.
TEST(UpdatePrefs, ConcurrentChangesAreAllKept) {
  PrivateHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(updatePrefs([&](Prefs& p) {
                      p.Seen["id-" + std::to_string(t) + "-" + std::to_string(i)] = true;
                      return true;
                    }).ok());
    });
  // The assignment's value, true, is also the callback's answer that there is something to save.
  threads.emplace_back([] { EXPECT_TRUE(updatePrefs([](Prefs& p) { return p.Accepted = true; }).ok()); });
  for (auto& th : threads) th.join();
  Prefs p = loadPrefs();
  EXPECT_TRUE(p.Accepted);
  EXPECT_EQ(p.Seen.size(), 160u);
}

TEST(UpdatePrefs, NoChangeWritesNothingAndAFailedSaveIsReported) {
  PrivateHome home;
  EXPECT_EQ(updatePrefs([](Prefs&) { return false; }), std::nullopt);
  EXPECT_FALSE(fs::exists(home.configDir() / "prefs.json"));
  // The configuration folder's place is held by a file.
  fs::create_directories(home.configDir().parent_path());
  // With a plain file under the folder's name, the folder can neither be created nor written into,
  // so the save must fail.
  std::ofstream(home.configDir()) << "x";
  auto e = updatePrefs([](Prefs& p) { return p.Accepted = true; });
  ASSERT_TRUE(e);
  EXPECT_NE(e->text.find(home.configDir().string()), std::string::npos) << e->text;
}

class Accept : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    fs::create_directories(host.configDir());
  }
  HostProcess host;
  fs::path prefs() const { return host.configDir() / "prefs.json"; }
};

TEST_F(Accept, WritesAcceptedAndKeepsEverySeenId) {
  auto r = host.api("POST", "/api/accept", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(readFile(prefs()), "{\n \"accepted\": true\n}");
  ASSERT_TRUE(host.api("POST", "/api/accept", "{}"));
  EXPECT_EQ(readFile(prefs()), "{\n \"accepted\": true\n}");

  // The file changes while the host runs, so the expected result needs the host to read it again
  // for the request. The request body plays no part, as the next call shows.
  std::ofstream(prefs()) << "{\"accepted\":false,\"seen\":{\"z9\":true,\"a1\":true}}";
  ASSERT_TRUE(host.api("POST", "/api/accept", "not even JSON"));
  EXPECT_EQ(readFile(prefs()),
            "{\n \"accepted\": true,\n \"seen\": {\n  \"a1\": true,\n  \"z9\": true\n }\n}");
}

TEST_F(Accept, ADamagedFileIsReplacedAndAFailedWriteIsToldInHebrew) {
  // A file that cannot be parsed reads as the defaults, so only "accepted" is written and no
  // "seen" appears.
  std::ofstream(prefs()) << "{\"accepted\": tr";
  ASSERT_TRUE(host.api("POST", "/api/accept", "{}"));
  EXPECT_EQ(readFile(prefs()), "{\n \"accepted\": true\n}");

  fs::remove(prefs());
  // A host whose flushes of the preferences fail, as a failing disk's do.
  host.kill();
  // The list is written before the host starts with it. The trailing * makes the pattern cover
  // longer names that begin with the path of prefs.json as well.
  std::ofstream(host.home.path / "failing-flushes") << prefs().string() << "*\n";
  ASSERT_TRUE(host.start(failingFlushes(host.home.path / "failing-flushes")));
  auto r = host.api("POST", "/api/accept", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"השמירה לא הצליחה.\"}\n");
  // The file was removed above, so its absence now shows that the failed save put nothing in its
  // place.
  EXPECT_FALSE(fs::exists(prefs()));
  for (auto& e : fs::directory_iterator(host.configDir()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

}  // namespace
