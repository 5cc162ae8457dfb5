// The Word package: its parts in order, the ZIP container, the pictures, two packages at once,
// each part read back as a word processor takes it in, and what independent readers (unzip,
// zipinfo, xmllint, LibreOffice) make of it.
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
#include "wordml.h"
#include "zip.h"

namespace fs = std::filesystem;

namespace {

// The order matters: the tests compare it with the archive's entries index by index, and pictures
// are expected from index 7 on, after these seven.
const char* const fixedParts[] = {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                  "word/document.xml",   "word/styles.xml", "word/footer1.xml",
                                  "docProps/core.xml"};
// Compared byte for byte with the start of each fixed part, so the line break after the
// declaration is part of the expected text.
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Reads up to four bytes at `at`, lowest byte first, by walking from the highest one down: 50 4b
// 05 06 gives 0x06054b50. `s.at` throws past the end of the string, so a truncated archive fails
// the test instead of reading foreign memory.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// One archive entry as the central directory describes it: `time` and `date` are the raw 16-bit
// header fields, and `data` is the content after inflating.
struct Entry {
  std::string name;
  std::uint32_t method = 0, time = 0, date = 0;
  std::string data;
};

// Reads an archive through its central directory, checking each local header against it
// and each entry's CRC; any mismatch is a test failure.
std::vector<Entry> unpack(const std::string& zip) {
  std::vector<Entry> out;
  // The end record takes 22 bytes when the archive carries no comment, so it is looked for at
  // exactly that distance from the end; an archive with a trailing comment would be rejected here.
  if (zip.size() < 22 || le(zip, zip.size() - 22, 4) != 0x06054b50) {
    ADD_FAILURE() << "no end record";
    return out;
  }
  std::size_t end = zip.size() - 22;
  std::uint32_t count = le(zip, end + 10, 2), dirSize = le(zip, end + 12, 4), at = le(zip, end + 16, 4);
  // The central directory has to run right up to the end record. Offsets count from the first byte
  // of the archive, so a caller with bytes in front of it must cut them off first, as the Zip
  // round-trip test does.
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
    // The fixed part of a directory record is 46 bytes, followed by name, extra field and comment.
    // The step to the next record comes after the last read relative to `at`; the checks below use
    // `local` instead.
    at += 46 + nameLen + extra + comment;
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u) << e.name;
    // The local header repeats these fields at lower offsets (method at 8 instead of 10, CRC at 14
    // instead of 16). Since the sizes are compared too, a writer that left them zero here and put
    // them after the data would fail.
    EXPECT_EQ(le(zip, local + 8, 2), e.method) << e.name;
    EXPECT_EQ(le(zip, local + 14, 4), crc) << e.name;
    EXPECT_EQ(le(zip, local + 18, 4), packed) << e.name;
    EXPECT_EQ(le(zip, local + 22, 4), size) << e.name;
    EXPECT_EQ(zip.substr(local + 30, le(zip, local + 26, 2)), e.name);
    // The data starts after the local header's own name and extra field, whose lengths are read
    // from that header because its extra field may differ in length from the directory's.
    std::size_t from = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    e.data.resize(size);
    z_stream z{};
    // Negative window bits tell zlib to expect a bare Deflate stream, which is what ZIP holds;
    // with the positive value it would look for a zlib header and fail on the first bytes.
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + from));
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(e.data.data());
    // The output room is exactly the declared size, so a stream that unpacks to more cannot reach
    // Z_STREAM_END under Z_FINISH, and one that unpacks to less is caught by the total below.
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
  // Helpers that return a value report through ADD_FAILURE and EXPECT, because the ASSERT macros
  // of GoogleTest compile only in functions returning void. The caller therefore carries on, here
  // with an empty string.
  ADD_FAILURE() << "no part " << name;
  return "";
}

// Takes the whole path a request's document takes: JSON to `readDoc`, its fields to `makeDocx`,
// and the resulting bytes through `unpack`. A document that does not decode gives an empty list,
// so callers assert the number of entries before indexing.
std::vector<Entry> build(std::string_view docJson) {
  auto d = readDoc(boost::json::parse(docJson));
  if (!d) {
    ADD_FAILURE() << "does not decode: " << docJson;
    return {};
  }
  std::string bytes;
  auto err = makeDocx(d->title, d->credit, d->blocks, bytes, d->ltr);
  // The message after a GoogleTest macro is evaluated only when the check fails, so `*err` is read
  // only when there is an error to read.
  EXPECT_FALSE(err) << *err;
  return unpack(bytes);
}

using Faults = std::vector<std::string>;

// An XML part read whole, with the faults a strict reader finds in it.
wml::Tree readPart(const std::vector<Entry>& entries, std::string_view name, Faults* faults = nullptr) {
  wml::Tree t;
  try {
    // A parse error becomes a test failure with the part's name and an empty tree, so the checks
    // that follow report what they miss instead of the exception ending the test.
    t = wml::parse(part(entries, name));
  } catch (const std::exception& e) {
    ADD_FAILURE() << name << " does not parse: " << e.what();
    return t;
  }
  // The order check is for the WordprocessingML parts; callers leave `faults` null for the
  // relationships, the content types and the core properties.
  if (faults) wml::checkOrder(t, "", std::string(name), *faults);
  return t;
}

