// Word body markup: escaping, runs, pictures, paragraphs and tables, as request → markup.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "docx_body.h"

namespace {

const std::string fonts = "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
const std::string t0 = "<w:t xml:space=\"preserve\">";

DocBlock block(std::string_view json) {
  auto d = readDoc(boost::json::parse("{\"blocks\":[" + std::string(json) + "]}"));
  if (!d) ADD_FAILURE() << "does not decode: " << json;
  return d ? d->blocks.at(0) : DocBlock{};
}

DocRun run(std::string_view json) {
  auto b = block("{\"runs\":[" + std::string(json) + "]}");
  return b.runs.empty() ? DocRun{} : b.runs[0];
}

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The markup of each `w:tr` of a table, in order.
std::vector<std::string> rowsOf(const std::string& table) {
  std::vector<std::string> rows;
  for (auto at = table.find("<w:tr>"); at != std::string::npos; at = table.find("<w:tr>", at + 1))
    rows.push_back(table.substr(at, table.find("</w:tr>", at) - at));
  return rows;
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

TEST_F(Body, TextRunIsExactlyItsPropertiesThenItsText) {
  EXPECT_EQ(runXML(run(R"({"text":"שלום"})"), 12, pics),
            "<w:r><w:rPr>" + fonts + "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr>" + t0 +
                "שלום</w:t></w:r>");
  EXPECT_EQ(runXML(run(R"({"text":"x","b":true,"color":"1a2B3c","size":96})"), 12, pics),
            "<w:r><w:rPr>" + fonts +
                "<w:b/><w:bCs/><w:color w:val=\"1a2B3c\"/><w:sz w:val=\"192\"/><w:szCs w:val=\"192\"/>"
                "</w:rPr>" + t0 + "x</w:t></w:r>");
}

// Each line takes the direction of its first strong character: a Latin line is written without
// w:rtl, so its full stop stays after its last word; lines of both directions get a run each.
TEST_F(Body, EachLineRunsInTheDirectionOfItsFirstStrongCharacter) {
  const std::string props = "<w:r><w:rPr>" + fonts + "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>";
  const std::string rtl = props + "<w:rtl/></w:rPr>", ltr = props + "</w:rPr>";
  const struct {
    const char* run;
    std::string want;
  } cases[] = {
      {R"({"text":"Acme Ltd."})", ltr + t0 + "Acme Ltd.</w:t></w:r>"},
      {R"({"text":"(Q1) Alpha"})", ltr + t0 + "(Q1) Alpha</w:t></w:r>"},
      {R"j({"text":"פרויקט \"Alpha\" (Q1/2025)"})j", rtl + t0 + "פרויקט &#34;Alpha&#34; (Q1/2025)</w:t></w:r>"},
      {R"({"text":"Élan"})", ltr + t0 + "Élan</w:t></w:r>"},
      {R"({"text":"2025 · 12"})", rtl + t0 + "2025 · 12</w:t></w:r>"},
      {R"({"text":""})", rtl + t0 + "</w:t></w:r>"},
      {R"({"text":"Support hours.\nשעות תמיכה\n9-17"})",
       ltr + t0 + "Support hours.</w:t></w:r>" + rtl + "<w:br/>" + t0 + "שעות תמיכה</w:t><w:br/>" + t0 + "9-17</w:t></w:r>"},
      {R"({"text":"a\n1\nb"})", ltr + t0 + "a</w:t><w:br/>" + t0 + "1</w:t><w:br/>" + t0 + "b</w:t></w:r>"},
  };
  for (auto& c : cases) EXPECT_EQ(runXML(run(c.run), 12, pics), c.want) << c.run;
}

TEST_F(Body, RunSizeAndColourOutsideTheirFormsFallBack) {
  const struct {
    const char* run;
    std::int64_t size;
    const char* half;  // the w:val of both size elements
  } sizes[] = {
      {R"({"size":0})", 12, "24"},  {R"({"size":-4})", 12, "24"}, {R"({"size":97})", 11, "22"},
      {R"({"size":96})", 12, "192"}, {R"({"size":1})", 12, "2"},  {R"({"size":40})", 9, "80"},
      {R"({"size":9.0})", 12, "18"},
  };
  for (auto& c : sizes) {
    std::string x = runXML(run(c.run), c.size, pics);
    std::string want = std::string("<w:sz w:val=\"") + c.half + "\"/><w:szCs w:val=\"" + c.half + "\"/>";
    EXPECT_NE(x.find(want), std::string::npos) << c.run << "\n" << x;
  }
  for (const char* color : {"#1a2b3c", "red", "12345", "1234567", "12345g", ""}) {
    std::string x = runXML(run(std::string(R"({"color":")") + color + "\"}"), 12, pics);
    EXPECT_EQ(x.find("w:color"), std::string::npos) << color;
  }
  EXPECT_NE(runXML(run(R"({"color":"abcdef"})"), 12, pics).find("<w:color w:val=\"abcdef\"/>"),
            std::string::npos);
}

TEST_F(Body, LineFeedsCutTheTextIntoBrokenLines) {
  const struct {
    const char* run;
    std::string text;  // what follows the run properties
  } cases[] = {
      {R"({"text":"a\nb"})", t0 + "a</w:t><w:br/>" + t0 + "b</w:t>"},
      {R"({"text":"a\n"})", t0 + "a</w:t><w:br/>" + t0 + "</w:t>"},
      {R"({"text":"\n\n"})", t0 + "</w:t><w:br/>" + t0 + "</w:t><w:br/>" + t0 + "</w:t>"},
      {R"({"text":""})", t0 + "</w:t>"},
      {R"({})", t0 + "</w:t>"},
      {R"({"text":"a\r\nb&c"})", t0 + "a&#xD;</w:t><w:br/>" + t0 + "b&amp;c</w:t>"},
      {R"({"text":"<\u0001>"})", t0 + "&lt;\uFFFD&gt;</w:t>"},
  };
  for (auto& c : cases) {
    std::string x = runXML(run(c.run), 12, pics);
    auto at = x.find("</w:rPr>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(x.substr(at + 8), c.text + "</w:r>") << c.run;
  }
}

// "AQID" is the three bytes 1, 2, 3.
TEST_F(Body, PictureRunIsTheInlineDrawingInOrder) {
  std::string x = runXML(run(R"({"img":"data:image/png;base64,AQID","text":"lost","b":true})"), 12, pics);
  EXPECT_EQ(x,
            "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
            "<wp:extent cx=\"1016000\" cy=\"1016000\"/><wp:docPr id=\"1\" name=\"Picture 1\"/>"
            "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
            "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
            "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
            "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"pic1.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
            "<pic:blipFill><a:blip r:embed=\"img1\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
            "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1016000\" cy=\"1016000\"/></a:xfrm>"
            "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
            "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>");
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].ext, "png");
  EXPECT_EQ(pics[0].data, std::string("\x01\x02\x03"));
}

