// Writers of the Word body markup. Paragraphs are right to left, each line of text in the direction of
// its first strong character, all in Arial; sizes are written in half-points, spacing and widths in
// twentieths of a point, picture extents in EMU.
#include "docx_body.h"

#include <algorithm>

#include "base64.h"
#include "utf8.h"

namespace {
constexpr std::int64_t emuPerPoint = 12700;
constexpr std::int64_t tableWidth = 10200;  // twentieths of a point

// v × k (k > 0) in decimal, for the sizes, spacing and widths, which the schema holds to
// unsigned 64-bit numbers: below 0 it is 0, past the largest it is the largest (the request's
// numbers are unbounded).
std::string measure(std::int64_t v, std::int64_t k) {
  if (v <= 0) return "0";
  auto a = static_cast<std::uint64_t>(v), b = static_cast<std::uint64_t>(k);
  return std::to_string(a > UINT64_MAX / b ? UINT64_MAX : a * b);
}

bool isHex6(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

void textTo(std::string& out, std::string_view s) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&#34;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      case '\t': out += "&#x9;"; ++i; continue;
      case '\n': out += "&#xA;"; ++i; continue;
      case '\r': out += "&#xD;"; ++i; continue;
      default: break;
    }
    char32_t cp = 0;
    std::size_t n = utf8At(s.substr(i), cp);
    bool allowed = n != 0 && ((cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                              cp >= 0x10000);
    if (allowed) out.append(s.substr(i, n));
    else out += replacement;
    i += n == 0 ? 1 : n;
  }
}

void runTo(std::string& out, const DocRun& r, std::int64_t size, DocPics& pics);

void paraTo(std::string& out, const std::vector<DocRun>& runs, std::string_view style,
            std::string_view align, std::int64_t size, std::int64_t space, bool keep, DocPics& pics) {
  out += "<w:p><w:pPr>";
  if (!style.empty()) {
    out += "<w:pStyle w:val=\"";
    textTo(out, style);
    out += "\"/>";
  }
  if (keep) out += "<w:keepNext/>";
  out += "<w:bidi/><w:spacing w:before=\"0\" w:after=\"";
  out += measure(space, 20);
  out += "\"/>";
  if (align == "center") out += "<w:jc w:val=\"center\"/>";
  out += "</w:pPr>";
  for (auto& r : runs) runTo(out, r, size, pics);
  out += "</w:p>";
}

void picTo(std::string& out, const DocRun& r, DocPics& pics) {
  std::string_view url = r.img;
  constexpr std::string_view head = "data:image/", tail = ";base64,";
  if (url.find('\n') != std::string_view::npos || !url.starts_with(head)) return;
  url.remove_prefix(head.size());
  std::string ext;
  if (url.starts_with("png")) ext = "png", url.remove_prefix(3);
  else if (url.starts_with("jpeg")) ext = "jpg", url.remove_prefix(4);
  else return;
  if (!url.starts_with(tail) || url.size() == tail.size()) return;
  url.remove_prefix(tail.size());
  std::string data;
  if (!base64Decode(url, data) || data.empty()) return;
  pics.push_back(DocPic{ext, std::move(data)});
  std::string n = std::to_string(pics.size());
  std::int64_t w = r.w >= 1 && r.w <= 500 ? r.w : 80;
  std::int64_t h = r.h >= 1 && r.h <= 700 ? r.h : w;
  std::string cx = std::to_string(w * emuPerPoint), cy = std::to_string(h * emuPerPoint);
  std::string extent = "cx=\"" + cx + "\" cy=\"" + cy + "\"";
  out += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">";
  out += "<wp:extent " + extent + "/>";
  out += "<wp:docPr id=\"" + n + "\" name=\"Picture " + n + "\"/>";
  out += "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
         "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">";
  out += "<pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"pic" + n + "." + ext +
         "\"/><pic:cNvPicPr/></pic:nvPicPr>";
  out += "<pic:blipFill><a:blip r:embed=\"img" + n +
         "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>";
  out += "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " + extent +
         "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>";
  out += "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// The direction a line takes from its first strong character: 1 left to right (a Latin, Greek or
// Cyrillic letter, or another left-to-right script), -1 right to left (Hebrew or Arabic), 0 for a
// line with none (digits, signs, nothing), which takes the direction of the line before it.
int direction(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    std::size_t n = utf8At(s.substr(i), c);
    if (n == 0) {
      ++i;
      continue;
    }
    i += n;
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
      return -1;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
        (c >= 0xC0 && c <= 0x2B8 && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x58F && c != 0x37E && c != 0x387) ||
        (c >= 0x900 && c <= 0x1FFF) || (c >= 0x2C00 && c <= 0x2DFF) || (c >= 0x3040 && c <= 0xD7FF) ||
        (c >= 0x10000 && c < 0x10800))
      return 1;
  }
  return 0;
}