// The main document's body as a reader sees it, and its section.
struct Body {
  std::vector<wml::Block> blocks;
  wml::Tree section;
  Faults faults;
};
Body bodyOf(const std::vector<Entry>& entries) {
  Body b;
  wml::Tree doc = readPart(entries, "word/document.xml", &b.faults);
  const wml::Tree& body = wml::child(doc, "w:document.w:body");
  b.blocks = wml::readBlocks(body);
  b.section = wml::child(body, "w:sectPr");
  // The section closes the body.
  std::string last;
  // After the loop `last` holds the key of the final child. An empty body leaves it empty, which
  // is reported as a missing section too.
  for (auto& [k, v] : body) last = k;
  if (last != "w:sectPr") b.faults.push_back("the body does not end with its section");
  return b;
}

// All the text a reader finds in the body, paragraph by paragraph, table cells included.
std::string textOf(const Body& b) {
  // Each paragraph adds its text and a bar, so one without text still shows: a heading followed by
  // a paragraph holding just a picture gives the heading's text and two bars. A page break comes
  // out as '\f'.
  std::string s;
  for (auto& block : b.blocks) {
    if (!block.table) s += block.p.text() + "|";
    for (auto& row : block.t.rows)
      for (auto& cell : row.cells)
        for (auto& p : cell.paras) s += p.text() + "|";
  }
  return s;
}

// A package's relationships (a rels part) by id: {type, target}.
std::map<std::string, std::pair<std::string, std::string>> relsOf(const std::vector<Entry>& entries,
                                                                  std::string_view name) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  wml::Tree rels = readPart(entries, name);
  for (auto& [k, v] : wml::child(rels, "Relationships")) {
    if (k != "Relationship") continue;
    std::string id = wml::attr(v, "Id");
    // A repeated id would silently replace the earlier entry in the map, so it is reported before
    // the assignment.
    EXPECT_FALSE(out.contains(id)) << name << ": " << id << " twice";
    out[id] = {wml::attr(v, "Type"), wml::attr(v, "Target")};
  }
  return out;
}

// The common start of the relationship types used here. The core properties relationship has a
// different base and is spelled out in full where it is checked.
const std::string relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The part a relationship of the main document leads to.
std::string documentPart(const std::vector<Entry>& entries, const std::string& id, const std::string& type) {
  auto rels = relsOf(entries, "word/_rels/document.xml.rels");
  auto r = rels.find(id);
  if (r == rels.end()) {
    ADD_FAILURE() << "no relationship " << id;
    return "";
  }
  EXPECT_EQ(r->second.first, relType + type) << id;
  // Targets in this part are relative to the main document's folder, so "footer1.xml" stands for
  // the entry "word/footer1.xml". Targets in "_rels/.rels" are relative to the package root and
  // get no prefix.
  return "word/" + r->second.second;
}

