// Saves that name the version they replace: stale, made-up and foreign revisions refused and
// changing nothing, another program's file noticed, and concurrent saves with one winner.
#include "revision.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <regex>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Answer {
  int status = 0;
  std::string revision;  // the answer's "revision", empty when it has none
  std::string body;
};

// A request with the right Host and token, naming `revision` when it is not empty.
Answer ask(HostProcess& host, const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& revision = "") {
  std::vector<std::pair<std::string, std::string>> headers{{"X-Token", host.token}};
  if (!revision.empty()) headers.emplace_back("X-Revision", revision);
  auto r = httpCall(host.port, method, target, host.host(), body, headers);
  if (!r) return {};
  Answer a{r->status, "", r->body};
  boost::system::error_code ec;
  json::value v = json::parse(r->body, ec);
  if (!ec && v.is_object())
    if (auto* rev = v.as_object().if_contains("revision"); rev && rev->is_string()) a.revision = rev->get_string();
  return a;
}

// Something that is not this program on the fixed port, closing every connection at once: two
// hosts then take ports of the system's choosing instead of handing over to each other.
class ForeignPort {
 public:
  ForeignPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(47936);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) close(c);
    });
  }
  ~ForeignPort() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::thread thread_;
};

class Revisions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }
  fs::path data() const { return host.configDir() / "data.json"; }
  std::string state() { return ask(host, "GET", "/api/state").revision; }
  Answer save(const std::string& revision, const std::string& body) {
    return ask(host, "POST", "/api/data", body, revision);
  }
  HostProcess host;
};

TEST_F(Revisions, ASaveBasedOnAnOlderVersionIsRefusedAndChangesNothing) {
  const std::string fresh = state();
  EXPECT_TRUE(std::regex_match(fresh, std::regex("[0-9a-f]+-[0-9a-f]{8}"))) << fresh;
  Answer first = save(fresh, "{\"docs\":[1]}");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.revision, fresh);
  EXPECT_EQ(state(), first.revision) << "the state answer names what the save stored";
  ASSERT_EQ(save(first.revision, "{\"docs\":[1,2]}").status, 200);
  const std::string stored = readFile(data());
  auto backups = fs::directory_iterator(host.configDir() / "backups");
  const std::string backup = readFile(backups->path());

  struct Case {
    const char* label;
    std::string revision;
  } cases[] = {
      {"the version before the last save", first.revision},
      {"the version of no data", fresh},
      {"made up", "1a-0badc0de"},
      {"not a revision at all", "x y"},
  };
  for (auto& c : cases) {
    Answer a = save(c.revision, "{\"docs\":[]}");
    EXPECT_EQ(a.status, 409) << c.label << ": " << a.body;
    EXPECT_EQ(a.body.find("\"ok\""), std::string::npos) << c.label;
    EXPECT_EQ(readFile(data()), stored) << c.label;
    EXPECT_EQ(readFile(backups->path()), backup) << c.label;
  }
  // A caller that names no revision replaces whatever is stored, and is answered as before.
  Answer blind = save("", "{\"docs\":[3]}");
  EXPECT_EQ(blind.status, 200);
  EXPECT_EQ(blind.body, "{\"ok\":true}\n");
  EXPECT_EQ(readFile(data()), "{\"docs\":[3]}");
  EXPECT_EQ(save(state(), "{\"docs\":[4]}").status, 200);
}

// A body big enough to be written as it arrives is named by the revision its bytes have when
// read back: the same bytes put there by another program are the same version.
TEST_F(Revisions, ABigSaveIsNamedByTheRevisionOfItsBytes) {
  const std::string big = "{\"pad\":\"" + std::string(300000, 'r') + "\"}";
  Answer saved = save(state(), big);
  ASSERT_EQ(saved.status, 200) << saved.body;
  put(data(), big);
  // Another time than the save's, so the host reads the file afresh.
  fs::last_write_time(data(), fs::last_write_time(data()) - std::chrono::hours(1));
  EXPECT_EQ(state(), saved.revision);
  EXPECT_EQ(save(saved.revision, "{\"n\":1}").status, 200);
}

