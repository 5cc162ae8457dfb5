// The Word package: its parts in order, the ZIP container, the pictures, two packages at once,
// and what independent readers (unzip, zipinfo, xmllint, LibreOffice) make of it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "docx_body.h"
#include "docx_package.h"
#include "pages.h"
#include "support.h"
#include "zip.h"

namespace fs = std::filesystem;

namespace {

const char* const fixedParts[] = {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                  "word/document.xml",   "word/styles.xml", "word/footer1.xml",
                                  "docProps/core.xml"};
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

struct Entry {
  std::string name;
  std::uint32_t method = 0, time = 0, date = 0;
  std::string data;
};

// Reads an archive through its central directory, checking each local header against it
// and each entry's CRC; any mismatch is a test failure.
std::vector<Entry> unpack(const std::string& zip) {
  std::vector<Entry> out;
  if (zip.size() < 22 || le(zip, zip.size() - 22, 4) != 0x06054b50) {
    ADD_FAILURE() << "no end record";
    return out;
  }
  std::size_t end = zip.size() - 22;
  std::uint32_t count = le(zip, end + 10, 2), dirSize = le(zip, end + 12, 4), at = le(zip, end + 16, 4);
  EXPECT_EQ(at + dirSize, end);
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    Entry e;
    e.method = le(zip, at + 10, 2);
    e.time = le(zip, at + 12, 2);
    e.date = le(zip, at + 14, 2);
    std::uint32_t crc = le(zip, at + 16, 4), packed = le(zip, at + 20, 4), size = le(zip, at + 24, 4);
    std::uint32_t nameLen = le(zip, at + 28, 2), extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2);
    std::uint32_t local = le(zip, at + 42, 4);
    e.name = zip.substr(at + 46, nameLen);
    at += 46 + nameLen + extra + comment;
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u) << e.name;
    EXPECT_EQ(le(zip, local + 8, 2), e.method) << e.name;
    EXPECT_EQ(le(zip, local + 14, 4), crc) << e.name;
    EXPECT_EQ(le(zip, local + 18, 4), packed) << e.name;
    EXPECT_EQ(le(zip, local + 22, 4), size) << e.name;
    EXPECT_EQ(zip.substr(local + 30, le(zip, local + 26, 2)), e.name);
    std::size_t from = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    e.data.resize(size);
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + from));
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(e.data.data());
    z.avail_out = size;
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << e.name;
    EXPECT_EQ(z.total_out, size) << e.name;
    inflateEnd(&z);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), size), crc) << e.name;
    out.push_back(std::move(e));
  }
  return out;
}

std::string part(const std::vector<Entry>& entries, std::string_view name) {
  for (auto& e : entries)
    if (e.name == name) return e.data;
  ADD_FAILURE() << "no part " << name;
  return "";
}

std::vector<Entry> build(std::string_view docJson) {
  auto d = readDoc(boost::json::parse(docJson));
  if (!d) {
    ADD_FAILURE() << "does not decode: " << docJson;
    return {};
  }
  std::string bytes;
  auto err = makeDocx(d->title, d->credit, d->blocks, bytes, d->ltr);
  EXPECT_FALSE(err) << *err;
  return unpack(bytes);
}

