// Word body markup: escaping, runs, pictures, paragraphs and tables, read back as a word
// processor takes them in.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "docx_body.h"
#include "wordml.h"

namespace {

DocBlock block(std::string_view json) {
  auto d = readDoc(boost::json::parse("{\"blocks\":[" + std::string(json) + "]}"));
  if (!d) ADD_FAILURE() << "does not decode: " << json;
  return d ? d->blocks.at(0) : DocBlock{};
}

DocRun run(std::string_view json) {
  auto b = block("{\"runs\":[" + std::string(json) + "]}");
  return b.runs.empty() ? DocRun{} : b.runs[0];
}

using Faults = std::vector<std::string>;

// The one paragraph the runs of `markup` make, checked for what a strict reader refuses.
wml::Para para(const std::string& markup) {
  auto r = wml::readFragment(markup, true);
  EXPECT_EQ(r.faults, Faults{}) << markup;
  return r.blocks.size() == 1 ? r.blocks[0].p : wml::Para{};
}

// A paragraph's own markup, read the same way.
wml::Para onePara(const std::string& markup) {
  auto r = wml::readFragment(markup);
  EXPECT_EQ(r.faults, Faults{}) << markup;
  EXPECT_EQ(r.blocks.size(), 1u) << markup;
  return r.blocks.empty() || r.blocks[0].table ? wml::Para{} : r.blocks[0].p;
}

// A table's markup: the table, then the paragraph after it.
struct ReadTable {
  wml::Table t;
  wml::Para after;
};
ReadTable table(const std::string& markup) {
  auto r = wml::readFragment(markup);
  EXPECT_EQ(r.faults, Faults{}) << markup;
  ReadTable out;
  if (r.blocks.size() != 2 || !r.blocks[0].table || r.blocks[1].table) {
    ADD_FAILURE() << "not a table and a paragraph: " << markup;
    return out;
  }
  out.t = r.blocks[0].t;
  out.after = r.blocks[1].p;
  return out;
}

// The texts of a table's cells in reading order, one string per paragraph.
std::vector<std::string> texts(const wml::Table& t) {
  std::vector<std::string> out;
  for (auto& row : t.rows)
    for (auto& cell : row.cells)
      for (auto& p : cell.paras)
        if (!p.runs.empty()) out.push_back(p.text());
  return out;
}

class Body : public testing::Test {
 protected:
  DocPics pics;
};

TEST(XmlText, EscapesAndReplacesCharacterByCharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
      {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {"שלום עולם", "שלום עולם"},
      {"\x01x\x1f", "\uFFFDx\uFFFD"},
      {"\x7f", "\x7f"},
      {"\uD7FF\uE000\uFFFD", "\uD7FF\uE000\uFFFD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\uFFFD\uFFFD"},  // U+FFFE, U+FFFF
      {"\U0001F600\U0010FFFF", "\U0001F600\U0010FFFF"},
      {"a\xFFz", "a\uFFFDz"},
      {"\xE2\x82", "\uFFFD\uFFFD"},             // cut short: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},             // overlong "/"
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {std::string("a\0b", 3), "a\uFFFDb"},
  };
  for (auto& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << testing::PrintToString(c.in);
}

// What a reader shows of one text run: its text, in Arial for every script, bold and size for
// Latin and Hebrew letters alike, its colour, and its direction.
TEST_F(Body, ARunShowsItsTextAtItsSizeBoldAndColour) {
  const struct {
    const char* run;
    std::int64_t size;  // the paragraph's
    bool bold;
    const char* color;
    double points;
  } cases[] = {
      {R"({"text":"שלום"})", 12, false, "", 12},
      {R"({"text":"x","b":true,"color":"1a2B3c","size":96})", 12, true, "1a2B3c", 96},
      {R"({"text":"x","color":"abcdef"})", 12, false, "abcdef", 12},
      {R"({"text":"x","size":1})", 12, false, "", 1},
      {R"({"text":"x","size":40})", 9, false, "", 40},
      {R"({"text":"x","size":9.0})", 12, false, "", 9},
      // Out of range: the paragraph's size.
      {R"({"text":"x","size":0})", 12, false, "", 12},
      {R"({"text":"x","size":-4})", 12, false, "", 12},
      {R"({"text":"x","size":97})", 11, false, "", 11},
      // Not six hex digits: no colour of its own.
      {R"({"text":"x","color":"#1a2b3c"})", 12, false, "", 12},
      {R"({"text":"x","color":"red"})", 12, false, "", 12},
      {R"({"text":"x","color":"12345"})", 12, false, "", 12},
      {R"({"text":"x","color":"1234567"})", 12, false, "", 12},
      {R"({"text":"x","color":"12345g"})", 12, false, "", 12},
      {R"({"text":"x","color":""})", 12, false, "", 12},
  };
  for (auto& c : cases) {
    auto p = para(runXML(run(c.run), c.size, pics));
    ASSERT_EQ(p.runs.size(), 1u) << c.run;
    const wml::Run& r = p.runs[0];
    EXPECT_FALSE(r.picture) << c.run;
    EXPECT_EQ(r.font, "Arial") << c.run;
    EXPECT_EQ(r.bold(), c.bold) << c.run;
    EXPECT_EQ(r.b, r.bCs) << c.run;
    EXPECT_EQ(r.color, c.color) << c.run;
    EXPECT_EQ(r.points(), c.points) << c.run << " sz=" << r.sz << " szCs=" << r.szCs;
  }
  auto hebrew = para(runXML(run(R"({"text":"שלום"})"), 12, pics));
  ASSERT_EQ(hebrew.runs.size(), 1u);
  EXPECT_EQ(hebrew.runs[0].text, "שלום");
  EXPECT_TRUE(hebrew.runs[0].rtl);
}

// Each line takes the direction of its first strong character: a Latin line is read left to
// right, so its full stop stays after its last word; a line of neither kind goes with the line
// before it, or right to left at the start.
TEST_F(Body, EachLineReadsInTheDirectionOfItsFirstStrongCharacter) {
  using Pieces = std::vector<std::pair<std::string, bool>>;
  const bool rtl = true, ltr = false;
  const struct {
    const char* run;
    Pieces want;
  } cases[] = {
      {R"({"text":"Acme Ltd."})", {{"Acme Ltd.", ltr}}},
      {R"({"text":"(Q1) Alpha"})", {{"(Q1) Alpha", ltr}}},
      {R"j({"text":"פרויקט \"Alpha\" (Q1/2025)"})j", {{"פרויקט \"Alpha\" (Q1/2025)", rtl}}},
      {R"({"text":"Élan"})", {{"Élan", ltr}}},
      {R"({"text":"2025 · 12"})", {{"2025 · 12", rtl}}},
      {R"({"text":""})", {{"", rtl}}},
      {R"({"text":"Support hours.\nשעות תמיכה\n9-17"})", {{"Support hours.", ltr}, {"שעות תמיכה", rtl}, {"9-17", rtl}}},
      {R"({"text":"a\n1\nb"})", {{"a", ltr}, {"1", ltr}, {"b", ltr}}},
      {R"({"text":"שלום\n1\nb"})", {{"שלום", rtl}, {"1", rtl}, {"b", ltr}}},
  };
  for (auto& c : cases) {
    auto p = para(runXML(run(c.run), 12, pics));
    EXPECT_EQ(p.pieces(), c.want) << c.run;
    // A change of direction keeps the run's look.
    for (auto& r : p.runs) EXPECT_EQ(r.points(), 12) << c.run;
  }
}