// Counts occurrences that do not overlap. `what` must not be empty, because the search moves on by
// its length.
std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// A valid RGB PNG of one colour.
std::string png(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  // A PNG chunk is the length of the data, the type, the data and a CRC, with both numbers highest
  // byte first. The length covers the data alone while the CRC covers type and data, hence the
  // joined `body`.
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
  // Eight bits per sample, colour type 2 (RGB), then compression, filter and interlace methods of
  // 0. The explicit length of 5 is needed because a string built from the bare literal would stop
  // at the first zero byte and leave two bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Every row begins with a filter byte, 0 for none, followed by three bytes a pixel: a 2 by 2
    // picture has 2 × (1 + 6) = 14 raw bytes.
    raw += '\0';
    for (int x = 0; x < w; ++x) raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  // `compress` needs room for the worst case and then reports the real length in `len`, to which
  // the string is cut. It writes a zlib stream with its header, as IDAT requires, unlike the bare
  // Deflate data in the ZIP entries.
  std::string packed(compressBound(raw.size()), '\0');
  uLongf len = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  packed.resize(len);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A status of -1 means that the command could not be started or did not exit by itself, for
// instance because a signal ended it.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command line, giving its exit status and what it printed (both streams).
Ran sh(const std::string& cmd) {
  Ran r;
  // The redirection binds to the last command of the line: in "cd x && unzip y" it is unzip's
  // error stream that joins the output.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to the end of the output before `pclose`, which waits for the command; closing early
  // could break a command that is still writing. Appending with a count keeps zero bytes.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool have(const char* tool) { return sh(std::string("command -v ") + tool).status == 0; }

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// disk before a tool started next reads it.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// unzip -t, zipinfo (entries in order, all Deflate) and xmllint on every XML part.
void checkWithReaders(const std::string& bytes, const std::vector<std::string>& names) {
  // GTEST_SKIP leaves just this helper, and statements after the call would still run, so the
  // callers make it their last step. The test is then marked as skipped although its earlier
  // checks did run.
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
    // Entry lines begin with the permissions of a plain file, such as "-rw-r--r--"; the archive
    // heading and the totals do not, and are passed over.
    if (line.empty() || line[0] != '-') continue;
    std::istringstream words(line);
    std::string perms, version, os, size, kind, method, date, time, name;
    // Splits the line on white space and takes the ninth word as the name, so a name with a space
    // would be cut. The names passed to this helper contain none.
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
    // The quotes matter for "[Content_Types].xml", whose brackets the shell would otherwise take
    // as a pattern.
    Ran lint = sh("xmllint --noout '" + (dir.path / "x" / n).string() + "'");
    EXPECT_EQ(lint.status, 0) << n << "\n" << lint.out;
  }
}

class Package : public testing::Test {};

// A request with no fields must still decode and give a complete package: no blocks, just the
// section that closes the body, and a footer with nothing in it.
TEST_F(Package, EmptyRequestIsSevenPartsAndAnA4SectionWithItsFooter) {
  auto e = build("{}");
  ASSERT_EQ(e.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(e[i].name, fixedParts[i]);
    EXPECT_EQ(e[i].method, 8u) << e[i].name;
    EXPECT_EQ(e[i].time, 0u) << e[i].name;
    EXPECT_EQ(e[i].date, 0u) << e[i].name;
    EXPECT_EQ(e[i].data.substr(0, decl.size()), decl) << e[i].name;
  }
  Body b = bodyOf(e);
  EXPECT_EQ(b.faults, Faults{});
  EXPECT_TRUE(b.blocks.empty());
  // An A4 page with 15 mm margins, right to left, and the footer on every page.
  auto size = wml::child(b.section, "w:pgSz"), margins = wml::child(b.section, "w:pgMar");
  // Lengths are in twentieths of a point, 1440 to the inch: 210 mm is 210 / 25.4 × 1440 ≈ 11906,
  // 297 mm ≈ 16838, and the 15 mm margins ≈ 850.
  EXPECT_EQ(wml::attr(size, "w:w") + " " + wml::attr(size, "w:h"), "11906 16838");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) EXPECT_EQ(wml::attr(margins, side), "850") << side;
  EXPECT_EQ(wml::attr(margins, "w:header") + " " + wml::attr(margins, "w:footer") + " " + wml::attr(margins, "w:gutter"),
            "400 400 0");
  EXPECT_TRUE(b.section.get_child_optional("w:bidi"));
  auto footer = wml::child(b.section, "w:footerReference");
  EXPECT_EQ(wml::attr(footer, "w:type"), "default");
  EXPECT_EQ(documentPart(e, wml::attr(footer, "r:id"), "footer"), "word/footer1.xml");
  // The main document's only other relationship is its style sheet.
  auto rels = relsOf(e, "word/_rels/document.xml.rels");
  EXPECT_EQ(rels.size(), 2u);
  std::set<std::string> targets;
  for (auto& [id, r] : rels) targets.insert(r.first + " " + r.second);
  EXPECT_EQ(targets, (std::set<std::string>{relType + "footer footer1.xml", relType + "styles styles.xml"}));
  // An empty credit is a footer paragraph with no text.
  Faults faults;
  auto ftr = wml::readBlocks(wml::child(readPart(e, "word/footer1.xml", &faults), "w:ftr"));
  EXPECT_EQ(faults, Faults{});
  ASSERT_EQ(ftr.size(), 1u);
  EXPECT_EQ(ftr[0].p.text(), "");
}

// What a reader needs to open the package: a content type for every part and every
// relationship leading to a part that is there.
TEST_F(Package, EveryPartHasItsTypeAndEveryRelationshipItsPart) {
  // One picture of each accepted kind, so that both media extensions need a content type. Three
  // bytes are enough for the JPEG, since neither the decoder nor the writer asks for a whole
  // picture.
  std::string pic = png(1, 1, 0, 0, 0);
  auto e = build(R"({"blocks":[{"t":"p","runs":[{"img":")" + dataURI("image/png", pic) + R"("},{"img":")" +
                 dataURI("image/jpeg", "\xFF\xD8\xFF") + R"("}]}]})");
  ASSERT_EQ(e.size(), 9u);
  std::map<std::string, std::string> byExtension, byName;
  wml::Tree types = readPart(e, "[Content_Types].xml");
  for (auto& [k, v] : wml::child(types, "Types")) {
    if (k == "Default") byExtension[wml::attr(v, "Extension")] = wml::attr(v, "ContentType");
    if (k == "Override") byName[wml::attr(v, "PartName")] = wml::attr(v, "ContentType");
  }
  EXPECT_EQ(wml::attr(wml::child(types, "Types"), "xmlns"),
            "http://schemas.openxmlformats.org/package/2006/content-types");
  std::map<std::string, std::string> typed;
  for (auto& entry : e) {
    if (entry.name == "[Content_Types].xml") continue;
    auto o = byName.find("/" + entry.name);
    std::string ext = entry.name.substr(entry.name.rfind('.') + 1);
    // An entry for the part's own name wins over one for its extension, which is the order the
    // package format sets. A part with neither becomes "none" and fails the comparison below
    // instead of going unnoticed. For "_rels/.rels" the extension is "rels".
    typed[entry.name] = o != byName.end() ? o->second : byExtension.contains(ext) ? byExtension[ext] : "none";
  }
  const std::string office = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  EXPECT_EQ(typed, (std::map<std::string, std::string>{
                       {"_rels/.rels", "application/vnd.openxmlformats-package.relationships+xml"},
                       {"word/_rels/document.xml.rels", "application/vnd.openxmlformats-package.relationships+xml"},
                       {"word/document.xml", office + "document.main+xml"},
                       {"word/styles.xml", office + "styles+xml"},
                       {"word/footer1.xml", office + "footer+xml"},
                       {"docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
                       {"word/media/pic1.png", "image/png"},
                       {"word/media/pic2.jpg", "image/jpeg"}}));
  // The package's own relationships: the main document and its properties.
  std::set<std::string> root;
  for (auto& [id, r] : relsOf(e, "_rels/.rels")) root.insert(r.first + " " + r.second);
  EXPECT_EQ(root, (std::set<std::string>{
                      relType + "officeDocument word/document.xml",
                      "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties docProps/core.xml"}));
  // Every relationship of the main document leads to a part of the package.
  std::set<std::string> names;
  for (auto& entry : e) names.insert(entry.name);
  for (auto& [id, r] : relsOf(e, "word/_rels/document.xml.rels"))
    EXPECT_TRUE(names.contains("word/" + r.second)) << id << " → " << r.second;
}