// What lies between <w:body> and the section properties.
std::string bodyOf(const std::vector<Entry>& entries) {
  std::string doc = part(entries, "word/document.xml");
  auto from = doc.find("<w:body>"), to = doc.find("<w:sectPr>");
  if (from == std::string::npos || to == std::string::npos) return "";
  return doc.substr(from + 8, to - from - 8);
}

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// A valid RGB PNG of one colour.
std::string png(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  auto chunk = [](std::string type, const std::string& data) {
    std::string c;
    for (int i = 3; i >= 0; --i) c += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    std::string body = type + data;
    c += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    for (int i = 3; i >= 0; --i) c += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return c;
  };
  std::string ihdr;
  for (int v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr += static_cast<char>((v >> (8 * i)) & 0xFF);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < w; ++x) raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  std::string packed(compressBound(raw.size()), '\0');
  uLongf len = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  packed.resize(len);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command line, giving its exit status and what it printed (both streams).
Ran sh(const std::string& cmd) {
  Ran r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool have(const char* tool) { return sh(std::string("command -v ") + tool).status == 0; }

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// unzip -t, zipinfo (entries in order, all Deflate) and xmllint on every XML part.
void checkWithReaders(const std::string& bytes, const std::vector<std::string>& names) {
  for (const char* tool : {"unzip", "zipinfo", "xmllint"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  fs::path file = dir.path / "t.docx";
  writeBytes(file, bytes);
  Ran t = sh("unzip -t " + file.string());
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  Ran info = sh("zipinfo " + file.string());
  EXPECT_EQ(info.status, 0) << info.out;
  std::vector<std::string> listed;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;
    std::istringstream words(line);
    std::string perms, version, os, size, kind, method, date, time, name;
    words >> perms >> version >> os >> size >> kind >> method >> date >> time >> name;
    EXPECT_EQ(method, "defN") << line;
    listed.push_back(name);
  }
  EXPECT_EQ(listed, names) << info.out;
  fs::create_directories(dir.path / "x");
  Ran x = sh("cd " + (dir.path / "x").string() + " && unzip -q ../t.docx");
  ASSERT_EQ(x.status, 0) << x.out;
  for (auto& n : names) {
    if (!n.ends_with(".xml") && !n.ends_with(".rels")) continue;
    Ran lint = sh("xmllint --noout '" + (dir.path / "x" / n).string() + "'");
    EXPECT_EQ(lint.status, 0) << n << "\n" << lint.out;
  }
}

class Package : public testing::Test {};

TEST_F(Package, EmptyRequestIsSevenPartsWithOnlyTheSection) {
  auto e = build("{}");
  ASSERT_EQ(e.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(e[i].name, fixedParts[i]);
    EXPECT_EQ(e[i].method, 8u) << e[i].name;
    EXPECT_EQ(e[i].time, 0u) << e[i].name;
    EXPECT_EQ(e[i].date, 0u) << e[i].name;
    EXPECT_EQ(e[i].data.substr(0, decl.size()), decl) << e[i].name;
  }
  EXPECT_EQ(part(e, "word/document.xml"),
            decl +
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
                " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
                " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                "<w:body><w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>"
                "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\""
                " w:left=\"850\" w:header=\"400\" w:footer=\"400\" w:gutter=\"0\"/><w:bidi/></w:sectPr>"
                "</w:body></w:document>");
  std::string rels = part(e, "word/_rels/document.xml.rels");
  EXPECT_EQ(count(rels, "<Relationship "), 2u);
  EXPECT_NE(rels.find("Id=\"rStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/styles\" Target=\"styles.xml\""),
            std::string::npos);
  EXPECT_NE(rels.find("Id=\"rFoot\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/footer\" Target=\"footer1.xml\""),
            std::string::npos);
  // An empty credit is a footer paragraph with one empty text.
  EXPECT_EQ(count(part(e, "word/footer1.xml"), "<w:t xml:space=\"preserve\"></w:t>"), 1u);
}

TEST_F(Package, FixedPartsCarryTheirTypesAndRelationships) {
  auto e = build("{}");
  std::string types = part(e, "[Content_Types].xml");
  for (const char* want :
       {"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"})
    EXPECT_NE(types.find(want), std::string::npos) << want;
  std::string rels = part(e, "_rels/.rels");
  for (const char* want :
       {"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">",
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>",
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"})
    EXPECT_NE(rels.find(want), std::string::npos) << want;
  std::string styles = part(e, "word/styles.xml");
  // The style sheet's items in their order.
  std::size_t at = 0;
  for (const char* want :
       {"<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">",
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
        "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/>",
        "<w:pPrDefault><w:pPr><w:bidi/><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>",
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
        "<w:pPr><w:bidi/></w:pPr></w:style>",
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
        "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
        "<w:pPr><w:keepNext/><w:bidi/><w:outlineLvl w:val=\"0\"/></w:pPr>"
        "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>",
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
        "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
        "<w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/></w:pPr>"
        "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr></w:style>"}) {
    auto found = styles.find(want, at);
    EXPECT_NE(found, std::string::npos) << want;
    if (found != std::string::npos) at = found;
  }
}

TEST_F(Package, FooterAndCoreProperties) {
  auto e = build(R"({"title":"הצעה & <מחיר>","credit":"נוצר ב־Ledgrove\nשורה 2"})");
  EXPECT_EQ(part(e, "word/footer1.xml"),
            decl + "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                   "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/><w:jc w:val=\"center\"/></w:pPr>"
                   "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
                   "<w:color w:val=\"7A7A86\"/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/><w:rtl/></w:rPr>"
                   "<w:t xml:space=\"preserve\">נוצר ב־Ledgrove</w:t><w:br/>"
                   "<w:t xml:space=\"preserve\">שורה 2</w:t></w:r></w:p></w:ftr>");
  std::string core = part(e, "docProps/core.xml");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      core, m,
      std::regex("<\\?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"\\?>\n"
                 "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
                 " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
                 " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                 "<dc:title>(.*)</dc:title><dc:creator>(.*)</dc:creator>"
                 "<dcterms:created xsi:type=\"dcterms:W3CDTF\">(.*)</dcterms:created>"
                 "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">(.*)</dcterms:modified>"
                 "</cp:coreProperties>")))
      << core;
  EXPECT_EQ(m[1], "הצעה &amp; &lt;מחיר&gt;");
  EXPECT_EQ(m[2], "Ledgrove · Orvanel");
  EXPECT_EQ(m[3], m[4]);
  EXPECT_TRUE(std::regex_match(m[3].str(), std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z"))) << m[3];
  // The time is now, in UTC.
  std::time_t now = std::time(nullptr);
  char lo[32], hi[32];
  std::time_t before = now - 5, after = now + 5;
  std::strftime(lo, sizeof lo, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&before));
  std::strftime(hi, sizeof hi, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&after));
  EXPECT_LE(std::string(lo), m[3].str());
  EXPECT_GE(std::string(hi), m[3].str());
}

TEST_F(Package, EachBlockKindWritesItsMarkup) {
  const std::string pPr0 = "<w:p><w:pPr>";
  const struct {
    const char* block;
    std::string body;  // exact, or a fragment when `exact` is false
    bool exact;
  } cases[] = {
      {R"({"t":"p"})", "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>", true},
      {R"({"t":"p","space":3,"keep":true,"align":"center"})",
       "<w:p><w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"60\"/><w:jc w:val=\"center\"/>"
       "</w:pPr></w:p>",
       true},
      {R"({"t":"p","runs":[{"text":"א"}]})", "<w:sz w:val=\"24\"/>", false},
      {R"({"t":"h1","keep":false,"space":30,"runs":[{"text":"א"}]})",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/></w:pPr>"
       "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/><w:sz w:val=\"44\"/>",
       false},
      {R"({"t":"h1","keep":true})",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/></w:pPr></w:p>",
       true},
      {R"({"t":"h2","align":"center","runs":[{"text":"א"}]})",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/>"
       "<w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
       "<w:sz w:val=\"30\"/>",
       false},
      {R"({"t":"break","runs":[{"text":"x"}]})",
       "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>", true},
      {R"({"t":"table","runs":[{"text":"x"}],"space":9,"rows":[[{}]]})",
       "</w:tbl><w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"80\"/></w:pPr></w:p>", false},
      {R"({"t":"table"})", "", true},
      {R"({"t":"P","runs":[{"text":"x"}]})", "", true},
      {R"({"t":"h3","runs":[{"text":"x"}]})", "", true},
      {R"({"t":"","runs":[{"text":"x"}]})", "", true},
      {R"({"runs":[{"text":"x"}]})", "", true},
      {R"({"t":"Break"})", "", true},
      {R"({"t":" p"})", "", true},
  };
  for (auto& c : cases) {
    std::string body = bodyOf(build(std::string(R"({"blocks":[)") + c.block + "]}"));
    if (c.exact) EXPECT_EQ(body, c.body) << c.block;
    else EXPECT_NE(body.find(c.body), std::string::npos) << c.block << "\n" << body;
  }
  // Skipped blocks leave their neighbours in order.
  std::string body = bodyOf(build(R"({"blocks":[{"t":"p","runs":[{"text":"1"}]},{"t":"P","runs":[{"text":"x"}]},
      {"t":"h3","runs":[{"text":"y"}]},{"t":"","runs":[{"text":"z"}]},{"t":"h2","runs":[{"text":"2"}]},
      {"t":"break"},{"t":"p","runs":[{"text":"3"}]}]})"));
  std::regex text("<w:t xml:space=\"preserve\">([^<]*)</w:t>");
  std::string seen;
  for (std::sregex_iterator it(body.begin(), body.end(), text), end; it != end; ++it) seen += (*it)[1];
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(count(body, "<w:p>"), 4u);
}

// A document in English: its paragraphs, tables and section run left to right, in every part.
TEST_F(Package, ALeftToRightDocumentHasNoRightToLeftMarks) {
  const std::string blocks = R"("blocks":[{"t":"p","runs":[{"text":"Acme Ltd."}]},{"t":"break"},
      {"t":"table","rows":[[{"paras":[[{"text":"שלום"}]]}]]}])";
  for (bool ltr : {false, true}) {
    auto entries = build("{\"credit\":\"Made with Ledgrove\",\"ltr\":" + std::string(ltr ? "true" : "false") + "," + blocks + "}");
    for (const char* name : {"word/document.xml", "word/styles.xml", "word/footer1.xml"}) {
      std::string xml = part(entries, name);
      EXPECT_EQ(count(xml, "<w:bidi/>") == 0, ltr) << name;
      EXPECT_EQ(count(xml, "<w:bidiVisual/>"), std::string(name) == "word/document.xml" && !ltr ? 1u : 0u) << name;
    }
    // Each run keeps the direction of its own text either way.
    std::string body = bodyOf(entries);
    EXPECT_EQ(count(body, "<w:rtl/>"), 1u) << body;
    EXPECT_NE(body.find(">Acme Ltd.</w:t>"), std::string::npos);
  }
  EXPECT_FALSE(readDoc(boost::json::parse(R"({"ltr":"yes"})")));
}

