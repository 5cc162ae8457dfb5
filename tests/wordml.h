// Reads WordprocessingML back the way a word processor takes it in: paragraphs and tables in
// order, each run's lines with their direction, and the properties a reader lays the page out
// by. Alongside, the faults a strict reader refuses or drops: property elements outside the
// schema's order, elements the schema has no place for, a table cell without a paragraph.
#pragma once
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace wml {

using Tree = boost::property_tree::ptree;

// An attribute as written, "" when it is missing.
inline std::string attr(const Tree& t, const std::string& name) {
  auto a = t.get_child_optional("<xmlattr>." + name);
  return a ? a->data() : "";
}

// The child at `path`, or an empty tree when there is none.
inline const Tree& child(const Tree& t, const std::string& path) {
  static const Tree none;
  auto c = t.get_child_optional(path);
  return c ? *c : none;
}

inline bool isMarkup(const std::string& key) { return key == "<xmlattr>" || key == "<xmlcomment>"; }

// The children of each property list in the schema's sequence (ECMA-376 Part 1); names of one
// line take one place, a choice of equals.
inline const std::map<std::string, std::vector<std::vector<std::string>>>& sequences() {
  static const std::map<std::string, std::vector<std::vector<std::string>>> s = {
      {"w:pPr",
       {{"w:pStyle"}, {"w:keepNext"}, {"w:keepLines"}, {"w:pageBreakBefore"}, {"w:framePr"},
        {"w:widowControl"}, {"w:numPr"}, {"w:suppressLineNumbers"}, {"w:pBdr"}, {"w:shd"}, {"w:tabs"},
        {"w:suppressAutoHyphens"}, {"w:kinsoku"}, {"w:wordWrap"}, {"w:overflowPunct"}, {"w:topLinePunct"},
        {"w:autoSpaceDE"}, {"w:autoSpaceDN"}, {"w:bidi"}, {"w:adjustRightInd"}, {"w:snapToGrid"},
        {"w:spacing"}, {"w:ind"}, {"w:contextualSpacing"}, {"w:mirrorIndents"}, {"w:suppressOverlap"},
        {"w:jc"}, {"w:textDirection"}, {"w:textAlignment"}, {"w:textboxTightWrap"}, {"w:outlineLvl"},
        {"w:divId"}, {"w:cnfStyle"}, {"w:rPr"}, {"w:sectPr"}, {"w:pPrChange"}}},
      {"w:rPr",
       {{"w:rStyle"}, {"w:rFonts"}, {"w:b"}, {"w:bCs"}, {"w:i"}, {"w:iCs"}, {"w:caps"}, {"w:smallCaps"},
        {"w:strike"}, {"w:dstrike"}, {"w:outline"}, {"w:shadow"}, {"w:emboss"}, {"w:imprint"},
        {"w:noProof"}, {"w:snapToGrid"}, {"w:vanish"}, {"w:webHidden"}, {"w:color"}, {"w:spacing"},
        {"w:w"}, {"w:kern"}, {"w:position"}, {"w:sz"}, {"w:szCs"}, {"w:highlight"}, {"w:u"},
        {"w:effect"}, {"w:bdr"}, {"w:shd"}, {"w:fitText"}, {"w:vertAlign"}, {"w:rtl"}, {"w:cs"},
        {"w:em"}, {"w:lang"}, {"w:eastAsianLayout"}, {"w:specVanish"}, {"w:oMath"}}},
      {"w:tblPr",
       {{"w:tblStyle"}, {"w:tblpPr"}, {"w:tblOverlap"}, {"w:bidiVisual"}, {"w:tblStyleRowBandSize"},
        {"w:tblStyleColBandSize"}, {"w:tblW"}, {"w:jc"}, {"w:tblCellSpacing"}, {"w:tblInd"},
        {"w:tblBorders"}, {"w:shd"}, {"w:tblLayout"}, {"w:tblCellMar"}, {"w:tblLook"},
        {"w:tblCaption"}, {"w:tblDescription"}}},
      {"w:tcPr",
       {{"w:cnfStyle"}, {"w:tcW"}, {"w:gridSpan"}, {"w:hMerge"}, {"w:vMerge"}, {"w:tcBorders"},
        {"w:shd"}, {"w:noWrap"}, {"w:tcMar"}, {"w:textDirection"}, {"w:tcFitText"}, {"w:vAlign"},
        {"w:hideMark"}}},
      {"w:tblBorders",
       {{"w:top"}, {"w:left", "w:start"}, {"w:bottom"}, {"w:right", "w:end"}, {"w:insideH"}, {"w:insideV"}}},
      {"w:tblCellMar", {{"w:top"}, {"w:left", "w:start"}, {"w:bottom"}, {"w:right", "w:end"}}},
      {"w:sectPr",
       {{"w:headerReference", "w:footerReference"}, {"w:footnotePr"}, {"w:endnotePr"}, {"w:type"},
        {"w:pgSz"}, {"w:pgMar"}, {"w:paperSrc"}, {"w:pgBorders"}, {"w:lnNumType"}, {"w:pgNumType"},
        {"w:cols"}, {"w:formProt"}, {"w:vAlign"}, {"w:noEndnote"}, {"w:titlePg"}, {"w:textDirection"},
        {"w:bidi"}, {"w:rtlGutter"}, {"w:docGrid"}, {"w:printerSettings"}}},
      {"w:style",
       {{"w:name"}, {"w:aliases"}, {"w:basedOn"}, {"w:next"}, {"w:link"}, {"w:autoRedefine"}, {"w:hidden"},
        {"w:uiPriority"}, {"w:semiHidden"}, {"w:unhideWhenUsed"}, {"w:qFormat"}, {"w:locked"},
        {"w:personal"}, {"w:personalCompose"}, {"w:personalReply"}, {"w:rsid"}, {"w:pPr"}, {"w:rPr"},
        {"w:tblPr"}, {"w:trPr"}, {"w:tcPr"}, {"w:tblStylePr"}}},
      {"w:docDefaults", {{"w:rPrDefault"}, {"w:pPrDefault"}}},
      {"wp:inline", {{"wp:extent"}, {"wp:effectExtent"}, {"wp:docPr"}, {"wp:cNvGraphicFramePr"}, {"a:graphic"}}},
      {"pic:pic", {{"pic:nvPicPr"}, {"pic:blipFill"}, {"pic:spPr"}}},
  };
  return s;
}

// Names that may repeat in their place of the sequence.
inline bool repeats(const std::string& name) {
  return name == "w:headerReference" || name == "w:footerReference";
}

// The namespaces of the prefixes the writer uses.
inline const std::map<std::string, std::string>& namespaces() {
  static const std::map<std::string, std::string> n = {
      {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
      {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
      {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
      {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
      {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
  };
  return n;
}

// Every place in `t` (named `name`, reached by `path`, with the prefixes `declared` above it)
// where a strict reader would refuse the markup.
inline void checkOrder(const Tree& t, const std::string& name, const std::string& path,
                       std::vector<std::string>& faults, std::map<std::string, std::string> declared = {}) {
  for (auto& [k, v] : child(t, "<xmlattr>"))
    if (k.starts_with("xmlns:")) declared[k.substr(6)] = v.data();
  auto prefixOf = [](const std::string& n) { return n.find(':') == std::string::npos ? "" : n.substr(0, n.find(':')); };
  for (const std::string& n : [&] {
         std::vector<std::string> names{name};
         for (auto& [k, v] : child(t, "<xmlattr>"))
           if (!k.starts_with("xmlns") && !k.starts_with("xml:")) names.push_back(k);
         return names;
       }()) {
    std::string prefix = prefixOf(n);
    if (prefix.empty()) continue;
    auto d = declared.find(prefix);
    auto known = namespaces().find(prefix);
    if (d == declared.end()) faults.push_back(path + ": prefix " + prefix + " of " + n + " is not declared");
    else if (known != namespaces().end() && d->second != known->second)
      faults.push_back(path + ": prefix " + prefix + " is " + d->second);
  }
  auto seq = sequences().find(name);
  if (seq != sequences().end()) {
    int last = -1;
    std::string lastName;
    for (auto& [k, v] : t) {
      if (isMarkup(k)) continue;
      int place = -1;
      for (std::size_t i = 0; i < seq->second.size() && place < 0; ++i)
        for (auto& n : seq->second[i])
          if (n == k) place = static_cast<int>(i);
      if (place < 0) faults.push_back(path + ": " + k + " has no place in " + name);
      else if (place < last || (place == last && !(k == lastName && repeats(k))))
        faults.push_back(path + ": " + k + " after " + lastName);
      else last = place, lastName = k;
    }
  }
  // Properties come first in a paragraph, run, table, row and cell; a cell ends with a paragraph.
  static const std::map<std::string, std::string> first = {
      {"w:p", "w:pPr"}, {"w:r", "w:rPr"}, {"w:tbl", "w:tblPr"}, {"w:tr", "w:trPr"}, {"w:tc", "w:tcPr"}};
  if (auto f = first.find(name); f != first.end()) {
    bool other = false;
    for (auto& [k, v] : t) {
      if (isMarkup(k)) continue;
      if (k == f->second && other) faults.push_back(path + ": " + k + " is not first");
      other = true;
    }
  }
  if (name == "w:tc") {
    std::string lastChild;
    for (auto& [k, v] : t)
      if (!isMarkup(k)) lastChild = k;
    if (lastChild != "w:p") faults.push_back(path + ": a cell that does not end with a paragraph");
  }
  std::size_t i = 0;
  for (auto& [k, v] : t)
    if (!isMarkup(k)) checkOrder(v, k, path + "/" + k + "[" + std::to_string(i++) + "]", faults, declared);
}

// One stretch of text as a reader shows it.
struct Run {
  std::string text;  // the lines, a line break as '\n', a page break as '\f'
  bool b = false, bCs = false, rtl = false;
  std::string font;  // the Latin, other and complex-script fonts when all three agree, else "mixed"
  std::string color, sz, szCs;  // as written; sizes in half-points
  // A picture: the relationship of its bytes, its extent in EMU, its drawing id and names.
  bool picture = false;
  std::string embed, cx, cy, cxOuter, cyOuter, docPrId, docPrName, fileId, fileName;

  // Bold for every script of the run: Hebrew takes bCs, Latin b.
  bool bold() const { return b && bCs; }
  // The run's size in points; -1 when Latin and Hebrew letters of it would differ.
  double points() const { return sz == szCs && !sz.empty() ? std::stod(sz) / 2 : -1; }
};

struct Para {
  std::string style, align, before, after;
  bool bidi = false, keepNext = false;
  std::vector<Run> runs;

  std::string text() const {
    std::string s;
    for (auto& r : runs) s += r.text;
    return s;
  }
  // The lines and pieces of lines of one direction, in reading order: {text, right to left}.
  std::vector<std::pair<std::string, bool>> pieces() const {
    using Piece = std::pair<std::string, bool>;
    std::vector<std::vector<Piece>> lines(1);
    for (auto& r : runs) {
      if (r.picture) continue;
      lines.back().push_back({"", r.rtl});
      for (char c : r.text) {
        if (c == '\n' || c == '\f') lines.push_back({{"", r.rtl}});
        else lines.back().back().first += c;
      }
    }
    std::vector<Piece> out;
    for (auto& line : lines) {
      std::vector<Piece> kept;
      for (auto& piece : line)
        if (!piece.first.empty()) {
          if (!kept.empty() && kept.back().second == piece.second) kept.back().first += piece.first;
          else kept.push_back(piece);
        }
      if (kept.empty() && !line.empty()) kept.push_back(line.front());
      out.insert(out.end(), kept.begin(), kept.end());
    }
    return out;
  }
};

struct Cell {
  std::string width, widthType, shade, valign;
  std::vector<Para> paras;
};

struct Row {
  bool cantSplit = false, header = false;
  std::string height, hRule;
  std::vector<Cell> cells;
};

struct Border {
  std::string val, sz, space, color;
  bool operator==(const Border&) const = default;
};

struct Table {
  bool bidiVisual = false;
  std::string width, widthType, layout;
  std::map<std::string, Border> borders;      // by side
  std::map<std::string, std::string> margins;  // cell margins by side, in twentieths of a point
  std::vector<std::string> grid;
  std::vector<Row> rows;
};

struct Block {
  bool table = false;
  Para p;
  Table t;
};

inline Run readRun(const Tree& r) {
  Run run;
  if (auto pr = r.get_child_optional("w:rPr")) {
    for (auto& [k, v] : *pr) {
      if (k == "w:rFonts") {
        std::string a = attr(v, "w:ascii"), h = attr(v, "w:hAnsi"), c = attr(v, "w:cs");
        run.font = a == h && h == c ? a : "mixed";
      } else if (k == "w:b") run.b = attr(v, "w:val") != "0" && attr(v, "w:val") != "false";
      else if (k == "w:bCs") run.bCs = attr(v, "w:val") != "0" && attr(v, "w:val") != "false";
      else if (k == "w:rtl") run.rtl = attr(v, "w:val") != "0" && attr(v, "w:val") != "false";
      else if (k == "w:color") run.color = attr(v, "w:val");
      else if (k == "w:sz") run.sz = attr(v, "w:val");
      else if (k == "w:szCs") run.szCs = attr(v, "w:val");
    }
  }
  for (auto& [k, v] : r) {
    if (k == "w:t") run.text += v.data();
    else if (k == "w:br") run.text += attr(v, "w:type") == "page" ? '\f' : '\n';
    else if (k == "w:tab") run.text += '\t';
    else if (k == "w:drawing") {
      run.picture = true;
      auto in = v.get_child_optional("wp:inline");
      if (!in) continue;
      run.cxOuter = attr(child(*in, "wp:extent"), "cx");
      run.cyOuter = attr(child(*in, "wp:extent"), "cy");
      run.docPrId = attr(child(*in, "wp:docPr"), "id");
      run.docPrName = attr(child(*in, "wp:docPr"), "name");
      auto pic = in->get_child_optional("a:graphic.a:graphicData.pic:pic");
      if (!pic) continue;
      run.fileId = attr(child(*pic, "pic:nvPicPr.pic:cNvPr"), "id");
      run.fileName = attr(child(*pic, "pic:nvPicPr.pic:cNvPr"), "name");
      run.embed = attr(child(*pic, "pic:blipFill.a:blip"), "r:embed");
      auto ext = child(*pic, "pic:spPr.a:xfrm.a:ext");
      run.cx = attr(ext, "cx");
      run.cy = attr(ext, "cy");
    }
  }
  return run;
}

inline Para readPara(const Tree& p) {
  Para para;
  if (auto pr = p.get_child_optional("w:pPr")) {
    for (auto& [k, v] : *pr) {
      if (k == "w:pStyle") para.style = attr(v, "w:val");
      else if (k == "w:keepNext") para.keepNext = true;
      else if (k == "w:bidi") para.bidi = true;
      else if (k == "w:jc") para.align = attr(v, "w:val");
      else if (k == "w:spacing") para.before = attr(v, "w:before"), para.after = attr(v, "w:after");
    }
  }
  for (auto& [k, v] : p)
    if (k == "w:r") para.runs.push_back(readRun(v));
  return para;
}

inline Table readTable(const Tree& t) {
  Table table;
  if (auto pr = t.get_child_optional("w:tblPr")) {
    for (auto& [k, v] : *pr) {
      if (k == "w:bidiVisual") table.bidiVisual = true;
      else if (k == "w:tblW") table.width = attr(v, "w:w"), table.widthType = attr(v, "w:type");
      else if (k == "w:tblLayout") table.layout = attr(v, "w:type");
      else if (k == "w:tblBorders") {
        for (auto& [side, b] : v)
          if (!isMarkup(side))
            table.borders[side.substr(2)] = {attr(b, "w:val"), attr(b, "w:sz"), attr(b, "w:space"), attr(b, "w:color")};
      } else if (k == "w:tblCellMar") {
        for (auto& [side, m] : v)
          if (!isMarkup(side)) table.margins[side.substr(2)] = attr(m, "w:w") + " " + attr(m, "w:type");
      }
    }
  }
  for (auto& [k, v] : child(t, "w:tblGrid"))
    if (k == "w:gridCol") table.grid.push_back(attr(v, "w:w"));
  for (auto& [k, tr] : t) {
    if (k != "w:tr") continue;
    Row row;
    for (auto& [rk, rv] : child(tr, "w:trPr")) {
      if (rk == "w:cantSplit") row.cantSplit = true;
      else if (rk == "w:tblHeader") row.header = true;
      else if (rk == "w:trHeight") row.height = attr(rv, "w:val"), row.hRule = attr(rv, "w:hRule");
    }
    for (auto& [ck, tc] : tr) {
      if (ck != "w:tc") continue;
      Cell cell;
      for (auto& [pk, pv] : child(tc, "w:tcPr")) {
        if (pk == "w:tcW") cell.width = attr(pv, "w:w"), cell.widthType = attr(pv, "w:type");
        else if (pk == "w:shd") cell.shade = attr(pv, "w:fill");
        else if (pk == "w:vAlign") cell.valign = attr(pv, "w:val");
      }
      for (auto& [pk, pv] : tc)
        if (pk == "w:p") cell.paras.push_back(readPara(pv));
      row.cells.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// The paragraphs and tables among the children of `parent`, in order.
inline std::vector<Block> readBlocks(const Tree& parent) {
  std::vector<Block> out;
  for (auto& [k, v] : parent) {
    if (k == "w:p") out.push_back({false, readPara(v), {}});
    else if (k == "w:tbl") out.push_back({true, {}, readTable(v)});
  }
  return out;
}

// A whole XML part; a parse error is thrown as boost::property_tree::xml_parser_error.
inline Tree parse(const std::string& xml) {
  std::istringstream in(xml);
  Tree t;
  boost::property_tree::read_xml(in, t);
  return t;
}

// Markup as it sits in a body (paragraphs, tables, or the runs of one paragraph when `inPara`),
// read with the faults a strict reader finds in it.
struct Read {
  std::vector<Block> blocks;
  std::vector<std::string> faults;
};

inline Read readFragment(const std::string& markup, bool inPara = false) {
  // The main document declares these three on its root.
  Tree t = parse("<w:body>" + std::string(inPara ? "<w:p>" : "") + markup + (inPara ? "</w:p>" : "") + "</w:body>");
  Read r;
  const Tree& body = t.get_child("w:body");
  r.blocks = readBlocks(body);
  std::map<std::string, std::string> declared;
  for (const char* p : {"w", "r", "wp"}) declared[p] = namespaces().at(p);
  checkOrder(body, "w:body", "body", r.faults, declared);
  return r;
}

}  // namespace wml