TEST_F(Body, LineFeedsBreakTheLinesAndTheTextReadsBackAsWritten) {
  const struct {
    const char* run;
    std::string text;  // as read, a line break as '\n'
  } cases[] = {
      {R"({"text":"a\nb"})", "a\nb"},
      {R"({"text":"a\n"})", "a\n"},
      {R"({"text":"\n\n"})", "\n\n"},
      {R"({"text":""})", ""},
      {R"({})", ""},
      {R"({"text":"a\r\nb&c"})", "a\r\nb&c"},
      {R"({"text":"<\u0001>"})", "<\uFFFD>"},
      {R"({"text":"a\tb \"c\" 'd'"})", "a\tb \"c\" 'd'"},
  };
  for (auto& c : cases) {
    auto p = para(runXML(run(c.run), 12, pics));
    EXPECT_EQ(p.text(), c.text) << c.run;
    for (auto& r : p.runs) EXPECT_EQ(r.text.find('\f'), std::string::npos) << c.run;
  }
}

// "AQID" is the three bytes 1, 2, 3. A picture run shows the picture alone at 80 points square.
TEST_F(Body, APictureRunIsOneInlinePictureOfItsBytes) {
  auto p = para(runXML(run(R"({"img":"data:image/png;base64,AQID","text":"lost","b":true})"), 12, pics));
  ASSERT_EQ(p.runs.size(), 1u);
  const wml::Run& r = p.runs[0];
  EXPECT_TRUE(r.picture);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.embed, "img1");
  EXPECT_EQ(r.cxOuter + " " + r.cyOuter, "1016000 1016000");
  EXPECT_EQ(r.cx + " " + r.cy, "1016000 1016000");
  EXPECT_EQ(r.docPrId + " " + r.docPrName, "1 Picture 1");
  EXPECT_EQ(r.fileId + " " + r.fileName, "1 pic1.png");
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].ext, "png");
  EXPECT_EQ(pics[0].data, std::string("\x01\x02\x03"));
  // A reader knows the drawing for a picture by its kind.
  std::string x = runXML(run(R"({"img":"data:image/png;base64,AQID"})"), 12, pics);
  auto data = wml::parse("<w:body>" + x + "</w:body>").get_child("w:body.w:r.w:drawing.wp:inline.a:graphic.a:graphicData");
  EXPECT_EQ(wml::attr(data, "uri"), wml::namespaces().at("pic"));
}