// The style sheet as a reader applies it: Arial 12 in Hebrew, right to left, and the two headings
// bold at 22 and 15 points on their outline levels.
TEST_F(Package, TheStyleSheetGivesTheDefaultsAndTheHeadings) {
  auto e = build("{}");
  Faults faults;
  // `auto` makes a copy here, and it must: the tree returned by `readPart` is a temporary that is
  // gone after this statement, while the map of styles further down keeps pointers into `sheet`.
  auto sheet = wml::child(readPart(e, "word/styles.xml", &faults), "w:styles");
  EXPECT_EQ(faults, Faults{});
  wml::Run defaults = wml::readRun(wml::child(sheet, "w:docDefaults.w:rPrDefault"));
  EXPECT_EQ(defaults.font, "Arial");
  EXPECT_EQ(defaults.points(), 12);
  auto lang = wml::child(sheet, "w:docDefaults.w:rPrDefault.w:rPr.w:lang");
  EXPECT_EQ(wml::attr(lang, "w:val") + " " + wml::attr(lang, "w:bidi"), "he-IL he-IL");
  wml::Para para = wml::readPara(wml::child(sheet, "w:docDefaults.w:pPrDefault"));
  EXPECT_TRUE(para.bidi);
  EXPECT_EQ(para.after, "120");
  auto spacing = wml::child(sheet, "w:docDefaults.w:pPrDefault.w:pPr.w:spacing");
  // With the rule "auto" the line height is in 240ths of a line, so 276 means 1.15 lines.
  EXPECT_EQ(wml::attr(spacing, "w:line") + " " + wml::attr(spacing, "w:lineRule"), "276 auto");
  std::map<std::string, const wml::Tree*> styles;
  for (auto& [k, v] : sheet)
    if (k == "w:style") styles[wml::attr(v, "w:styleId")] = &v;
  ASSERT_EQ(styles.size(), 3u);
  // Has to be an assertion that stops the test: the lookups below use `operator[]`, which would
  // insert a null pointer for a missing style, and that pointer would then be dereferenced.
  ASSERT_TRUE(styles.contains("Normal") && styles.contains("Heading1") && styles.contains("Heading2"));
  EXPECT_EQ(wml::attr(*styles["Normal"], "w:default"), "1");
  EXPECT_TRUE(wml::readPara(*styles["Normal"]).bidi);
  const struct {
    const char* id;
    const char* name;
    const char* level;
    double points;
    const char* before;
  } headings[] = {{"Heading1", "heading 1", "0", 22, ""}, {"Heading2", "heading 2", "1", 15, "200"}};
  for (auto& h : headings) {
    const wml::Tree& s = *styles[h.id];
    EXPECT_EQ(wml::attr(s, "w:type"), "paragraph") << h.id;
    EXPECT_EQ(wml::attr(wml::child(s, "w:name"), "w:val"), h.name) << h.id;
    EXPECT_EQ(wml::attr(wml::child(s, "w:basedOn"), "w:val"), "Normal") << h.id;
    EXPECT_EQ(wml::attr(wml::child(s, "w:next"), "w:val"), "Normal") << h.id;
    EXPECT_EQ(wml::attr(wml::child(s, "w:pPr.w:outlineLvl"), "w:val"), h.level) << h.id;
    wml::Para p = wml::readPara(s);
    EXPECT_TRUE(p.keepNext && p.bidi) << h.id;
    EXPECT_EQ(p.before, h.before) << h.id;
    wml::Run r = wml::readRun(s);
    EXPECT_TRUE(r.bold()) << h.id;
    EXPECT_EQ(r.points(), h.points) << h.id;
  }
}

