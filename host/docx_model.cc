// Decoding of the Word request, strict about types and bounded in size.
#include "docx_model.h"

#include <algorithm>

namespace json = boost::json;

namespace {
// Upper bounds, in bytes, of what each piece makes the package hold (markup, relationship
// lines, ZIP headers); a text byte escapes to at most 5 bytes, a line feed adds a break.
constexpr std::uint64_t packageCost = 16384;
constexpr std::uint64_t pictureCost = 2048;
constexpr std::uint64_t runCost = 256;
constexpr std::uint64_t lineCost = 40;
constexpr std::uint64_t paraCost = 256;
constexpr std::uint64_t blockCost = 256;
constexpr std::uint64_t tableCost = 2048;
constexpr std::uint64_t columnCost = 64;
constexpr std::uint64_t rowCost = 256;
constexpr std::uint64_t cellCost = 256;  // besides its paragraphs (at least one)

std::uint64_t textCost(const std::string& s) {
  return 5 * s.size() + lineCost * static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
}

std::uint64_t costOf(const DocRun& r) {
  return r.img.empty() ? runCost + textCost(r.text) : pictureCost + r.img.size();
}

std::uint64_t columnsOf(const DocBlock& b) {
  std::size_t n = 0;
  for (auto& row : b.rows) n = std::max(n, row.size());
  return n;
}

// Padding cells and the grid, charged once the rows are known.
std::uint64_t gridCost(const DocBlock& b, std::size_t realCells) {
  if (b.t != "table") return 0;
  std::uint64_t cols = columnsOf(b), rows = b.rows.size();
  if (cols != 0 && rows > docLimit / cols) return docLimit + 1;
  return tableCost + columnCost * cols + rowCost * rows +
         (cellCost + paraCost) * (rows * cols - realCells);
}

struct Budget {
  std::uint64_t used = 0;
  // Saturates just past the limit.
  bool add(std::uint64_t n) {
    used = std::min(used + std::min(n, docLimit + 1), docLimit + 1);
    return used <= docLimit;
  }
};

bool isRecord(const json::value& v) { return v.is_object() || v.is_null(); }

// A list member: missing or null is an empty list; another type fails.
bool listField(const json::value& v, std::string_view key, const json::array*& out) {
  static const json::array none;
  out = &none;
  const json::object* o = v.if_object();
  if (!o) return true;
  auto it = o->find(key);
  if (it == o->end() || it->value().is_null()) return true;
  out = it->value().if_array();
  return out != nullptr;
}

bool listValue(const json::value& v, const json::array*& out) {
  static const json::array none;
  if (v.is_null()) return out = &none, true;
  out = v.if_array();
  return out != nullptr;
}

bool readRun(const json::value& v, DocRun& r) {
  return isRecord(v) && field(v, "text", r.text) && field(v, "img", r.img) &&
         field(v, "w", r.w) && field(v, "h", r.h) && field(v, "b", r.b) &&
         field(v, "color", r.color) && field(v, "size", r.size);
}

bool readRuns(const json::array& a, std::vector<DocRun>& out, Budget& budget) {
  for (auto& e : a) {
    DocRun r;
    if (!readRun(e, r) || !budget.add(costOf(r))) return false;
    out.push_back(std::move(r));
  }
  return true;
}

bool readCell(const json::value& v, DocCell& c, Budget& budget) {
  const json::array* paras;
  if (!isRecord(v) || !field(v, "shade", c.shade) || !listField(v, "paras", paras)) return false;
  if (!budget.add(cellCost + paraCost * std::max<std::size_t>(1, paras->size()))) return false;
  for (auto& p : *paras) {
    const json::array* runs;
    if (!listValue(p, runs)) return false;
    c.paras.emplace_back();
    if (!readRuns(*runs, c.paras.back(), budget)) return false;
  }
  return true;
}

bool readBlock(const json::value& v, DocBlock& b, Budget& budget) {
  const json::array *runs, *rows, *widths;
  if (!isRecord(v) || !field(v, "t", b.t) || !field(v, "align", b.align) ||
      !field(v, "head", b.head) || !field(v, "height", b.height) ||
      !field(v, "border", b.border) || !field(v, "space", b.space) ||
      !field(v, "keep", b.keep) || !field(v, "center", b.center) ||
      !listField(v, "runs", runs) || !listField(v, "rows", rows) ||
      !listField(v, "widths", widths))
    return false;
  if (!budget.add(blockCost + paraCost + columnCost * widths->size())) return false;
  for (auto& w : *widths) {
    if (!wholeValue(w, b.widths.emplace_back())) return false;
  }
  if (!readRuns(*runs, b.runs, budget)) return false;
  std::size_t cells = 0;
  for (auto& row : *rows) {
    const json::array* a;
    if (!listValue(row, a) || !budget.add(rowCost)) return false;
    auto& out = b.rows.emplace_back();
    for (auto& c : *a) {
      if (!readCell(c, out.emplace_back(), budget)) return false;
    }
    cells += a->size();
  }
  return budget.add(gridCost(b, cells));
}
}  // namespace

std::optional<Doc> readDoc(const json::value& v) {
  Doc d;
  const json::array* blocks;
  if (!isRecord(v) || !field(v, "title", d.title) || !field(v, "credit", d.credit) ||
      !field(v, "ltr", d.ltr) || !listField(v, "blocks", blocks))
    return std::nullopt;
  Budget budget;
  if (!budget.add(packageCost + textCost(d.title) + runCost + textCost(d.credit)))
    return std::nullopt;
  for (auto& b : *blocks) {
    if (!readBlock(b, d.blocks.emplace_back(), budget)) return std::nullopt;
  }
  return d;
}

std::uint64_t docCost(const Doc& doc) {
  Budget all;
  all.add(packageCost + textCost(doc.title) + runCost + textCost(doc.credit));
  for (auto& b : doc.blocks) {
    all.add(blockCost + paraCost + columnCost * b.widths.size());
    for (auto& r : b.runs) all.add(costOf(r));
    std::size_t cells = 0;
    for (auto& row : b.rows) {
      all.add(rowCost);
      cells += row.size();
      for (auto& c : row) {
        all.add(cellCost + paraCost * std::max<std::size_t>(1, c.paras.size()));
        for (auto& p : c.paras)
          for (auto& r : p) all.add(costOf(r));
      }
    }
    all.add(gridCost(b, cells));
  }
  return all.used;
}

std::optional<DocxRequest> readDocx(const Request& req) {
  auto body = readBody(req);
  if (!body || !isRecord(*body)) return std::nullopt;
  DocxRequest r;
  if (!field(*body, "name", r.name)) return std::nullopt;
  const json::object* o = body->if_object();
  if (o) {
    if (auto it = o->find("doc"); it != o->end()) {
      auto d = readDoc(it->value());
      if (!d) return std::nullopt;
      r.doc = std::move(*d);
    }
  }
  return r;
}