TEST_F(Body, PictureSizesAndForms) {
  const struct {
    const char* run;
    const char* extent;  // "cx cy"; nullptr: the run writes nothing
    const char* name;
    std::string data;
  } cases[] = {
      {R"({"img":"data:image/jpeg;base64,/9j/","w":0,"h":0})", "1016000 1016000", "pic1.jpg", "\xFF\xD8\xFF"},
      {R"({"img":"data:image/png;base64,AQID","w":600,"h":701})", "1016000 1016000", "pic1.png", "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQID","w":500,"h":700})", "6350000 8890000", "pic1.png", "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQID","w":1,"h":-1})", "12700 12700", "pic1.png", "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQID","w":30})", "381000 381000", "pic1.png", "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQ==","h":1})", "1016000 12700", "pic1.png", "\x01"},
      {R"({"img":"data:image/png;base64,AQI="})", "1016000 1016000", "pic1.png", "\x01\x02"},
      {R"({"img":"data:image/gif;base64,R0lGOD"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/PNG;base64,AQID"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png;base64,"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png;base64,AQ"})", nullptr, nullptr, ""},      // padding missing
      {R"({"img":"data:image/png;base64,A==="})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png;base64,AQ=D"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png;base64,AQ-_"})", nullptr, nullptr, ""},    // URL alphabet
      {R"({"img":"data:image/png;base64,AQID\n"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png;base64,AQ\r\nID"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png,AQID"})", nullptr, nullptr, ""},
      {R"({"img":" data:image/png;base64,AQID"})", nullptr, nullptr, ""},
      {R"({"img":"data:image/png;base64,AQID","text":"x"})", "1016000 1016000", "pic1.png", "\x01\x02\x03"},
  };
  for (auto& c : cases) {
    pics.clear();
    std::string x = runXML(run(c.run), 12, pics);
    if (!c.extent) {
      EXPECT_EQ(x, "") << c.run;
      EXPECT_TRUE(pics.empty()) << c.run;
      continue;
    }
    auto p = para(x);
    ASSERT_EQ(p.runs.size(), 1u) << c.run;
    const wml::Run& r = p.runs[0];
    EXPECT_TRUE(r.picture) << c.run;
    EXPECT_EQ(r.cxOuter + " " + r.cyOuter, c.extent) << c.run;
    EXPECT_EQ(r.cx + " " + r.cy, c.extent) << c.run;
    EXPECT_EQ(r.fileName, c.name) << c.run;
    EXPECT_EQ(r.text, "") << c.run;
    ASSERT_EQ(pics.size(), 1u) << c.run;
    EXPECT_EQ(pics[0].data, c.data) << c.run;
    EXPECT_EQ(pics[0].ext, std::string(c.name).substr(5)) << c.run;
  }
}

