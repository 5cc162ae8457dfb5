// The Word request: a title, a footer credit and blocks of paragraphs, headings, page breaks
// and tables, decoded strictly from JSON.
#pragma once
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api.h"

// A run of text, or a picture when `img` is set.
struct DocRun {
  std::string text;
  std::string img;  // a data URL of a PNG or JPEG picture
  std::int64_t w = 0, h = 0;  // picture size in points
  bool b = false;
  std::string color;  // RRGGBB
  std::int64_t size = 0;  // points
};

struct DocCell {
  std::vector<std::vector<DocRun>> paras;
  std::string shade;  // RRGGBB background
};

struct DocBlock {
  std::string t;  // "p", "h1", "h2", "break" or "table"
  std::vector<DocRun> runs;
  std::string align;
  std::vector<std::vector<DocCell>> rows;
  bool head = false;
  std::vector<std::int64_t> widths;  // percent of the table width, by column
  std::int64_t height = 0;  // minimum row height in points
  std::string border;
  std::int64_t space = 0;  // space after a paragraph in points
  bool keep = false;
  bool center = false;
};

struct Doc {
  std::string title;
  std::string credit;
  std::vector<DocBlock> blocks;
  bool ltr = false;  // paragraphs, tables and pages left to right (a document in English)
};

// The body of "/api/docx".
struct DocxRequest {
  std::string name;
  Doc doc;
};

// Bound on what one request may make the writer build: the markup, pictures and parts it
// can give, estimated from above. Anything larger is refused while it is decoded, so neither
// the decoded request nor the package can outgrow memory.
inline constexpr std::uint64_t docLimit = 256u << 20;

// Missing or null keys and list entries take empty values; a wrong type, a fraction in a
// whole-number field, or a request past `docLimit` gives nullopt.
std::optional<Doc> readDoc(const boost::json::value& v);
// The estimate that readDoc holds against `docLimit`, saturating just past it.
std::uint64_t docCost(const Doc& doc);
std::optional<DocxRequest> readDocx(const Request& req);
