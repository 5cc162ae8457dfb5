// Hostile Word requests: a generator of our own that drives the fuzz target of the decoder and
// the writers (tests/fuzz/docx.cc) in every test run and hands samples to unzip and xmllint.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "docx_package.h"
#include "wordml.h"

// The fuzz target's entry point (tests/fuzz/docx.cc), which scripts/fuzz runs under libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string build(const Doc& d) {
  std::string bytes;
  return makeDocx(d.title, d.credit, d.blocks, bytes) ? std::string() : bytes;
}

// Random requests made of the values that break writers: bounds and one past them, wrong
// types, fractions, control characters, broken data URLs, huge numbers, many blocks.
struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool odds(int n) { return below(n) == 0; }

  std::string text() {
    static const char* const pool[] = {
        "", "שלום", "a&b<c>\\\"'", "\\t\\r\\n", "\\n", "x\\n", "\\u0001\\u001f\\u0000", "\\ufffe\\uffff",
        "\\ud83d\\ude00", "p", "h1", "h2", "break", "table", "center", "dashed", "#abcdef", "ABCDEF",
        "abcdef", "12345", "]]>", "\\u2028", "&amp;", "<w:p>"};
    std::string s;
    for (int i = below(4); i >= 0; --i) s += pool[below(std::size(pool))];
    if (odds(40)) s += std::string(below(3000), 'x') + "\\n\\n";
    return "\"" + s + "\"";
  }
  std::string number() {
    static const char* const pool[] = {"0", "1", "-1", "2", "9", "11", "96", "97", "100", "500", "501",
                                       "700", "701", "1000", "3.0", "1e2", "-0", "9223372036854775807",
                                       "-9223372036854775808", "4611686018427387904"};
    if (hostile && odds(60)) return odds(2) ? "1.5" : "1e300";
    return pool[below(std::size(pool))];
  }
  std::string img() {
    static const char* const pool[] = {
        "data:image/png;base64,iVBORw0KGgo=", "data:image/jpeg;base64,/9j/4AAQ", "data:image/gif;base64,R0lGOD",
        "data:image/png;base64,", "data:image/png;base64,AQ", "data:image/png;base64,A===",
        "data:image/png;base64,AQID\\n", "data:image/jpeg;base64,AQ-_", "data:image/PNG;base64,AQID",
        "data:image/png;base64,AQID====", "image/png;base64,AQID", "data:image/png;base64,\\u0001AQI"};
    return std::string("\"") + pool[below(std::size(pool))] + "\"";
  }
  std::string boolean() { return odds(2) ? "true" : "false"; }
  // Whether this request puts values of other types in place of the right ones, now and then.
  bool hostile = false;
  // A value of another type (in hostile requests), or null, in place of the right one.
  std::string maybe(std::string good) {
    if (hostile && odds(60)) return odds(2) ? "{}" : "[1]";
    if (odds(30)) return "null";
    return good;
  }
  template <class F>
  std::string list(int most, F item) {
    std::string s = "[";
    for (int i = below(most + 1); i > 0; --i) s += item() + (i > 1 ? "," : "");
    return s + "]";
  }
  std::string run() {
    std::string s = "{\"text\":" + maybe(text());
    if (odds(4)) s += ",\"img\":" + maybe(img());
    if (odds(3)) s += ",\"w\":" + maybe(number()) + ",\"h\":" + maybe(number());
    if (odds(3)) s += ",\"size\":" + maybe(number());
    if (odds(3)) s += ",\"color\":" + maybe(text());
    if (odds(4)) s += ",\"b\":" + maybe(boolean());
    return s + "}";
  }
  std::string cell() {
    return "{\"shade\":" + maybe(text()) + ",\"paras\":" + maybe(list(3, [&] { return list(3, [&] { return run(); }); })) + "}";
  }
  std::string block() {
    static const char* const kinds[] = {"p", "p", "h1", "h2", "break", "table", "table", "P", "", "h3"};
    std::string s = std::string("{\"t\":\"") + kinds[below(std::size(kinds))] + "\"";
    s += ",\"runs\":" + maybe(list(4, [&] { return run(); }));
    if (odds(2)) s += ",\"rows\":" + maybe(list(5, [&] { return list(5, [&] { return cell(); }); }));
    if (odds(3)) s += ",\"widths\":" + maybe(list(5, [&] { return number(); }));
    for (const char* k : {"height", "space"})
      if (odds(3)) s += std::string(",\"") + k + "\":" + maybe(number());
    for (const char* k : {"head", "keep", "center"})
      if (odds(3)) s += std::string(",\"") + k + "\":" + maybe(boolean());
    if (odds(3)) s += ",\"align\":" + maybe(text()) + ",\"border\":" + maybe(text());
    return s + "}";
  }
  std::string request() {
    hostile = odds(4);
    int blocks = odds(40) ? 1000 + below(1500) : below(12);
    std::string s = "{\"doc\":{\"blocks\":[";
    for (int i = 0; i < blocks; ++i) s += (i ? "," : "") + block();
    s += "],\"title\":" + maybe(text()) + ",\"credit\":" + maybe(text()) + "},\"name\":" + maybe(text()) + "}";
    if (odds(20)) s.resize(below(static_cast<int>(s.size())));  // cut short
    return s;
  }
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int sh(const std::string& cmd) {
  int st = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(DocxFuzz, GeneratedRequestsNeverCrashAndSamplesPassTheReaders) {
  bool readers = sh("command -v unzip") == 0 && sh("command -v xmllint") == 0;
  if (!readers) GTEST_SKIP() << "unzip or xmllint is not installed";
  Gen gen(20240501);
  auto dir = std::filesystem::temp_directory_path() / ("docx-fuzz-" + std::to_string(::getpid()));
  int decoded = 0, refused = 0, sampled = 0;
  for (int i = 0; i < 600; ++i) {
    std::string body = gen.request();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    Request req;
    req.body = body;
    auto r = readDocx(req);
    if (!r) {
      ++refused;
      continue;
    }
    if (++decoded % 8 != 0) continue;
    ++sampled;
    std::string bytes = build(r->doc);
    ASSERT_FALSE(bytes.empty()) << body.substr(0, 500);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "t.docx", std::ios::binary) << bytes;
    ASSERT_EQ(sh("cd " + dir.string() + " && unzip -tq t.docx && unzip -q t.docx"), 0) << body.substr(0, 500);
    ASSERT_EQ(sh("cd " + dir.string() + " && xmllint --noout '[Content_Types].xml' _rels/.rels word/*.xml"
                 " word/_rels/*.rels docProps/*.xml"),
              0)
        << body.substr(0, 500);
    // What a strict word processor refuses: properties out of the schema's order, a cell
    // without a paragraph, a prefix without its namespace.
    std::vector<std::string> faults;
    for (const char* part : {"word/document.xml", "word/footer1.xml", "word/styles.xml"})
      wml::checkOrder(wml::parse(slurp(dir / part)), "", part, faults);
    ASSERT_EQ(faults, std::vector<std::string>{}) << body.substr(0, 500);
  }
  // The mix reached both sides of the decoder and the readers saw a real share.
  EXPECT_GT(decoded, 300);
  EXPECT_GT(refused, 60);
  EXPECT_GT(sampled, 40);
  // Raw texts that are not UTF-8 still give well-formed parts.
  const std::string raw = "\xff\xfe<&\x01\xed\xa0\x80\xc0\xaf\r\n\xe2\x82";
  Doc d;
  d.title = d.credit = raw;
  d.blocks.push_back(DocBlock{});
  d.blocks[0].t = "p";
  d.blocks[0].runs.push_back(DocRun{raw, "", 0, 0, false, "", 0});
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "t.docx", std::ios::binary) << build(d);
  EXPECT_EQ(sh("cd " + dir.string() + " && unzip -q t.docx && xmllint --noout word/*.xml docProps/*.xml"), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
