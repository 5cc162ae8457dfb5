// Body markup of the Word main document: escaped text, runs, pictures, paragraphs and tables,
// and the list of pictures they collect for the package.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docx_model.h"

// One picture of the package: "png" or "jpg", and the decoded bytes.
struct DocPic {
  std::string ext;
  std::string data;
};

// The pictures one package has met so far, in order; the n-th (from 1) is picture n everywhere
// in that package. Each package builds its own list, so two exports at once never share one.
using DocPics = std::vector<DocPic>;

// XML character data; characters XML does not allow and invalid UTF-8 become U+FFFD.
std::string xmlText(std::string_view s);

// A text run at its own size or `size` points, or a picture when `img` is set.
std::string runXML(const DocRun& r, std::int64_t size, DocPics& pics);

// An inline picture, appended to `pics`; empty (and nothing appended) unless `img` is a
// PNG or JPEG data URL whose Base64 decodes to at least one byte.
std::string picXML(const DocRun& r, DocPics& pics);

// One right-to-left paragraph: style id (may be empty), alignment, default size and space
// after in points, and whether it keeps with the next paragraph.
std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style,
                        std::string_view align, std::int64_t size, std::int64_t space, bool keep,
                        DocPics& pics);
std::string paraXML(const std::vector<DocRun>& runs, std::string_view style,
                    std::string_view align, std::int64_t size, std::int64_t space, DocPics& pics);

// A fixed-layout right-to-left table followed by a small empty paragraph; empty when the
// table has no cells at all.
std::string tableXML(const DocBlock& b, DocPics& pics);
