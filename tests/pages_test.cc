// Page assembly: the two passes, script-safe job data, badge and token placement.
#include "pages.h"

#include <gtest/gtest.h>

#include <regex>

#include "app.h"
#include "embedded.h"

namespace {

void loadProfile() {
  app.MainPage = embedded::main_html;
  app.KitPage = embedded::kit_html;
  app.CoreJS = embedded::core_js;
  app.Emblem = embedded::emblem_png;
  app.Logo = embedded::logo_png;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Any placeholder of either pass that survived the filling.
bool anyPlaceholder(const std::string& s) {
  for (const char* p : {"__BASEHTML__", "__BASECSS__", "__BASEJS__", "__CORE__", "__SIG__", "__TOKEN__",
                        "__EMBLEM__", "__LOGO__", "__TITLE__", "__VERSION__", "__APPID__", "__DATA__",
                        "__PARTS__", "__MAINJS__", "__MAINDOCS__", "__MAINEDITOR__", "__MAINCLIENTS__",
                        "__MAINPRICES__", "__MAINBIZ__", "__MAINBACKUP__", "__MAINWORD__",
                        "__MAINCSV__", "__MAINDAILY__", "__MAINSEND__", "__MAINCHART__",
                        "__MAINSTART__"})
    if (s.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(Pages, MainPageIsWholeWithOneBadgeAndTheToken) {
  loadProfile();
  std::string page = fillPage(app.MainPage, std::nullopt, std::nullopt);
  EXPECT_FALSE(anyPlaceholder(page));
  EXPECT_EQ(count(page, "class=\"sig\""), 1u);
  EXPECT_NE(page.find("data-app=\"Tarvelin\""), std::string::npos);
  EXPECT_NE(page.find("data-version=\"1.0.0\""), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("var TOKEN = \"([0-9a-f]+)\"")));
  EXPECT_EQ(m[1].str(), token);
  EXPECT_EQ(token.size(), 48u);
  EXPECT_NE(page.find(dataURI("image/png", app.Logo)), std::string::npos);
}

TEST(Pages, MainPageCarriesItsScriptLayersInOrderAfterTheShell) {
  loadProfile();
  std::string page = fillPage(app.MainPage, std::nullopt, std::nullopt);
  std::size_t at = page.find("var Base = (function");
  ASSERT_NE(at, std::string::npos);
  for (std::string_view layer : {embedded::main_js, embedded::main_docs_js, embedded::main_editor_js,
                                 embedded::main_clients_js, embedded::main_prices_js, embedded::main_biz_js,
                                 embedded::main_backup_js, embedded::main_word_js, embedded::main_csv_js,
                                 embedded::main_daily_js, embedded::main_send_js, embedded::main_chart_js,
                                 embedded::main_start_js}) {
    std::string head(layer.substr(0, layer.find('\n')));
    std::size_t next = page.find(head, at);
    ASSERT_NE(next, std::string::npos) << head;
    EXPECT_EQ(page.find(head, next + 1), std::string::npos) << head;
    at = next;
  }
  // The layers' own placeholders (the title in the description and the output folder's fallback
  // name) are filled like the page's.
  EXPECT_EQ(count(page, "מסמכים\\\\Ledgrove'"), 1u);
  EXPECT_EQ(count(page, "'Ledgrove: "), 1u);
  EXPECT_EQ(count(page, "__TITLE__"), 0u);
}

TEST(Pages, PrintPageHasNoBadgeNoTokenAndSafeData) {
  loadProfile();
  std::string data = R"({"name":"</script><script>alert(1)</script>","note":"__TOKEN__ and __DATA__","sep":"a)"
                     "\xE2\x80\xA8" R"(b"})";
  std::string page = fillPage(app.KitPage, data, std::vector<std::string>{"<b>&</b>", "__TITLE__"});
  EXPECT_FALSE(anyPlaceholder(page.substr(0, page.find("__TOKEN__ and"))));
  EXPECT_EQ(count(page, "class=\"sig\""), 0u);
  EXPECT_EQ(page.find(token), std::string::npos);
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find("\\u003c/script>\\u003cscript>alert(1)\\u003c/script>"), std::string::npos);
  // Values of the second pass are never scanned again: placeholders in data stay literal.
  EXPECT_NE(page.find("\"__TOKEN__ and __DATA__\""), std::string::npos);
  EXPECT_NE(page.find("a\\u2028b"), std::string::npos);
  EXPECT_NE(page.find("[\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"__TITLE__\"]"), std::string::npos);
}

TEST(Pages, AbsentJobDataAndPartsBecomeNull) {
  loadProfile();
  std::string tmpl = "D=__DATA__;P=__PARTS__;";
  EXPECT_EQ(fillPage(tmpl, std::nullopt, std::nullopt), "D=null;P=null;");
  EXPECT_EQ(fillPage(tmpl, std::nullopt, std::vector<std::string>{}), "D=null;P=[];");
  EXPECT_EQ(fillPage(tmpl, std::string("{\"a\":1}"), std::nullopt), "D={\"a\":1};P=null;");
}

TEST(Pages, PassesScanOnceAndLeaveNearMissesAlone) {
  loadProfile();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"___TITLE__", "_Ledgrove"},
      {"__TITLE____VERSION__", "Ledgrove1.0.0"},
      {"__TITLE_ __ x__", "__TITLE_ __ x__"},
      {"__APPID__", "Tarvelin"},
      {"__SIG__", ""},  // replaced by the badge, checked below
  };
  for (auto& c : cases) {
    std::string got = fillPage(c.in, std::nullopt, std::nullopt);
    if (std::string(c.in) == "__SIG__") {
      EXPECT_NE(got.find("class=\"sig\""), std::string::npos);
      EXPECT_NE(got.find(dataURI("image/png", app.Emblem)), std::string::npos);  // badge emblem filled
      EXPECT_NE(got.find("rel=\"noopener\""), std::string::npos);
    } else {
      EXPECT_EQ(got, c.out) << c.in;
    }
  }
}

TEST(Pages, DataUriIsStandardBase64) {
  struct Case {
    std::string bytes;
    const char* out;
  } cases[] = {
      {"", "data:t;base64,"},
      {"f", "data:t;base64,Zg=="},
      {"fo", "data:t;base64,Zm8="},
      {"foo", "data:t;base64,Zm9v"},
      {"foob", "data:t;base64,Zm9vYg=="},
      {std::string("\xff\xfe\x00", 3), "data:t;base64,//4A"},
      {std::string("\xfb\xff", 2), "data:t;base64,+/8="},
  };
  for (auto& c : cases) EXPECT_EQ(dataURI("t", c.bytes), c.out);
}

TEST(Pages, ScriptJsonEscapesOnlyWhatEndsAScript) {
  EXPECT_EQ(scriptJSON(R"({"a":"</script>&>"})"), R"({"a":"\u003c/script>&>"})");
  EXPECT_EQ(scriptJSON("\"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\""), "\"\\u2028\\u2029\xE2\x80\xA7\"");
}
