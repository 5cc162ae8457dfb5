// Decoding of the Word request: every key, empty values, wrong types, and the size bound.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "docx_model.h"

namespace {

// Puts the body in a POST request and runs it through readDocx, so these tests cover the request
// entry point and not just the JSON reader. An empty optional is the refusal signal. The body is
// moved into the request, so a multi-megabyte string is not copied a second time.
std::optional<DocxRequest> decode(std::string body) {
  Request req;
  req.method = "POST";
  req.body = std::move(body);
  return readDocx(req);
}

// Unknown keys sit at three levels here ("other" beside the name, "x" in the document, "zz" in a
// run) and must be ignored, not refused.
TEST(DocRequest, DecodesEveryKey) {
  auto r = decode(R"({"name":"הצעה","other":1,"doc":{"title":"T","credit":"C","x":[1],"blocks":[
    {"t":"p","align":"center","space":3,"keep":true,"runs":[
      {"text":"a","b":true,"color":"00ff00","size":14,"zz":null},
      {"img":"data:image/png;base64,AQID","w":40,"h":30}]},
    {"t":"table","head":true,"widths":[30,70.0],"height":12,"border":"dashed","center":true,"keep":true,
     "rows":[[{"shade":"EEEEEE","paras":[[{"text":"x"}],[]]},{}],[]]}]}})");
  // ASSERT stops the test at a refusal; the lines below dereference r and would otherwise read an
  // empty optional.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "הצעה");
  const Doc& d = r->doc;
  EXPECT_EQ(d.title, "T");
  EXPECT_EQ(d.credit, "C");
  ASSERT_EQ(d.blocks.size(), 2u);
  const DocBlock& p = d.blocks[0];
  EXPECT_EQ(p.t, "p");
  EXPECT_EQ(p.align, "center");
  EXPECT_EQ(p.space, 3);
  EXPECT_TRUE(p.keep);
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(p.runs[0].text, "a");
  EXPECT_TRUE(p.runs[0].b);
  EXPECT_EQ(p.runs[0].color, "00ff00");
  EXPECT_EQ(p.runs[0].size, 14);
  EXPECT_EQ(p.runs[1].img, "data:image/png;base64,AQID");
  EXPECT_EQ(p.runs[1].w, 40);
  EXPECT_EQ(p.runs[1].h, 30);
  const DocBlock& t = d.blocks[1];
  EXPECT_TRUE(t.head);
  EXPECT_TRUE(t.center);
  EXPECT_TRUE(t.keep);
  // The input is [30,70.0]: the second width parses as a double and is still accepted, because its
  // value is whole.
  EXPECT_EQ(t.widths, (std::vector<std::int64_t>{30, 70}));
  EXPECT_EQ(t.height, 12);
  EXPECT_EQ(t.border, "dashed");
  ASSERT_EQ(t.rows.size(), 2u);
  ASSERT_EQ(t.rows[0].size(), 2u);
  // An empty row stays empty after decoding. Padding to the widest row shows up only in the cost
  // tested further down.
  EXPECT_TRUE(t.rows[1].empty());
  EXPECT_EQ(t.rows[0][0].shade, "EEEEEE");
  ASSERT_EQ(t.rows[0][0].paras.size(), 2u);
  // at(0) throws on an empty paragraph, which gtest reports as a failure, where [0] would be
  // undefined behaviour.
  EXPECT_EQ(t.rows[0][0].paras[0].at(0).text, "x");
  EXPECT_TRUE(t.rows[0][0].paras[1].empty());
  EXPECT_TRUE(t.rows[0][1].paras.empty());
}

// An absent key and an explicit null must give the same result, from the whole body down to single
// values in a run.
TEST(DocRequest, MissingAndNullTakeEmptyValues) {
  for (const char* body :
       {"null", "{}", R"({"name":null,"doc":null})", R"({"doc":{}})",
        R"({"doc":{"title":null,"credit":null,"blocks":null}})"}) {
    auto r = decode(body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->name, "") << body;
    EXPECT_EQ(r->doc.title, "") << body;
    EXPECT_TRUE(r->doc.blocks.empty()) << body;
  }
  // A null inside an array keeps its place and becomes an empty element, so later indexes do not
  // shift: widths [null,5] gives {0,5}, and the real block is at index 1 behind the null one.
  auto r = decode(R"({"doc":{"blocks":[null,{"t":null,"runs":[null,{"text":null,"w":null,"b":null}],
      "rows":[null,[null,{"paras":[null,[null]],"shade":null}]],"widths":[null,5]}]}})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->doc.blocks.size(), 2u);
  EXPECT_EQ(r->doc.blocks[0].t, "");
  const DocBlock& b = r->doc.blocks[1];
  ASSERT_EQ(b.runs.size(), 2u);
  EXPECT_EQ(b.runs[1].text, "");
  EXPECT_EQ(b.runs[1].w, 0);
  EXPECT_FALSE(b.runs[1].b);
  EXPECT_EQ(b.widths, (std::vector<std::int64_t>{0, 5}));
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_TRUE(b.rows[0].empty());
  ASSERT_EQ(b.rows[1].size(), 2u);
  ASSERT_EQ(b.rows[1][1].paras.size(), 2u);
  EXPECT_TRUE(b.rows[1][1].paras[0].empty());
  // The two nulls differ by depth: a null paragraph has no runs, while [null] is a paragraph with
  // one empty run.
  EXPECT_EQ(b.rows[1][1].paras[1].size(), 1u);
}