TEST_F(Package, FooterAndCoreProperties) {
  auto e = build(R"({"title":"הצעה & <מחיר>","credit":"נוצר ב־Ledgrove\nשורה 2"})");
  Faults faults;
  auto ftr = wml::readBlocks(wml::child(readPart(e, "word/footer1.xml", &faults), "w:ftr"));
  EXPECT_EQ(faults, Faults{});
  ASSERT_EQ(ftr.size(), 1u);
  const wml::Para& p = ftr[0].p;
  EXPECT_TRUE(p.bidi);
  EXPECT_EQ(p.align, "center");
  EXPECT_EQ(p.after, "0");
  // The line break in the credit separates the two pieces, and the flag marks a right-to-left one.
  // The first piece mixes Hebrew and Latin letters and still stays whole and right to left.
  EXPECT_EQ(p.pieces(), (std::vector<std::pair<std::string, bool>>{{"נוצר ב־Ledgrove", true}, {"שורה 2", true}}));
  for (auto& r : p.runs) {
    EXPECT_EQ(r.color, "7A7A86");
    EXPECT_EQ(r.points(), 9);
    EXPECT_EQ(r.font, "Arial");
  }
  auto core = wml::child(readPart(e, "docProps/core.xml"), "cp:coreProperties");
  const struct {
    const char* prefix;
    const char* uri;
  } ns[] = {{"cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
            {"dc", "http://purl.org/dc/elements/1.1/"},
            {"dcterms", "http://purl.org/dc/terms/"},
            {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
  for (auto& n : ns) EXPECT_EQ(wml::attr(core, std::string("xmlns:") + n.prefix), n.uri) << n.prefix;
  EXPECT_EQ(wml::child(core, "dc:title").data(), "הצעה & <מחיר>");
  EXPECT_EQ(wml::child(core, "dc:creator").data(), "Ledgrove · Orvanel");
  std::string created = wml::child(core, "dcterms:created").data();
  // Both times must be the same text, so the writer has to take the clock once for the two of
  // them.
  EXPECT_EQ(wml::child(core, "dcterms:modified").data(), created);
  for (const char* t : {"dcterms:created", "dcterms:modified"})
    EXPECT_EQ(wml::attr(wml::child(core, t), "xsi:type"), "dcterms:W3CDTF") << t;
  EXPECT_TRUE(std::regex_match(created, std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z"))) << created;
  // The time is now, in UTC.
  std::time_t now = std::time(nullptr);
  char lo[32], hi[32];
  std::time_t before = now - 5, after = now + 5;
  // `gmtime` returns a pointer to shared storage, so each result is formatted before the next call
  // overwrites it. Five seconds either way allow for the time between the build and this check.
  std::strftime(lo, sizeof lo, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&before));
  std::strftime(hi, sizeof hi, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&after));
  // Comparing the texts compares the times, because the format checked above has a fixed width and
  // runs from year down to second.
  EXPECT_LE(std::string(lo), created);
  EXPECT_GE(std::string(hi), created);
}

// One line per block as a reader takes it: its kind, style, what it keeps with, spacing after,
// alignment, its text ('\f' a page break) and the size of its runs.
std::string shown(const wml::Block& b) {
  if (b.table) return "table of " + std::to_string(b.t.rows.size()) + " rows";
  const wml::Para& p = b.p;
  // Parts that are not set are left out. A paragraph with 3 points of space after it that is kept
  // with the next and centred reads "rtl keep after 60 center"; a text run adds its text and size,
  // as in " [x 12pt]".
  std::string s = std::string(p.bidi ? "rtl" : "ltr") + (p.style.empty() ? "" : " " + p.style) +
                  (p.keepNext ? " keep" : "") + (p.after.empty() ? "" : " after " + p.after) +
                  (p.align.empty() ? "" : " " + p.align);
  for (auto& r : p.runs) {
    s += " [" + (r.text == "\f" ? std::string("page break") : r.text);
    if (r.text != "\f") {
      // A stream writes the size 12 as "12", where `std::to_string` on a double would write
      // "12.000000".
      std::ostringstream pt;
      pt << r.points();
      s += " " + pt.str() + "pt";
    }
    s += "]";
  }
  return s;
}

// Spacing is in twentieths of a point, so a requested space of 3 gives 60. Headings keep their own
// 160 or 120 whatever the request says, and a table is followed by an empty paragraph with 80, not
// the 180 its space of 9 would give. A page break drops its runs, a table without rows leaves
// nothing, and kinds match exactly: "P", "Break" and " p" are skipped.
TEST_F(Package, EachBlockKindReadsAsItsKind) {
  const struct {
    const char* block;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"t":"p"})", {"rtl after 120"}},
      {R"({"t":"p","space":3,"keep":true,"align":"center"})", {"rtl keep after 60 center"}},
      {R"({"t":"p","runs":[{"text":"א"}]})", {"rtl after 120 [א 12pt]"}},
      // Headings keep with the next paragraph by their style, not by the request.
      {R"({"t":"h1","keep":false,"space":30,"runs":[{"text":"א"}]})", {"rtl Heading1 after 160 [א 22pt]"}},
      {R"({"t":"h1","keep":true})", {"rtl Heading1 after 160"}},
      {R"({"t":"h2","align":"center","runs":[{"text":"א"}]})", {"rtl Heading2 after 120 center [א 15pt]"}},
      {R"({"t":"break","runs":[{"text":"x"}]})", {"rtl [page break]"}},
      {R"({"t":"table","runs":[{"text":"x"}],"space":9,"rows":[[{}]]})", {"table of 1 rows", "rtl after 80"}},
      {R"({"t":"table"})", {}},
      {R"({"t":"P","runs":[{"text":"x"}]})", {}},
      {R"({"t":"h3","runs":[{"text":"x"}]})", {}},
      {R"({"t":"","runs":[{"text":"x"}]})", {}},
      {R"({"runs":[{"text":"x"}]})", {}},
      {R"({"t":"Break"})", {}},
      {R"({"t":" p"})", {}},
  };
  for (auto& c : cases) {
    Body b = bodyOf(build(std::string(R"({"blocks":[)") + c.block + "]}"));
    EXPECT_EQ(b.faults, Faults{}) << c.block;
    std::vector<std::string> seen;
    for (auto& block : b.blocks) seen.push_back(shown(block));
    EXPECT_EQ(seen, c.want) << c.block;
  }
  // Skipped blocks leave their neighbours in order.
  Body b = bodyOf(build(R"({"blocks":[{"t":"p","runs":[{"text":"1"}]},{"t":"P","runs":[{"text":"x"}]},
      {"t":"h3","runs":[{"text":"y"}]},{"t":"","runs":[{"text":"z"}]},{"t":"h2","runs":[{"text":"2"}]},
      {"t":"break"},{"t":"p","runs":[{"text":"3"}]}]})"));
  EXPECT_EQ(textOf(b), "1|2|\f|3|");
}