TEST_F(Body, PictureSizesAndForms) {
  const struct {
    const char* run;
    const char* extent;  // nullptr: the run writes nothing
    const char* name;
    std::string data;
  } cases[] = {
      {R"({"img":"data:image/jpeg;base64,/9j/","w":0,"h":0})", "cx=\"1016000\" cy=\"1016000\"",
       "pic1.jpg", "\xFF\xD8\xFF"},
      {R"({"img":"data:image/png;base64,AQID","w":600,"h":701})", "cx=\"1016000\" cy=\"1016000\"",
       "pic1.png", "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQID","w":500,"h":700})", "cx=\"6350000\" cy=\"8890000\"",
       "pic1.png", "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQID","w":1,"h":-1})", "cx=\"12700\" cy=\"12700\"", "pic1.png",
       "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQID","w":30})", "cx=\"381000\" cy=\"381000\"", "pic1.png",
       "\x01\x02\x03"},
      {R"({"img":"data:image/png;base64,AQ==","h":1})", "cx=\"1016000\" cy=\"12700\"", "pic1.png", "\x01"},
      {R"({"img":"data:image/png;base64,AQI="})", "cx=\"1016000\" cy=\"1016000\"", "pic1.png", "\x01\x02"},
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
      {R"({"img":"data:image/png;base64,AQID","text":"x"})", "cx=\"1016000\" cy=\"1016000\"",
       "pic1.png", "\x01\x02\x03"},
  };
  for (auto& c : cases) {
    pics.clear();
    std::string x = runXML(run(c.run), 12, pics);
    if (!c.extent) {
      EXPECT_EQ(x, "") << c.run;
      EXPECT_TRUE(pics.empty()) << c.run;
      continue;
    }
    EXPECT_NE(x.find(std::string("<wp:extent ") + c.extent + "/>"), std::string::npos) << c.run;
    EXPECT_NE(x.find(std::string("<a:ext ") + c.extent + "/>"), std::string::npos) << c.run;
    EXPECT_NE(x.find(std::string("name=\"") + c.name + "\""), std::string::npos) << c.run;
    EXPECT_EQ(x.find("<w:t"), std::string::npos) << c.run;
    ASSERT_EQ(pics.size(), 1u) << c.run;
    EXPECT_EQ(pics[0].data, c.data) << c.run;
    EXPECT_EQ(pics[0].ext, std::string(c.name).substr(5)) << c.run;
  }
}