// One bad value refuses the whole request; no partial document comes back with the bad key
// dropped. Integers fail in two ways: by a fraction (1.5), or by leaving the signed 64-bit range,
// as 9223372036854775808 does by one and 1e300 by far.
TEST(DocRequest, WrongTypesAndFractionsFailTheWholeRequest) {
  const char* bodies[] = {
      "",
      "{",
      "[]",
      "3",
      "\"doc\"",
      R"({"name":5})",
      R"({"doc":[]})",
      R"({"doc":"x"})",
      R"({"doc":{"title":1}})",
      R"({"doc":{"credit":false}})",
      R"({"doc":{"blocks":{}}})",
      R"({"doc":{"blocks":[1]}})",
      R"({"doc":{"blocks":["p"]}})",
      R"({"doc":{"blocks":[{"t":1}]}})",
      R"({"doc":{"blocks":[{"align":true}]}})",
      R"({"doc":{"blocks":[{"space":1.5}]}})",
      R"({"doc":{"blocks":[{"space":"6"}]}})",
      R"({"doc":{"blocks":[{"height":12.25}]}})",
      R"({"doc":{"blocks":[{"keep":1}]}})",
      R"({"doc":{"blocks":[{"head":"true"}]}})",
      R"({"doc":{"blocks":[{"center":0}]}})",
      R"({"doc":{"blocks":[{"border":[]}]}})",
      R"({"doc":{"blocks":[{"widths":[50,0.5]}]}})",
      R"({"doc":{"blocks":[{"widths":["50"]}]}})",
      R"({"doc":{"blocks":[{"widths":50}]}})",
      R"({"doc":{"blocks":[{"widths":[18446744073709551615]}]}})",
      R"({"doc":{"blocks":[{"widths":[1e300]}]}})",
      R"({"doc":{"blocks":[{"runs":{}}]}})",
      R"({"doc":{"blocks":[{"runs":[[]]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"text":1}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"img":{}}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"w":80.5}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"h":"80"}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"b":"yes"}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"color":123456}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"size":12.5}]}]}})",
      R"({"doc":{"blocks":[{"runs":[{"size":9223372036854775808}]}]}})",
      R"({"doc":{"blocks":[{"rows":{}}]}})",
      R"({"doc":{"blocks":[{"rows":[{}]}]}})",
      R"({"doc":{"blocks":[{"rows":[[1]]}]}})",
      R"({"doc":{"blocks":[{"rows":[[{"shade":0}]]}]}})",
      R"({"doc":{"blocks":[{"rows":[[{"paras":{}}]]}]}})",
      R"({"doc":{"blocks":[{"rows":[[{"paras":[{}]}]]}]}})",
      R"({"doc":{"blocks":[{"rows":[[{"paras":[[{"size":"9"}]]}]]}]}})",
      // A bad value in a block of a kind that is skipped still fails.
      R"({"doc":{"blocks":[{"t":"h9","runs":[{"b":1}]}]}})",
  };
  // EXPECT lets the loop go on after a failure, and the streamed body tells which entry was
  // accepted.
  for (const char* body : bodies) EXPECT_FALSE(decode(body)) << body;
  // Whole numbers written with a fraction part of zero or an exponent pass.
  auto r = decode(R"({"doc":{"blocks":[{"space":3.0,"height":1e1,"runs":[{"size":-2.0}]}]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->doc.blocks[0].space, 3);
  EXPECT_EQ(r->doc.blocks[0].height, 10);
  // Decoding checks the type and not the sign, so a negative size gets through here.
  EXPECT_EQ(r->doc.blocks[0].runs[0].size, -2);
  // Text after the first value is not read, as for every request body.
  EXPECT_TRUE(decode(R"({"name":"a"} trailing)"));
}

// The bound is on what the document would cost to build, not on the length of its JSON, so the
// cases pair small bodies that expand with larger ones that do not.
TEST(DocRequest, RequestsPastTheBoundAreRefused) {
  // One wide row pads every other row to its width: a million cells.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += i ? ",{}" : "{}";
  wide += "]";
  std::string rows = wide;
  // With the wide row this makes 1000 rows, so padding gives 1000 x 1000 cells from about 6 KB of
  // JSON.
  for (int i = 0; i < 999; ++i) rows += ",[]";
  auto big = "{\"doc\":{\"blocks\":[{\"t\":\"table\",\"rows\":[" + rows + "]}]}}";
  EXPECT_FALSE(decode(big));
  // The same rows in a block that is not a table are not padded.
  auto skipped = "{\"doc\":{\"blocks\":[{\"t\":\"x\",\"rows\":[" + rows + "]}]}}";
  EXPECT_TRUE(decode(skipped));
  // Line feeds expand the most: 8 Mi of them (16 MiB of JSON) is past the bound.
  std::string lines(16 << 20, 'n');
  // Backslashes on the even positions turn the run of n's into \n escapes, two characters for each
  // decoded line feed.
  for (std::size_t i = 0; i < lines.size(); i += 2) lines[i] = '\\';
  EXPECT_FALSE(decode("{\"doc\":{\"credit\":\"" + lines + "\"}}"));
  // The cut is at an even length, so no escape is split; the 512 Ki line feeds that remain are
  // accepted.
  EXPECT_TRUE(decode("{\"doc\":{\"credit\":\"" + lines.substr(0, 1 << 20) + "\"}}"));
  // Thousands of ordinary blocks are well inside it.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += std::string(i ? "," : "") + R"({"t":"p","runs":[{"text":"שורה"}]})";
  auto r = decode("{\"doc\":{\"blocks\":[" + many + "]}}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->doc.blocks.size(), 5000u);
  EXPECT_LT(docCost(r->doc), docLimit);
  // The lower limit keeps the estimate honest: 5000 short paragraphs must count for more than 256
  // each, not just for their few letters.
  EXPECT_GT(docCost(r->doc), 5000u * 256);
}

}  // namespace