// A document in English: its paragraphs, tables and section run left to right, in every part.
TEST_F(Package, ALeftToRightDocumentHasNoRightToLeftMarks) {
  // Gives four blocks, since a table brings a paragraph after it. The cell's text is Hebrew on
  // purpose, so that the direction of a run can be told from the direction of the document.
  const std::string blocks = R"("blocks":[{"t":"p","runs":[{"text":"Acme Ltd."}]},{"t":"break"},
      {"t":"table","rows":[[{"paras":[[{"text":"שלום"}]]}]]}])";
  for (bool ltr : {false, true}) {
    auto entries = build("{\"credit\":\"Made with Ledgrove\",\"ltr\":" + std::string(ltr ? "true" : "false") + "," + blocks + "}");
    Body b = bodyOf(entries);
    EXPECT_EQ(b.faults, Faults{});
    ASSERT_EQ(b.blocks.size(), 4u);
    std::vector<bool> rtl;
    for (auto& block : b.blocks) {
      if (block.table) {
        rtl.push_back(block.t.bidiVisual);
        for (auto& p : block.t.rows.at(0).cells.at(0).paras) rtl.push_back(p.bidi);
      } else rtl.push_back(block.p.bidi);
    }
    // Five flags: the first paragraph, the page break, the table's column order, the paragraph in
    // its cell and the one after the table. They must all flip together with `ltr`.
    EXPECT_EQ(rtl, std::vector<bool>(5, !ltr));
    EXPECT_EQ(bool(b.section.get_child_optional("w:bidi")), !ltr);
    auto ftr = wml::readBlocks(wml::child(readPart(entries, "word/footer1.xml"), "w:ftr"));
    EXPECT_EQ(ftr.at(0).p.bidi, !ltr);
    auto sheet = wml::child(readPart(entries, "word/styles.xml"), "w:styles");
    EXPECT_EQ(wml::readPara(wml::child(sheet, "w:docDefaults.w:pPrDefault")).bidi, !ltr);
    for (auto& [k, v] : sheet) {
      if (k != "w:style") continue;
      EXPECT_EQ(wml::readPara(v).bidi, !ltr) << wml::attr(v, "w:styleId");
    }
    // Each run keeps the direction of its own text either way.
    using Pieces = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(b.blocks[0].p.pieces(), (Pieces{{"Acme Ltd.", false}}));
    EXPECT_EQ(b.blocks[2].t.rows[0].cells[0].paras[0].pieces(), (Pieces{{"שלום", true}}));
  }
  // The flag has to be a real boolean: a text in its place makes the whole document fail to decode
  // instead of falling back to a default.
  EXPECT_FALSE(readDoc(boost::json::parse(R"({"ltr":"yes"})")));
}

TEST_F(Package, PicturesBecomeMediaPartsTheirDrawingsLeadTo) {
  // Three pictures go in and two come out. The middle one has incomplete base64, so it gets
  // neither a part nor a number, and the JPEG in the table becomes pic2. Its bytes are no real
  // JPEG, which shows that content is passed through unread.
  std::string a = png(2, 2, 255, 0, 0), b = "\xFF\xD8\xFF\xE0 not really a jpeg";
  std::string doc = R"({"blocks":[{"t":"p","runs":[{"img":")" + dataURI("image/png", a) +
                    R"("},{"img":"data:image/png;base64,AQ"}]},{"t":"table","rows":[[{"paras":[[{"img":")" +
                    dataURI("image/jpeg", b) + R"("}]]}]]}]})";
  // The bytes each picture of the body leads to, in reading order.
  auto shownBytes = [](const std::vector<Entry>& e) {
    std::vector<std::string> out;
    // These point into `body`, so it has to stay alive until the last loop. That loop goes from a
    // run's relationship id to the part's name and on to its bytes, so a drawing tied to the wrong
    // picture shows up as wrong bytes.
    std::vector<const wml::Run*> runs;
    Body body = bodyOf(e);
    EXPECT_EQ(body.faults, Faults{});
    for (auto& block : body.blocks) {
      for (auto& r : block.p.runs) runs.push_back(&r);
      for (auto& row : block.t.rows)
        for (auto& cell : row.cells)
          for (auto& p : cell.paras)
            for (auto& r : p.runs) runs.push_back(&r);
    }
    for (auto* r : runs)
      if (r->picture) out.push_back(part(e, documentPart(e, r->embed, "image")));
    return out;
  };
  auto e = build(doc);
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(shownBytes(e), (std::vector<std::string>{a, b}));
  EXPECT_EQ(e[7].name, "word/media/pic1.png");
  EXPECT_EQ(e[8].name, "word/media/pic2.jpg");
  EXPECT_EQ(e[8].method, 8u);
  // The footer, the style sheet and the two pictures; the dropped picture must not leave a
  // relationship behind.
  EXPECT_EQ(relsOf(e, "word/_rels/document.xml.rels").size(), 4u);
  // The next package starts its pictures at 1 again.
  auto next = build(R"({"blocks":[{"t":"p","runs":[{"img":")" + dataURI("image/jpeg", b) + R"("}]}]})");
  ASSERT_EQ(next.size(), 8u);
  EXPECT_EQ(next[7].name, "word/media/pic1.jpg");
  EXPECT_EQ(shownBytes(next), std::vector<std::string>{b});
  EXPECT_EQ(relsOf(next, "word/_rels/document.xml.rels").size(), 3u);
}