TEST_F(Body, ParagraphPropertiesInTheirOrder) {
  const struct {
    const char* style;
    const char* align;
    std::int64_t space;
    bool keep;
    const char* pPr;
  } cases[] = {
      {"", "", 6, false, "<w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/>"},
      {"Heading1", "center", 8, true,
       "<w:pStyle w:val=\"Heading1\"/><w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/>"
       "<w:jc w:val=\"center\"/>"},
      {"", "right", 0, true, "<w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/>"},
      {"", "both", 3, false, "<w:bidi/><w:spacing w:before=\"0\" w:after=\"60\"/>"},
      // The schema's range: no negative spacing, none past the largest unsigned 64-bit number.
      {"", "Center", -2, false, "<w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/>"},
      {"", "", INT64_MAX, false,
       "<w:bidi/><w:spacing w:before=\"0\" w:after=\"18446744073709551615\"/>"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(paraXMLKeep({}, c.style, c.align, 12, c.space, c.keep, pics),
              std::string("<w:p><w:pPr>") + c.pPr + "</w:pPr></w:p>")
        << c.style << c.align << c.space;
  }
  EXPECT_EQ(paraXML({}, "Heading2", "", 15, 6, pics),
            "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/>"
            "</w:pPr></w:p>");
  // Runs follow in order at the paragraph's default size.
  auto b = block(R"({"runs":[{"text":"א"},{"text":"ב","size":20}]})");
  std::string p = paraXML(b.runs, "", "", 15, 6, pics);
  EXPECT_EQ(p, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr>" +
                   runXML(b.runs[0], 15, pics) + runXML(b.runs[1], 15, pics) + "</w:p>");
  EXPECT_NE(p.find("<w:sz w:val=\"30\"/>"), std::string::npos);
  EXPECT_NE(p.find("<w:sz w:val=\"40\"/>"), std::string::npos);
}

TEST_F(Body, TableFrameAndTheSpacingParagraph) {
  std::string x = tableXML(block(R"({"t":"table","rows":[[{}]]})"), pics);
  const std::string line = "w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>";
  EXPECT_EQ(x,
            "<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/>"
            "<w:tblLayout w:type=\"fixed\"/><w:tblBorders>"
            "<w:top w:val=\"single\" " + line + "<w:left w:val=\"single\" " + line +
                "<w:bottom w:val=\"single\" " + line + "<w:right w:val=\"single\" " + line +
                "<w:insideH w:val=\"single\" " + line + "<w:insideV w:val=\"single\" " + line +
                "</w:tblBorders><w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/>"
                "<w:left w:w=\"100\" w:type=\"dxa\"/><w:bottom w:w=\"60\" w:type=\"dxa\"/>"
                "<w:right w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr>"
                "<w:tblGrid><w:gridCol w:w=\"10200\"/></w:tblGrid>"
                "<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"10200\" w:type=\"dxa\"/>"
                "</w:tcPr><w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr></w:p>"
                "</w:tc></w:tr></w:tbl>"
                "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"80\"/></w:pPr></w:p>");
  EXPECT_EQ(count(tableXML(block(R"({"t":"table","border":"dashed","rows":[[{}]]})"), pics),
                  "w:val=\"dashed\""), 6u);
  EXPECT_EQ(count(tableXML(block(R"({"t":"table","border":"DASHED","rows":[[{}]]})"), pics),
                  "w:val=\"single\""), 6u);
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
    std::string x = tableXML(block(std::string(R"({"t":"table","widths":)") + c.widths +
                                   R"(,"rows":[[)" + cells + "]]}"), pics);
    std::string grid, tcs;
    for (auto& w : c.want) {
      grid += "<w:gridCol w:w=\"" + w + "\"/>";
      tcs += "<w:tc><w:tcPr><w:tcW w:w=\"" + w + "\" w:type=\"dxa\"/></w:tcPr>";
    }
    EXPECT_NE(x.find("<w:tblGrid>" + grid + "</w:tblGrid>"), std::string::npos) << c.widths;
    EXPECT_EQ(count(x, "<w:gridCol "), c.want.size()) << c.widths;
    // Every cell of the row carries its column's width, in column order.
    std::string row = rowsOf(x).at(0);
    std::string seen;
    for (auto at = row.find("<w:tc>"); at != std::string::npos; at = row.find("<w:tc>", at + 1))
      seen += row.substr(at, row.find("</w:tcPr>", at) + 9 - at);
    EXPECT_EQ(seen, tcs) << c.widths;
  }
}