TEST_F(Body, ParagraphsAreRightToLeftWithTheirStyleSpacingAndAlignment) {
  const struct {
    const char* style;
    const char* align;
    std::int64_t space;
    bool keep;
    const char* after;  // twentieths of a point
    const char* shownAlign;
  } cases[] = {
      {"", "", 6, false, "120", ""},
      {"Heading1", "center", 8, true, "160", "center"},
      {"", "right", 0, true, "0", ""},
      {"", "both", 3, false, "60", ""},
      // The schema's range: no negative spacing, none past the largest unsigned 64-bit number.
      {"", "Center", -2, false, "0", ""},
      {"", "", INT64_MAX, false, "18446744073709551615", ""},
  };
  for (auto& c : cases) {
    auto p = onePara(paraXMLKeep({}, c.style, c.align, 12, c.space, c.keep, pics));
    std::string what = std::string(c.style) + "/" + c.align + "/" + std::to_string(c.space);
    EXPECT_TRUE(p.bidi) << what;
    EXPECT_EQ(p.style, c.style) << what;
    EXPECT_EQ(p.keepNext, c.keep) << what;
    EXPECT_EQ(p.before, "0") << what;
    EXPECT_EQ(p.after, c.after) << what;
    EXPECT_EQ(p.align, c.shownAlign) << what;
    EXPECT_TRUE(p.runs.empty()) << what;
  }
  auto h2 = onePara(paraXML({}, "Heading2", "", 15, 6, pics));
  EXPECT_EQ(h2.style, "Heading2");
  EXPECT_FALSE(h2.keepNext);
  // Runs follow in order, at the paragraph's size unless they have their own.
  auto b = block(R"({"runs":[{"text":"א"},{"text":"ב","size":20},{"text":"ג"}]})");
  auto p = onePara(paraXML(b.runs, "", "", 15, 6, pics));
  EXPECT_EQ(p.text(), "אבג");
  ASSERT_EQ(p.runs.size(), 3u);
  EXPECT_EQ(p.runs[0].points(), 15);
  EXPECT_EQ(p.runs[1].points(), 20);
  EXPECT_EQ(p.runs[2].points(), 15);
}