// Four threads build packages at the same time, so picture numbering or lists shared between calls
// would show as a wrong count or as another thread's bytes.
TEST_F(Package, TwoPackagesAtOnceEachGetTheirOwnPictures) {
  auto worker = [](int who, std::vector<std::string>& failures) {
    for (int round = 0; round < 15; ++round) {
      std::vector<std::string> mine;
      std::string runs;
      // Between one and four pictures, differing between threads in the same round: in round 0
      // worker 0 makes one and worker 3 makes four. The bytes name worker, round and index, so a
      // mix-up tells where the picture came from.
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
      // A wrong number of parts is recorded without stopping, so the loop also checks that the
      // entry is there before reading it.
      for (std::size_t k = 0; k < mine.size() && 7 + k < e.size(); ++k)
        if (e[7 + k].data != mine[k]) failures.push_back("worker " + std::to_string(who) + " got " + e[7 + k].data);
    }
  };
  std::vector<std::string> failures[4];
  std::vector<std::thread> threads;
  // `std::ref` is needed because a thread copies its arguments and a copy would not bind to the
  // reference parameter. Each thread writes to a list of its own, and the lists are read after the
  // joins, so no lock is needed.
  for (int w = 0; w < 4; ++w) threads.emplace_back(worker, w, std::ref(failures[w]));
  for (auto& t : threads) t.join();
  for (auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
}

TEST(Zip, EntriesRoundTripInOrderWithDeflateAndNoTimes) {
  std::string noise(1 << 20, '\0');
  std::uint32_t x = 12345;
  // A simple generator with a fixed start gives the same megabyte on every run. Taking the top
  // byte gives values that Deflate can hardly shrink, which covers the case where packed data is
  // larger than the original.
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string text(300000, 'a');
  std::vector<ZipEntry> in = {{"empty", ""}, {"dir/noise.bin", noise}, {"a/b/c.txt", text}, {"one", "1"}};
  // `zipArchive` appends to the string, and the offsets it writes must count from where its own
  // output starts. With six bytes in front, offsets counted from the start of the string would be
  // 6 too high and fail in `unpack`.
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
  // The 300000 letters fit in these 2000 bytes of slack only when they were really compressed.
  EXPECT_LT(zip.size(), noise.size() + 2000);  // text compresses, noise barely grows
  checkWithReaders(zip.substr(6), {"empty", "dir/noise.bin", "a/b/c.txt", "one"});
}

TEST(Zip, RefusesWhatTheClassicLayoutCannotHold) {
  // The end record holds the number of entries in 16 bits, so 65535 is the most it can state:
  // 65536 entries must be refused, and one fewer must work.
  std::vector<ZipEntry> many(65536, ZipEntry{"x", "y"});
  std::string zip;
  EXPECT_TRUE(zipArchive(many, zip));
  many.pop_back();
  // Cleared before each further call because the archive is appended, and `unpack` expects it to
  // start at the first byte.
  zip.clear();
  EXPECT_FALSE(zipArchive(many, zip));
  EXPECT_EQ(unpack(zip).size(), 65535u);
  zip.clear();
  EXPECT_TRUE(zipArchive({{"", "y"}}, zip));
}

TEST_F(Package, TooManyPicturesFailTheBuildInsteadOfABrokenFile) {
  std::string runs;
  // 65529 pictures and the seven fixed parts make 65536 entries, one too many. This counts on
  // identical pictures each getting a part of their own; removing one run then gives exactly
  // 65535.
  for (int i = 0; i < 65529; ++i) runs += std::string(i ? "," : "") + R"({"img":"data:image/png;base64,AQID"})";
  auto d = readDoc(boost::json::parse(R"({"blocks":[{"t":"p","runs":[)" + runs + "]}]}"));
  ASSERT_TRUE(d);
  std::string bytes;
  EXPECT_TRUE(makeDocx("", "", d->blocks, bytes));
  d->blocks[0].runs.pop_back();
  // `bytes` is the string the failed call was given, so this also checks that the failure left
  // nothing in it that spoils the next package.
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

// Puts real pictures in place of the two marks in `fullDoc` and builds the package; an empty
// string stands for a failure at any step. The pixel sizes, 30 by 15 and 20 by 20, are looked for
// again in the rendered PDF, so change them in both places.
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

// Skipped unless LibreOffice and three PDF tools are installed. The document goes from .docx to
// PDF, and the page count, the order of the texts, the footer and the pictures are then read from
// that PDF.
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
  // Home folder and profile lie in the temporary folder, so the conversion neither touches the
  // user's settings nor runs into an office that is already open. After 240 seconds `timeout` ends
  // it, which gives a status other than 0.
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
    // Each search starts where the previous text was found, so finding them in turn proves their
    // order. When one is missing the position stays put, and the remaining texts are still checked
    // from there.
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
  // The columns are page, number, type, width and height. These are the pixels of the pictures
  // themselves, not the drawn size, which the request sets to 60 by 30 for the first one.
  EXPECT_TRUE(std::regex_search(images.out, std::regex("\\n +1 +0 +image +30 +15 ")) &&
              std::regex_search(images.out, std::regex("\\n +1 +1 +image +20 +20 ")))
      << images.out;
}

class DocxRoute : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test posts to a host that did
  // not start.
  void SetUp() override { ASSERT_TRUE(host.start()); }
  Reply post(const std::string& body) {
    auto r = host.api("POST", "/api/docx", body);
    // Without an answer the caller gets an empty reply, so its checks on status or path fail
    // instead of an empty optional being read.
    return r ? *r : Reply{};
  }
  // The opener runs from a task of its own: wait for `n` calls.
  std::vector<std::vector<std::string>> openerCalls(std::size_t n) {
    auto calls = host.calls("xdg-open");
    for (int i = 0; i < 3000 && calls.size() < n; ++i) {  // a minute at most, for a loaded machine
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      calls = host.calls("xdg-open");
    }
    // When the time runs out this returns fewer than `n` calls without a failure of its own, so
    // the caller has to check the size.
    return calls;
  }
  // Gives an empty string unless the body is an object whose single field is "path"; an extra
  // field in the answer therefore fails the tests too.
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
  // The rows depend on their order: the second asks for the name the first has just taken and gets
  // " (2)". An empty name falls back to a default, and characters that cannot stand in a file name
  // become spaces.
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
    EXPECT_EQ(textOf(bodyOf(e)), "שלום||");
    // Exactly 0644, readable by everyone and writable by the owner; a file left with the tighter
    // mode usual for temporary files would fail.
    EXPECT_EQ(fs::status(want).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The log keeps growing through the test, so each round waits for one call more than the last
    // and looks at the newest. The opener must get the full path as a single argument, even with
    // spaces in it.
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
  // Texts that are not JSON, JSON that is not an object, then wrong types at growing depth, down
  // to a number for "b" inside a table cell. One wrong value anywhere must refuse the whole
  // request.
  for (const char* body : {"", "{", "[]", "\"x\"", R"({"name":1})", R"({"doc":[]})",
                           R"({"doc":{"blocks":[{"space":1.5}]}})", R"({"doc":{"blocks":[{"runs":[{"w":"9"}]}]}})",
                           R"({"doc":{"blocks":[{"rows":[[{"paras":[[{"b":0}]]}]]}]}})"}) {
    Reply r = post(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, bad) << body;
  }
  // Holds when the folder was never made and also when it exists but is empty, so a refused
  // request may create the folder but must not leave a file in it.
  EXPECT_FALSE(fs::exists(host.docsDir()) && !fs::is_empty(host.docsDir()));
  // An output folder that cannot be made fails the save.
  fs::remove_all(host.home.path / "Documents");
  // A plain file takes the place of the folder, so creating anything below it fails even when the
  // test runs with full rights, where taking away permissions would not help.
  std::ofstream(host.home.path / "Documents") << "a file";
  Reply r = post(R"({"name":"x","doc":{"blocks":[{"t":"p"}]}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"שמירת קובץ ה-Word לא הצליחה\"}\n");
  EXPECT_EQ(readFile(host.home.path / "Documents"), "a file");
  // The opener runs apart from the reply, so a wrong call could arrive after it; the pause gives
  // such a call time to be logged. This covers the refused bodies above as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(host.calls("xdg-open").empty());
}

TEST_F(DocxRoute, RequestsAtOnceKeepTheirOwnPicturesAndFiles) {
  constexpr int requests = 6;
  // Sized before any thread starts, so the elements do not move while threads use them, and each
  // thread writes to its own place in `paths`.
  std::vector<std::string> pics(requests), paths(requests);
  std::vector<std::thread> threads;
  for (int i = 0; i < requests; ++i) {
    // Width and shade differ for each request, so the bytes tell them apart; the highest shade, 40
    // × 5 = 200, still fits in a byte.
    pics[i] = png(4 + i, 4, static_cast<unsigned char>(40 * i), 0, 0);
    threads.emplace_back([&, i] {
      std::string runs;
      for (int k = 0; k < 50; ++k) runs += std::string(k ? "," : "") + R"({"img":")" + dataURI("image/png", pics[i]) + "\"}";
      paths[i] = pathOf(post(R"({"name":"same","doc":{"blocks":[{"t":"p","runs":[)" + runs + "]}]}}"));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  // The requests ask for the same name at once, so choosing a free name and taking it must be one
  // step; otherwise two of them would report the same path.
  EXPECT_EQ(distinct.size(), std::size_t(requests));
  for (int i = 0; i < requests; ++i) {
    ASSERT_FALSE(paths[i].empty()) << i;
    auto e = unpack(readFile(paths[i]));
    // The seven fixed parts and 50 pictures: the copies within one request are equal, yet each has
    // its own part.
    ASSERT_EQ(e.size(), 57u) << paths[i];
    for (std::size_t k = 7; k < e.size(); ++k) EXPECT_EQ(e[k].data, pics[i]) << paths[i] << " " << e[k].name;
  }
}

}  // namespace
