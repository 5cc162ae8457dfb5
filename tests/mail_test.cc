// Sending a saved file on, over real HTTP: the mail program given the message with the file
// attached (a stub xdg-email records its arguments), the fallbacks, and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string badBody = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
const std::string notSaved = "{\"error\":\"הקובץ לא נמצא בתיקייה של התוכנה. שומרים את המסמך שוב ומנסים שוב.\"}\n";

enum class MailProgram { takes, fails, missing };

// A host whose mail program is a stub that records its arguments and takes the message or
// fails (exit 3, as xdg-email does without a mail program), or that has none on PATH; with one
// saved PDF in its output folder.
struct MailHost {
  HostProcess host;
  fs::path pdf;

  bool start(MailProgram mail) {
    if (mail != MailProgram::missing)
      writeScript(host.bin / "xdg-email", recorder(host.home.path / "xdg-email.log") +
                                              (mail == MailProgram::takes ? "exit 0\n" : "exit 3\n"));
    if (!(mail == MailProgram::missing ? host.start({"PATH=" + host.bin.string()}) : host.start())) return false;
    fs::create_directories(host.docsDir());
    pdf = host.docsDir() / "דרישת תשלום 7 - אבי כהן.pdf";
    std::ofstream(pdf) << "%PDF-1.4 a saved document";
    return true;
  }
  std::string call(const std::string& path, const std::string& body) {
    auto r = host.api("POST", path, body);
    return r ? r->body : "(no answer)";
  }
  static std::string mailBody(const std::string& file) {
    return "{\"to\":\"avi@example.com\",\"subject\":\"דרישת תשלום מס׳ 7\",\"body\":\"שלום\\nיתרה\",\"path\":\"" +
           file + "\"}";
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
};

TEST(Mail, TheMailProgramGetsTheMessageWithTheFileAttached) {
  MailHost m;
  ASSERT_TRUE(m.start(MailProgram::takes));
  EXPECT_EQ(m.call("/api/mail", MailHost::mailBody(m.pdf.string())), "{\"attached\":true}\n");
  // The body's line feed splits it over two recorded lines.
  EXPECT_EQ(m.host.calls("xdg-email"),
            (std::vector<std::vector<std::string>>{{"--utf8", "--subject", "דרישת תשלום מס׳ 7", "--body", "שלום",
                                                    "יתרה", "--attach", m.pdf.string(), "mailto:avi@example.com"}}));
  EXPECT_TRUE(m.host.calls("xdg-open").empty());
}

TEST(Mail, AMailProgramThatFailsOrIsMissingShowsTheFileInItsFolder) {
  for (MailProgram mail : {MailProgram::fails, MailProgram::missing}) {
    SCOPED_TRACE(mail == MailProgram::fails ? "fails" : "missing");
    MailHost m;
    ASSERT_TRUE(m.start(mail));
    EXPECT_EQ(m.call("/api/mail", MailHost::mailBody(m.pdf.string())), "{\"attached\":false}\n");
    // Without a file manager on the bus, the folder itself is opened.
    EXPECT_EQ(m.openerCall(1), std::vector<std::string>{m.host.docsDir().string()});
    EXPECT_EQ(m.host.calls("xdg-email").size(), mail == MailProgram::fails ? 1u : 0u);
  }
}

TEST(Mail, RevealShowsASavedFileInItsFolder) {
  MailHost m;
  ASSERT_TRUE(m.start(MailProgram::takes));
  EXPECT_EQ(m.call("/api/reveal", "{\"path\":\"" + m.pdf.string() + "\"}"), "{\"ok\":true}\n");
  EXPECT_EQ(m.openerCall(1), std::vector<std::string>{m.host.docsDir().string()});
}

TEST(Mail, RefusesWithoutTheTokenABadBodyAndAFileTheHostDidNotSave) {
  MailHost m;
  ASSERT_TRUE(m.start(MailProgram::takes));
  std::ofstream(m.host.home.path / "secret.txt") << "not for mail";
  const std::string docs = m.host.docsDir().string();
  for (const char* route : {"/api/mail", "/api/reveal"}) {
    SCOPED_TRACE(route);
    auto r = httpCall(m.host.port, "POST", route, m.host.host(), MailHost::mailBody(m.pdf.string()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, "forbidden\n");
    for (const char* body : {"", "{", "[]", "null", "{\"path\":5}", "{\"path\":[\"a\"]}"})
      EXPECT_EQ(m.call(route, body), badBody) << body;
    for (const std::string& file :
         {docs + "/missing.pdf", m.host.home.path.string() + "/secret.txt", docs + "/../../secret.txt",
          docs + "//" + m.pdf.filename().string(), docs, std::string("secret.txt"), std::string()}) {
      std::string body = std::string(route) == "/api/mail" ? MailHost::mailBody(file) : "{\"path\":\"" + file + "\"}";
      EXPECT_EQ(m.call(route, body), notSaved) << file;
    }
  }
  // A message the mail program could misread: another address, a list, an option, a long text.
  const std::string path = m.pdf.string();
  for (const std::string& body :
       {"{\"to\":\"\",\"path\":\"" + path + "\"}", "{\"to\":\"a@b.example?cc=x@y.example\",\"path\":\"" + path + "\"}",
        "{\"to\":\"a@b.example,c@d.example\",\"path\":\"" + path + "\"}",
        "{\"to\":\"--help\",\"path\":\"" + path + "\"}", "{\"to\":5,\"path\":\"" + path + "\"}",
        "{\"to\":\"a@b.example\",\"body\":\"" + std::string(4001, 'x') + "\",\"path\":\"" + path + "\"}",
        "{\"to\":\"a@b.example\",\"subject\":\"" + std::string(301, 'x') + "\",\"path\":\"" + path + "\"}"})
    EXPECT_EQ(m.call("/api/mail", body), badBody) << body.substr(0, 60);
  EXPECT_TRUE(m.host.calls("xdg-email").empty());
  EXPECT_TRUE(m.host.calls("xdg-open").empty());
}

}  // namespace