TEST_F(Body, RowsAreFilledToTheColumnCount) {
  std::string x = tableXML(block(R"({"t":"table","rows":[
      [{"shade":"FFEEDD","paras":[[{"text":"1"}]]},{"paras":[[{"text":"2"}]]}],
      [{"paras":[[{"text":"3"}]]},{"paras":[[{"text":"4"}],[{"text":"5"}]]},{"shade":"#FFEEDD","paras":[]}]]})"), pics);
  auto rows = rowsOf(x);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(count(x, "<w:gridCol w:w=\"3400\"/>"), 3u);
  for (auto& r : rows) EXPECT_EQ(count(r, "<w:tc>"), 3u);
  // The first row's third cell is the padding: no background, one empty paragraph.
  std::string pad = rows[0].substr(rows[0].rfind("<w:tc>"));
  EXPECT_EQ(pad, "<w:tc><w:tcPr><w:tcW w:w=\"3400\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:bidi/>"
                 "<w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr></w:p></w:tc>");
  EXPECT_EQ(count(x, "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"FFEEDD\"/>"), 1u);
  EXPECT_EQ(count(rows[0], "<w:shd "), 1u);
  // The cell texts in reading order, at 11 points, two paragraphs in the middle cell of row 2.
  std::string order;
  for (auto at = x.find(t0); at != std::string::npos; at = x.find(t0, at + 1)) order += x[at + t0.size()];
  EXPECT_EQ(order, "12345");
  EXPECT_EQ(count(x, "<w:sz w:val=\"22\"/>"), 5u);
  EXPECT_EQ(count(rows[1], "<w:p>"), 4u);
}

TEST_F(Body, KeepHeadHeightAndCentreByRow) {
  const char* three = R"([[{}],[{"paras":[[],[]]}],[{}]])";
  struct Case {
    std::string extra;
    std::vector<std::size_t> keeps, heads, heights, valigns, jcs;
  } cases[] = {
      {R"("keep":true)", {1, 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("keep":false,"head":true)", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("height":0)", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("height":-3)", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {R"("height":18)", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
      {R"("center":true)", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 2, 1}},
  };
  for (auto& c : cases) {
    std::string x = tableXML(block(R"({"t":"table",)" + c.extra + R"(,"rows":)" + three + "}"), pics);
    auto rows = rowsOf(x);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(count(rows[i], "<w:keepNext/>"), c.keeps[i]) << c.extra << " row " << i;
      EXPECT_EQ(count(rows[i], "<w:tblHeader/>"), c.heads[i]) << c.extra << " row " << i;
      EXPECT_EQ(count(rows[i], "<w:trHeight w:val=\"360\" w:hRule=\"atLeast\"/>"), c.heights[i]) << c.extra;
      EXPECT_EQ(count(rows[i], "<w:trHeight"), c.heights[i]) << c.extra;
      EXPECT_EQ(count(rows[i], "<w:vAlign w:val=\"center\"/>"), c.valigns[i]) << c.extra;
      EXPECT_EQ(count(rows[i], "<w:jc w:val=\"center\"/>"), c.jcs[i]) << c.extra;
      EXPECT_EQ(rows[i].find("<w:tr><w:trPr><w:cantSplit/>"), 0u) << c.extra;
    }
    // The spacing paragraph after the table never keeps and is never centred.
    EXPECT_EQ(x.substr(x.find("</w:tbl>")),
              "</w:tbl><w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"80\"/></w:pPr></w:p>");
  }
}

TEST_F(Body, PictureNumbersRunInReadingOrderThroughTables) {
  const std::string png = R"({"img":"data:image/png;base64,AQID"})";
  const std::string jpg = R"({"img":"data:image/jpeg;base64,/9j/"})";
  const std::string bad = R"({"img":"data:image/gif;base64,AQID"})";
  runXML(run(png), 12, pics);
  std::string x = tableXML(block(R"({"t":"table","rows":[[{"paras":[[)" + bad + "," + jpg + R"(]]},{"paras":[[)" +
                                 png + R"(]]}],[{"paras":[[)" + png + "]]}]]}"), pics);
  ASSERT_EQ(pics.size(), 4u);
  EXPECT_EQ(pics[1].ext, "jpg");
  auto rows = rowsOf(x);
  ASSERT_EQ(rows.size(), 2u);
  const struct {
    std::size_t row;
    int n;
    const char* ext;
  } pics[] = {{0, 2, "jpg"}, {0, 3, "png"}, {1, 4, "png"}};
  for (auto& p : pics) {
    std::string n = std::to_string(p.n);
    for (std::string want : {"<wp:docPr id=\"" + n + "\" name=\"Picture " + n + "\"/>",
                             "<pic:cNvPr id=\"" + n + "\" name=\"pic" + n + "." + p.ext + "\"/>",
                             "<a:blip r:embed=\"img" + n + "\"/>"})
      EXPECT_EQ(count(rows[p.row], want), 1u) << want;
  }
  EXPECT_LT(x.find("img2"), x.find("img3"));
  EXPECT_EQ(x.find("id=\"5\""), std::string::npos);
}

}  // namespace