TEST_F(Body, ATableIsRightToLeftFixedWithThinGreyLinesAndASpacingParagraphAfter) {
  auto r = table(tableXML(block(R"({"t":"table","rows":[[{}]]})"), pics));
  EXPECT_TRUE(r.t.bidiVisual);
  EXPECT_EQ(r.t.width + " " + r.t.widthType, "10200 dxa");
  EXPECT_EQ(r.t.layout, "fixed");
  const wml::Border thin{"single", "6", "0", "9A9A9A"};
  EXPECT_EQ(r.t.borders, (std::map<std::string, wml::Border>{{"top", thin}, {"left", thin}, {"bottom", thin},
                                                               {"right", thin}, {"insideH", thin}, {"insideV", thin}}));
  EXPECT_EQ(r.t.margins, (std::map<std::string, std::string>{
                             {"top", "60 dxa"}, {"left", "100 dxa"}, {"bottom", "60 dxa"}, {"right", "100 dxa"}}));
  EXPECT_EQ(r.t.grid, std::vector<std::string>{"10200"});
  ASSERT_EQ(r.t.rows.size(), 1u);
  EXPECT_TRUE(r.t.rows[0].cantSplit);
  ASSERT_EQ(r.t.rows[0].cells.size(), 1u);
  const wml::Cell& cell = r.t.rows[0].cells[0];
  EXPECT_EQ(cell.width + " " + cell.widthType, "10200 dxa");
  ASSERT_EQ(cell.paras.size(), 1u);
  EXPECT_TRUE(cell.paras[0].bidi);
  EXPECT_EQ(cell.paras[0].after, "40");
  EXPECT_TRUE(cell.paras[0].runs.empty());
  EXPECT_TRUE(r.after.bidi);
  EXPECT_EQ(r.after.after, "80");
  EXPECT_TRUE(r.after.runs.empty());
  for (auto [border, shown] : {std::pair{"dashed", "dashed"}, {"DASHED", "single"}, {"dotted", "single"}}) {
    auto t = table(tableXML(block(std::string(R"({"t":"table","border":")") + border + R"(","rows":[[{}]]})"), pics)).t;
    ASSERT_EQ(t.borders.size(), 6u) << border;
    for (auto& [side, b] : t.borders) EXPECT_EQ(b.val, shown) << border << " " << side;
  }
  // No cells at all: not even the spacing paragraph.
  for (const char* b : {R"({"t":"table"})", R"({"t":"table","rows":[]})", R"({"t":"table","rows":[[],[]]})",
                        R"({"t":"table","rows":[[],null],"widths":[50],"head":true})"})
    EXPECT_EQ(tableXML(block(b), pics), "") << b;
}

TEST_F(Body, ColumnWidthsInTwentieths) {
  const struct {
    const char* widths;
    int columns;
    std::vector<std::string> want;
  } cases[] = {
      {"[33,33,34]", 3, {"3366", "3366", "3468"}},
      {"[50]", 3, {"5100", "3400", "3400"}},
      {"[0,-5,20]", 3, {"3400", "3400", "2040"}},
      {"[]", 7, {"1457", "1457", "1457", "1457", "1457", "1457", "1457"}},
      {"[10,20,30,40]", 2, {"1020", "2040"}},
      {"[1,null,200]", 3, {"102", "3400", "20400"}},
      {"[9000000000000000000]", 1, {"18446744073709551615"}},
  };
  for (auto& c : cases) {
    std::string cells;
    for (int i = 0; i < c.columns; ++i) cells += i ? ",{}" : "{}";
    auto t = table(tableXML(block(std::string(R"({"t":"table","widths":)") + c.widths +
                                  R"(,"rows":[[)" + cells + "]]}"), pics)).t;
    EXPECT_EQ(t.grid, c.want) << c.widths;
    // Every cell of the row has its column's width, in column order.
    ASSERT_EQ(t.rows.size(), 1u) << c.widths;
    std::vector<std::string> seen;
    for (auto& cell : t.rows[0].cells) {
      seen.push_back(cell.width);
      EXPECT_EQ(cell.widthType, "dxa") << c.widths;
    }
    EXPECT_EQ(seen, c.want) << c.widths;
  }
}

TEST_F(Body, RowsAreFilledToTheColumnCount) {
  auto t = table(tableXML(block(R"({"t":"table","rows":[
      [{"shade":"FFEEDD","paras":[[{"text":"1"}]]},{"paras":[[{"text":"2"}]]}],
      [{"paras":[[{"text":"3"}]]},{"paras":[[{"text":"4"}],[{"text":"5"}]]},{"shade":"#FFEEDD","paras":[]}]]})"), pics)).t;
  EXPECT_EQ(t.grid, (std::vector<std::string>{"3400", "3400", "3400"}));
  ASSERT_EQ(t.rows.size(), 2u);
  for (auto& row : t.rows) ASSERT_EQ(row.cells.size(), 3u);
  // The cell shades as shown; only six hex digits colour a cell.
  std::vector<std::string> shades;
  for (auto& row : t.rows)
    for (auto& cell : row.cells) shades.push_back(cell.shade);
  EXPECT_EQ(shades, (std::vector<std::string>{"FFEEDD", "", "", "", "", ""}));
  // The first row's third cell is the padding, and the last cell has no paragraphs of its own:
  // each is one empty paragraph.
  for (const wml::Cell* pad : {&t.rows[0].cells[2], &t.rows[1].cells[2]}) {
    ASSERT_EQ(pad->paras.size(), 1u);
    EXPECT_TRUE(pad->paras[0].runs.empty());
    EXPECT_EQ(pad->paras[0].after, "40");
  }
  // The cell texts in reading order, at 11 points, two paragraphs in the middle cell of row 2.
  EXPECT_EQ(texts(t), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  for (auto& row : t.rows)
    for (auto& cell : row.cells)
      for (auto& p : cell.paras)
        for (auto& r : p.runs) EXPECT_EQ(r.points(), 11) << r.text;
  EXPECT_EQ(t.rows[1].cells[1].paras.size(), 2u);
}

TEST_F(Body, KeepHeadHeightAndCentreByRow) {
  // The middle row holds two paragraphs and a shaded cell.
  const char* three = R"([[{}],[{"shade":"DDEEFF","paras":[[],[]]}],[{}]])";
  struct Case {
    std::string extra;
    std::vector<bool> keeps, heads, heights, centred;
  } cases[] = {
      {R"("keep":true)", {1, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("keep":false,"head":true)", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("height":0)", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("height":-3)", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("height":18)", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
      {R"("center":true)", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
  };
  for (auto& c : cases) {
    auto r = table(tableXML(block(R"({"t":"table",)" + c.extra + R"(,"rows":)" + three + "}"), pics));
    ASSERT_EQ(r.t.rows.size(), 3u) << c.extra;
    EXPECT_EQ(r.t.rows[1].cells.at(0).shade, "DDEEFF") << c.extra;
    for (std::size_t i = 0; i < 3; ++i) {
      const wml::Row& row = r.t.rows[i];
      std::string at = c.extra + " row " + std::to_string(i);
      EXPECT_TRUE(row.cantSplit) << at;
      EXPECT_EQ(row.header, c.heads[i]) << at;
      EXPECT_EQ(row.height + " " + row.hRule, c.heights[i] ? "360 atLeast" : " ") << at;
      for (auto& cell : row.cells) {
        EXPECT_EQ(cell.valign, c.centred[i] ? "center" : "") << at;
        for (auto& p : cell.paras) {
          EXPECT_EQ(p.keepNext, c.keeps[i]) << at;
          EXPECT_EQ(p.align, c.centred[i] ? "center" : "") << at;
        }
      }
    }
    // The spacing paragraph after the table never keeps and is never centred.
    EXPECT_FALSE(r.after.keepNext) << c.extra;
    EXPECT_EQ(r.after.align, "") << c.extra;
    EXPECT_EQ(r.after.after, "80") << c.extra;
  }
}

TEST_F(Body, PictureNumbersRunInReadingOrderThroughTables) {
  const std::string png = R"({"img":"data:image/png;base64,AQID"})";
  const std::string jpg = R"({"img":"data:image/jpeg;base64,/9j/"})";
  const std::string bad = R"({"img":"data:image/gif;base64,AQID"})";
  runXML(run(png), 12, pics);
  auto t = table(tableXML(block(R"({"t":"table","rows":[[{"paras":[[)" + bad + "," + jpg + R"(]]},{"paras":[[)" +
                                png + R"(]]}],[{"paras":[[)" + png + "]]}]]}"), pics)).t;
  ASSERT_EQ(pics.size(), 4u);
  EXPECT_EQ(pics[1].ext, "jpg");
  // Each picture as a reader finds it: row, drawing id and name, file id and name, and its bytes.
  std::vector<std::string> seen;
  for (std::size_t row = 0; row < t.rows.size(); ++row)
    for (auto& cell : t.rows[row].cells)
      for (auto& p : cell.paras)
        for (auto& r : p.runs)
          if (r.picture)
            seen.push_back(std::to_string(row) + " " + r.docPrId + " " + r.docPrName + " " + r.fileId + " " +
                           r.fileName + " " + r.embed);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 2 Picture 2 2 pic2.jpg img2", "0 3 Picture 3 3 pic3.png img3",
                                            "1 4 Picture 4 4 pic4.png img4"}));
}

}  // namespace