// A run's text, each line left to right or right to left by its own first strong character:
// "Acme Ltd." keeps its full stop after "Ltd" in a right-to-left paragraph. Lines of one direction
// share one run; a change of direction starts a new run with the same properties.
void runTo(std::string& out, const DocRun& r, std::int64_t size, DocPics& pics) {
  if (!r.img.empty()) return picTo(out, r, pics);
  std::string props = "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
  if (r.b) props += "<w:b/><w:bCs/>";
  if (isHex6(r.color)) props += "<w:color w:val=\"" + r.color + "\"/>";
  std::string half = measure(r.size >= 1 && r.size <= 96 ? r.size : size, 2);
  props += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half + "\"/>";
  std::string_view rest = r.text;
  int open = 0;  // the direction of the run being written, 0 before the first
  for (bool first = true;; first = false) {
    std::size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    int dir = direction(piece);
    if (dir == 0) dir = open != 0 ? open : -1;
    if (dir != open) {
      if (open != 0) out += "</w:r>";
      out += "<w:r><w:rPr>" + props + (dir < 0 ? "<w:rtl/>" : "") + "</w:rPr>";
      open = dir;
    }
    if (!first) out += "<w:br/>";
    out += "<w:t xml:space=\"preserve\">";
    textTo(out, piece);
    out += "</w:t>";
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  out += "</w:r>";
}

void tableTo(std::string& out, const DocBlock& b, DocPics& pics) {
  std::size_t cols = 0;
  for (auto& row : b.rows) cols = std::max(cols, row.size());
  if (cols == 0) return;
  std::vector<std::string> widths(cols);
  for (std::size_t i = 0; i < cols; ++i) {
    widths[i] = i < b.widths.size() && b.widths[i] > 0
                    ? measure(b.widths[i], tableWidth / 100)
                    : std::to_string(tableWidth / static_cast<std::int64_t>(cols));
  }
  std::string style = b.border == "dashed" ? "dashed" : "single";
  // Children of the property lists in the schema's order: strict readers drop one out of place.
  out += "<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += std::string("<w:") + side + " w:val=\"" + style +
           "\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>";
  }
  out += "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/>"
         "<w:left w:w=\"100\" w:type=\"dxa\"/><w:bottom w:w=\"60\" w:type=\"dxa\"/>"
         "<w:right w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>";
  for (auto& w : widths) out += "<w:gridCol w:w=\"" + w + "\"/>";
  out += "</w:tblGrid>";
  std::string height = b.height > 0 ? measure(b.height, 20) : "";
  std::string_view align = b.center ? "center" : "";
  static const std::vector<DocRun> none;
  for (std::size_t r = 0; r < b.rows.size(); ++r) {
    bool keep = b.keep && r + 1 < b.rows.size();
    out += "<w:tr><w:trPr><w:cantSplit/>";
    if (r == 0 && b.head) out += "<w:tblHeader/>";
    if (!height.empty()) out += "<w:trHeight w:val=\"" + height + "\" w:hRule=\"atLeast\"/>";
    out += "</w:trPr>";
    for (std::size_t c = 0; c < cols; ++c) {
      const DocCell* cell = c < b.rows[r].size() ? &b.rows[r][c] : nullptr;
      out += "<w:tc><w:tcPr><w:tcW w:w=\"" + widths[c] + "\" w:type=\"dxa\"/>";
      if (cell && isHex6(cell->shade))
        out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + cell->shade + "\"/>";
      if (b.center) out += "<w:vAlign w:val=\"center\"/>";
      out += "</w:tcPr>";
      if (!cell || cell->paras.empty()) paraTo(out, none, "", align, 11, 2, keep, pics);
      else
        for (auto& p : cell->paras) paraTo(out, p, "", align, 11, 2, keep, pics);
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
  paraTo(out, none, "", "", 6, 4, false, pics);
}
}  // namespace

std::string xmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  textTo(out, s);
  return out;
}

std::string runXML(const DocRun& r, std::int64_t size, DocPics& pics) {
  std::string out;
  runTo(out, r, size, pics);
  return out;
}

std::string picXML(const DocRun& r, DocPics& pics) {
  std::string out;
  picTo(out, r, pics);
  return out;
}

std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style,
                        std::string_view align, std::int64_t size, std::int64_t space, bool keep,
                        DocPics& pics) {
  std::string out;
  paraTo(out, runs, style, align, size, space, keep, pics);
  return out;
}

std::string paraXML(const std::vector<DocRun>& runs, std::string_view style,
                    std::string_view align, std::int64_t size, std::int64_t space, DocPics& pics) {
  return paraXMLKeep(runs, style, align, size, space, false, pics);
}

std::string tableXML(const DocBlock& b, DocPics& pics) {
  std::string out;
  tableTo(out, b, pics);
  return out;
}