TEST_F(Package, PicturesBecomeMediaPartsAndRelationshipsInOrder) {
  std::string a = png(2, 2, 255, 0, 0), b = "\xFF\xD8\xFF\xE0 not really a jpeg";
  std::string doc = R"({"blocks":[{"t":"p","runs":[{"img":")" + dataURI("image/png", a) +
                    R"("},{"img":"data:image/png;base64,AQ"}]},{"t":"table","rows":[[{"paras":[[{"img":")" +
                    dataURI("image/jpeg", b) + R"("}]]}]]}]})";
  auto e = build(doc);
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[7].name, "word/media/pic1.png");
  EXPECT_EQ(e[7].data, a);
  EXPECT_EQ(e[8].name, "word/media/pic2.jpg");
  EXPECT_EQ(e[8].data, b);
  EXPECT_EQ(e[8].method, 8u);
  std::string rels = part(e, "word/_rels/document.xml.rels");
  const std::string image = "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\"";
  EXPECT_NE(rels.find("Target=\"footer1.xml\"/>\n<Relationship Id=\"img1\" " + image +
                      " Target=\"media/pic1.png\"/>\n<Relationship Id=\"img2\" " + image +
                      " Target=\"media/pic2.jpg\"/>\n</Relationships>"),
            std::string::npos)
      << rels;
  EXPECT_EQ(count(rels, "<Relationship "), 4u);
  // The next package starts its pictures at 1 again.
  auto next = build(R"({"blocks":[{"t":"p","runs":[{"img":")" + dataURI("image/jpeg", b) + R"("}]}]})");
  ASSERT_EQ(next.size(), 8u);
  EXPECT_EQ(next[7].name, "word/media/pic1.jpg");
  EXPECT_NE(bodyOf(next).find("r:embed=\"img1\""), std::string::npos);
  EXPECT_EQ(count(part(next, "word/_rels/document.xml.rels"), "<Relationship "), 3u);
}

