// The Word package: the fixed parts around the body, the pictures, the ZIP, and "/api/docx".
#pragma once
#include <optional>
#include "status.h"
#include <string>
#include <vector>

#include "docx_body.h"
#include "docx_model.h"
#include "gate.h"

inline constexpr char docxFailed[] = "שמירת קובץ ה-Word לא הצליחה";

// Builds the whole package into `out`, one package at a time; on failure, what failed.
// `ltr` lays paragraphs, tables and pages out left to right (a document in English).
Status makeDocx(const std::string& title, const std::string& credit,
                const std::vector<DocBlock>& blocks, std::string& out, bool ltr = false);

// One relationship line per picture of one package.
std::string picRels(const DocPics& pics);

// "/api/docx": {name, doc} saved under a free ".docx" name in the output folder, then opened.
Operation docxOp();