TEST_F(Revisions, AFileWrittenByAnotherProgramIsANewerVersion) {
  Answer saved = save(state(), "{\"n\":1}");
  ASSERT_EQ(saved.status, 200);
  // The same size, so only the time and the content tell.
  put(data(), "{\"n\":2}");
  fs::last_write_time(data(), fs::last_write_time(data()) + std::chrono::seconds(3));
  EXPECT_EQ(save(saved.revision, "{\"n\":3}").status, 409);
  EXPECT_EQ(readFile(data()), "{\"n\":2}");
  Answer st = ask(host, "GET", "/api/state");
  EXPECT_NE(st.body.find("\"data\":{\"n\":2}"), std::string::npos) << st.body;
  EXPECT_EQ(save(st.revision, "{\"n\":3}").status, 200);

  // A file only touched, its content the same, is still the version it was.
  std::string now = state();
  fs::last_write_time(data(), fs::last_write_time(data()) + std::chrono::seconds(5));
  EXPECT_EQ(state(), now);
  EXPECT_EQ(save(now, "{\"n\":4}").status, 200);
}

TEST(RevisionFolders, ARevisionOfAnotherFolderNeverMatches) {
  ForeignPort held;
  ASSERT_TRUE(held.bound());
  HostProcess ours, theirs;
  for (HostProcess* h : {&ours, &theirs}) {
    put(h->configDir() / "data.json", "{\"same\":true}");
    ASSERT_TRUE(h->start());
  }
  ASSERT_NE(ours.port, theirs.port);
  std::string mine = ask(ours, "GET", "/api/state").revision, other = ask(theirs, "GET", "/api/state").revision;
  EXPECT_NE(mine, other) << "the same bytes in two folders";
  EXPECT_EQ(ask(ours, "POST", "/api/data", "{\"same\":false}", other).status, 409);
  EXPECT_EQ(readFile(ours.configDir() / "data.json"), "{\"same\":true}");
  EXPECT_EQ(ask(ours, "POST", "/api/data", "{\"same\":false}", mine).status, 200);
}

TEST_F(Revisions, ConcurrentSavesOfOneVersionHaveOneWinner) {
  ASSERT_EQ(save(state(), "{\"round\":0}").status, 200);
  for (int round = 1; round <= 5; ++round) {
    const std::string base = state();
    std::vector<Answer> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
      threads.emplace_back([&, i] {
        answers[i] = save(base, "{\"round\":" + std::to_string(round) + ",\"by\":" + std::to_string(i) + "}");
      });
    for (auto& t : threads) t.join();
    int won = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (answers[i].status == 200) {
        ++won;
        EXPECT_EQ(readFile(data()), "{\"round\":" + std::to_string(round) + ",\"by\":" + std::to_string(i) + "}");
        EXPECT_EQ(answers[i].revision, state());
      } else {
        EXPECT_EQ(answers[i].status, 409) << answers[i].body;
      }
    }
    EXPECT_EQ(won, 1) << "round " << round;
  }
}

TEST_F(Revisions, TheFirstScreenIsKeptOnlyForTheVersionItWasMadeFrom) {
  auto glance = [&] { return ask(host, "GET", "/api/glance").body; };
  Answer one = save(state(), "{\"docs\":[1]}");
  Answer two = save(one.revision, "{\"docs\":[2]}");
  ASSERT_EQ(two.status, 200);
  // Made from the data before the last save: refused, and nothing is kept.
  EXPECT_EQ(ask(host, "POST", "/api/glance", "{\"rows\":[1]}", one.revision).status, 409);
  EXPECT_EQ(glance(), "null\n");
  EXPECT_EQ(ask(host, "POST", "/api/glance", "{\"rows\":[2]}", two.revision).status, 200);
  EXPECT_EQ(glance(), "{\"rows\":[2]}\n");
  // Another program's file of the same size and an older time (a copy that kept its time).
  auto time = fs::last_write_time(data());
  put(data(), "{\"docs\":[3]}");
  fs::last_write_time(data(), time - std::chrono::hours(24));
  EXPECT_EQ(glance(), "null\n");
  // Kept across a restart, beside the same data.
  EXPECT_EQ(ask(host, "POST", "/api/glance", "{\"rows\":[3]}").status, 200);
  host.kill();
  ASSERT_TRUE(host.start());
  EXPECT_EQ(glance(), "{\"rows\":[3]}\n");
}

}  // namespace