TEST_F(Package, TwoPackagesAtOnceEachGetTheirOwnPictures) {
  auto worker = [](int who, std::vector<std::string>& failures) {
    for (int round = 0; round < 15; ++round) {
      std::vector<std::string> mine;
      std::string runs;
      for (int k = 0; k < 1 + (who + round) % 4; ++k) {
        mine.push_back("picture " + std::to_string(who) + "." + std::to_string(round) + "." + std::to_string(k));
        runs += std::string(k ? "," : "") + R"({"img":")" + dataURI("image/png", mine.back()) + "\"}";
      }
      auto d = readDoc(boost::json::parse(R"({"blocks":[{"t":"p","runs":[)" + runs + "]}]}"));
      std::string bytes;
      if (!d || makeDocx("", "", d->blocks, bytes)) {
        failures.push_back("build failed");
        continue;
      }
      auto e = unpack(bytes);
      if (e.size() != 7 + mine.size()) failures.push_back("parts: " + std::to_string(e.size()));
      for (std::size_t k = 0; k < mine.size() && 7 + k < e.size(); ++k)
        if (e[7 + k].data != mine[k]) failures.push_back("worker " + std::to_string(who) + " got " + e[7 + k].data);
    }
  };
  std::vector<std::string> failures[4];
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) threads.emplace_back(worker, w, std::ref(failures[w]));
  for (auto& t : threads) t.join();
  for (auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
}

