// A backup file the program is opened with: kept for the window, which alone restores it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

const std::string backup = R"({"biz":{"name":"עסק ישן"},"clients":[{"id":"c1","name":"לקוח"}],"docs":[]})";

void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

json::value opened(HostProcess& h) {
  auto r = h.api("POST", "/api/opened", "{}");
  if (!r || r->status != 200) return json::string("(no answer)");
  return json::parse(r->body);
}

TEST(Opened, TheFileTheProgramStartsWithIsKeptForOneWindowAndNotRestored) {
  HostProcess h;
  fs::path file = h.home.path / "גיבוי ישן.mismach";
  writeFile(file, backup);
  h.args = {file.string()};
  ASSERT_TRUE(h.start());
  // Changed after the start: the window gets what the user opened.
  writeFile(file, "changed");
  EXPECT_EQ(opened(h), (json::object{{"name", "גיבוי ישן.mismach"}, {"text", backup}}));
  EXPECT_EQ(opened(h), json::object{}) << "a second window is not offered it again";
  EXPECT_FALSE(fs::exists(h.configDir() / "data.json")) << "the host restored it by itself";
}

TEST(Opened, WithoutAFileNothingIsOffered) {
  HostProcess h;
  h.args = {"--some-option"};
  ASSERT_TRUE(h.start());
  EXPECT_EQ(opened(h), json::object{});
}

TEST(Opened, AFileThatCannotBeTakenIsOfferedAsUnread) {
  TempDir dir;
  fs::create_directories(dir.path / "a folder.mismach");
  std::ofstream(dir.path / "large.mismach").flush();
  fs::resize_file(dir.path / "large.mismach", (40u << 20) + 1);  // sparse
  for (const char* name : {"missing.mismach", "a folder.mismach", "large.mismach"}) {
    HostProcess h;
    h.args = {(dir.path / name).string()};
    ASSERT_TRUE(h.start()) << name;
    EXPECT_EQ(opened(h), (json::object{{"name", name}, {"unread", true}})) << name;
  }
}

TEST(Opened, ASecondStartHandsItsFileToTheCopyThatRuns) {
  HostProcess first;
  ASSERT_TRUE(first.start());
  HostProcess second;
  fs::path file = second.home.path / "backup.mismach";
  writeFile(file, backup);
  second.args = {file.string()};
  second.launch();
  EXPECT_EQ(second.wait(10s), 0);
  auto calls = second.calls("chromium");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "--app=http://127.0.0.1:47936/");
  EXPECT_EQ(opened(first), (json::object{{"name", "backup.mismach"}, {"text", backup}}));
  EXPECT_FALSE(fs::exists(first.configDir() / "data.json")) << "the running copy restored it by itself";
}

TEST(Opened, HandingOverNeedsTheTokenAndAPath) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  auto noToken = httpCall(h.port, "POST", "/api/open", h.host(), R"({"path":"/etc/hostname"})");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 403);
  for (const char* body : {"{}", R"({"path":""})", R"({"path":3})", "[]"}) {
    auto r = h.api("POST", "/api/open", body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
  }
  EXPECT_EQ(opened(h), json::object{});
}

}  // namespace