TEST(Zip, EntriesRoundTripInOrderWithDeflateAndNoTimes) {
  std::string noise(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string text(300000, 'a');
  std::vector<ZipEntry> in = {{"empty", ""}, {"dir/noise.bin", noise}, {"a/b/c.txt", text}, {"one", "1"}};
  std::string zip = "prefix";
  ASSERT_FALSE(zipArchive(in, zip));
  EXPECT_EQ(zip.substr(0, 6), "prefix");
  auto out = unpack(zip.substr(6));
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].data, in[i].data) << in[i].name;
    EXPECT_EQ(out[i].method, 8u);
    EXPECT_EQ(out[i].time | out[i].date, 0u);
  }
  EXPECT_LT(zip.size(), noise.size() + 2000);  // text compresses, noise barely grows
  checkWithReaders(zip.substr(6), {"empty", "dir/noise.bin", "a/b/c.txt", "one"});
}

TEST(Zip, RefusesWhatTheClassicLayoutCannotHold) {
  std::vector<ZipEntry> many(65536, ZipEntry{"x", "y"});
  std::string zip;
  EXPECT_TRUE(zipArchive(many, zip));
  many.pop_back();
  zip.clear();
  EXPECT_FALSE(zipArchive(many, zip));
  EXPECT_EQ(unpack(zip).size(), 65535u);
  zip.clear();
  EXPECT_TRUE(zipArchive({{"", "y"}}, zip));
}

TEST_F(Package, TooManyPicturesFailTheBuildInsteadOfABrokenFile) {
  std::string runs;
  for (int i = 0; i < 65529; ++i) runs += std::string(i ? "," : "") + R"({"img":"data:image/png;base64,AQID"})";
  auto d = readDoc(boost::json::parse(R"({"blocks":[{"t":"p","runs":[)" + runs + "]}]}"));
  ASSERT_TRUE(d);
  std::string bytes;
  EXPECT_TRUE(makeDocx("", "", d->blocks, bytes));
  d->blocks[0].runs.pop_back();
  EXPECT_FALSE(makeDocx("", "", d->blocks, bytes));
  EXPECT_EQ(unpack(bytes).size(), 65535u);
}

// A package of every block kind, features and pictures, as a user's word processor reads it.
const std::string fullDoc = R"({"title":"הצעת מחיר 12","credit":"נוצר בתוכנה\nעמוד",
  "blocks":[
    {"t":"h1","runs":[{"text":"כותרת ראשית"}]},
    {"t":"p","align":"center","runs":[{"text":"פסקה ראשונה","b":true,"color":"AA0000","size":14},
                                      {"text":" המשך & סוף"}]},
    {"t":"p","space":12,"keep":true,"runs":[{"img":"PIC1","w":60,"h":30},{"text":"ליד התמונה"}]},
    {"t":"table","head":true,"widths":[25,75],"height":20,"border":"dashed","center":true,"keep":true,
     "rows":[[{"shade":"DDEEFF","paras":[[{"text":"פריט","b":true}]]},{"shade":"DDEEFF","paras":[[{"text":"מחיר","b":true}]]}],
             [{"paras":[[{"text":"עבודה"}],[{"text":"שורה שנייה"}]]},{"paras":[[{"text":"100"}]]}],
             [{"paras":[[{"img":"PIC2","w":40}]]}]]},
    {"t":"break"},
    {"t":"h2","runs":[{"text":"כותרת משנה"}]},
    {"t":"p","runs":[{"text":"פסקה אחרונה\nבשתי שורות"}]},
    {"t":"nothing","runs":[{"text":"לא נכתב"}]}]})";

std::string fullPackage() {
  std::string doc = fullDoc;
  doc.replace(doc.find("PIC1"), 4, dataURI("image/png", png(30, 15, 200, 30, 30)));
  doc.replace(doc.find("PIC2"), 4, dataURI("image/png", png(20, 20, 30, 30, 200)));
  auto d = readDoc(boost::json::parse(doc));
  if (!d) return "";
  std::string bytes;
  if (makeDocx(d->title, d->credit, d->blocks, bytes)) return "";
  return bytes;
}

TEST_F(Package, IndependentReadersAcceptAFullPackage) {
  std::string bytes = fullPackage();
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> names(std::begin(fixedParts), std::end(fixedParts));
  names.push_back("word/media/pic1.png");
  names.push_back("word/media/pic2.png");
  checkWithReaders(bytes, names);
}

TEST_F(Package, LibreOfficeRendersTheTextsInOrderOnTwoPages) {
  fs::path soffice;
  for (const char* p : {"/usr/bin/soffice", "/usr/bin/libreoffice", "/usr/lib/libreoffice/program/soffice"})
    if (fs::exists(p)) {
      soffice = p;
      break;
    }
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice is not installed";
  for (const char* tool : {"pdftotext", "pdfinfo", "pdfimages"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  std::string bytes = fullPackage();
  ASSERT_FALSE(bytes.empty());
  TempDir dir;
  writeBytes(dir.path / "quote.docx", bytes);
  fs::create_directories(dir.path / "home");
  Ran conv = sh("cd '" + dir.path.string() + "' && HOME='" + (dir.path / "home").string() +
                "' timeout 240 '" + soffice.string() +
                "' -env:UserInstallation=file://" + (dir.path / "home" / "lo").string() +
                " --headless --norestore --convert-to pdf --outdir '" + dir.path.string() + "' quote.docx");
  ASSERT_EQ(conv.status, 0) << conv.out;
  ASSERT_TRUE(fs::exists(dir.path / "quote.pdf")) << conv.out;
  Ran info = sh("pdfinfo '" + (dir.path / "quote.pdf").string() + "'");
  EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+2\\n"))) << info.out;
  Ran text = sh("pdftotext -enc UTF-8 '" + (dir.path / "quote.pdf").string() + "' -");
  ASSERT_EQ(text.status, 0) << text.out;
  std::size_t at = 0;
  for (const char* want : {"כותרת ראשית", "פסקה ראשונה", "המשך & סוף", "ליד התמונה", "פריט", "מחיר", "עבודה",
                           "שורה שנייה", "100", "כותרת משנה", "פסקה אחרונה", "בשתי שורות"}) {
    auto found = text.out.find(want, at);
    EXPECT_NE(found, std::string::npos) << want << " after " << at << " in\n" << text.out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(text.out.find("לא נכתב"), std::string::npos);
  // The footer's credit is on both pages.
  EXPECT_EQ(count(text.out, "נוצר בתוכנה"), 2u) << text.out;
  // The page break falls between the table and the second heading.
  auto page = text.out.find('\f');
  ASSERT_NE(page, std::string::npos);
  EXPECT_LT(text.out.find("100"), page);
  EXPECT_GT(text.out.find("כותרת משנה"), page);
  // Both pictures are drawn on the first page at their own pixel sizes.
  Ran images = sh("pdfimages -list '" + (dir.path / "quote.pdf").string() + "'");
  EXPECT_TRUE(std::regex_search(images.out, std::regex("\\n +1 +0 +image +30 +15 ")) &&
              std::regex_search(images.out, std::regex("\\n +1 +1 +image +20 +20 ")))
      << images.out;
}

class DocxRoute : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }
  Reply post(const std::string& body) {
    auto r = host.api("POST", "/api/docx", body);
    return r ? *r : Reply{};
  }
  // The opener runs from a task of its own: wait for `n` calls.
  std::vector<std::vector<std::string>> openerCalls(std::size_t n) {
    auto calls = host.calls("xdg-open");
    for (int i = 0; i < 3000 && calls.size() < n; ++i) {  // a minute at most, for a loaded machine
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      calls = host.calls("xdg-open");
    }
    return calls;
  }
  static std::string pathOf(const Reply& r) {
    boost::json::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    if (ec || !v.is_object() || v.as_object().size() != 1 || !v.as_object().contains("path")) return "";
    return std::string(v.at("path").as_string());
  }
  HostProcess host;
};

TEST_F(DocxRoute, SavesUnderFreeNamesAndOpensTheFile) {
  std::string pic = dataURI("image/png", png(3, 3, 0, 128, 0));
  std::string doc = R"({"title":"ת","credit":"ק","blocks":[{"t":"h1","runs":[{"text":"שלום"}]},
      {"t":"p","runs":[{"img":")" + pic + R"("}]}]})";
  const struct {
    const char* name;
    const char* file;
  } saves[] = {{"הצעה 7", "הצעה 7.docx"}, {"הצעה 7", "הצעה 7 (2).docx"}, {"", "Ledgrove.docx"},
               {"a/b:c", "a b c.docx"}};
  std::size_t n = 0;
  for (auto& s : saves) {
    Reply r = post(std::string(R"({"name":")") + s.name + R"(","doc":)" + doc + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    fs::path want = host.docsDir() / s.file;
    EXPECT_EQ(pathOf(r), want.string()) << r.body;
    auto e = unpack(readFile(want));
    ASSERT_EQ(e.size(), 8u) << s.file;
    EXPECT_EQ(e[7].data, png(3, 3, 0, 128, 0));
    EXPECT_NE(bodyOf(e).find("שלום"), std::string::npos);
    EXPECT_EQ(fs::status(want).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto calls = openerCalls(++n);
    ASSERT_EQ(calls.size(), n);
    EXPECT_EQ(calls.back(), std::vector<std::string>{want.string()});
  }
  // A request without a document still saves a valid, empty one.
  Reply r = post(R"({"name":"ריק"})");
  EXPECT_EQ(pathOf(r), (host.docsDir() / "ריק.docx").string()) << r.body;
  EXPECT_EQ(unpack(readFile(host.docsDir() / "ריק.docx")).size(), 7u);
}

TEST_F(DocxRoute, BadBodiesAndFailedWritesAnswerInHebrew) {
  const std::string bad = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
  for (const char* body : {"", "{", "[]", "\"x\"", R"({"name":1})", R"({"doc":[]})",
                           R"({"doc":{"blocks":[{"space":1.5}]}})", R"({"doc":{"blocks":[{"runs":[{"w":"9"}]}]}})",
                           R"({"doc":{"blocks":[{"rows":[[{"paras":[[{"b":0}]]}]]}]}})"}) {
    Reply r = post(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, bad) << body;
  }
  EXPECT_FALSE(fs::exists(host.docsDir()) && !fs::is_empty(host.docsDir()));
  // An output folder that cannot be made fails the save.
  fs::remove_all(host.home.path / "Documents");
  std::ofstream(host.home.path / "Documents") << "a file";
  Reply r = post(R"({"name":"x","doc":{"blocks":[{"t":"p"}]}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"שמירת קובץ ה-Word לא הצליחה\"}\n");
  EXPECT_EQ(readFile(host.home.path / "Documents"), "a file");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(host.calls("xdg-open").empty());
}

TEST_F(DocxRoute, RequestsAtOnceKeepTheirOwnPicturesAndFiles) {
  constexpr int requests = 6;
  std::vector<std::string> pics(requests), paths(requests);
  std::vector<std::thread> threads;
  for (int i = 0; i < requests; ++i) {
    pics[i] = png(4 + i, 4, static_cast<unsigned char>(40 * i), 0, 0);
    threads.emplace_back([&, i] {
      std::string runs;
      for (int k = 0; k < 50; ++k) runs += std::string(k ? "," : "") + R"({"img":")" + dataURI("image/png", pics[i]) + "\"}";
      paths[i] = pathOf(post(R"({"name":"same","doc":{"blocks":[{"t":"p","runs":[)" + runs + "]}]}}"));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), std::size_t(requests));
  for (int i = 0; i < requests; ++i) {
    ASSERT_FALSE(paths[i].empty()) << i;
    auto e = unpack(readFile(paths[i]));
    ASSERT_EQ(e.size(), 57u) << paths[i];
    for (std::size_t k = 7; k < e.size(); ++k) EXPECT_EQ(e[k].data, pics[i]) << paths[i] << " " << e[k].name;
  }
}

}  // namespace
