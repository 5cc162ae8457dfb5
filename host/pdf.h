// PDF export: a print job printed by the headless browser into the output folder.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include "status.h"
#include <string>

#include "gate.h"
#include "platform.h"

// The longest one headless print may take before the browser is killed.
inline constexpr std::chrono::seconds pdfLimit{120};
// A smaller file is taken for a failed print.
inline constexpr std::uintmax_t pdfMinBytes = 500;

#ifdef _WIN32
inline constexpr char pdfFailed[] =
    "שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".";
inline const std::string noBrowser =
    "לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".";
#else
// Elsewhere the print dialogue's PDF printer is the browser's own "Save as PDF"; and no
// browser comes with the system, so the message names the command that installs one.
inline constexpr char pdfFailed[] =
    "שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"שמירה כ-PDF\".";
inline const std::string noBrowser =
    "לשמירה כ-PDF צריך דפדפן ממשפחת Chromium: יש להתקין את Chromium (בפקודה " + chromiumInstallHere() +
    "), את Google Chrome או את Microsoft Edge. אפשר גם להשתמש ב\"הדפסה\" ולבחור שם \"שמירה כ-PDF\".";
#endif

// Prints the page at `url` into `target` through target + ".part.pdf"; only a file that ends
// as a whole PDF is taken; a failure carries the message for the user. `saved` gets
// the path the file took: `target`, or its next free number when something took that name
// during the print. Only tests pass a `limit` of their own.
Status printPDF(const std::string& url, const std::string& target,
                std::chrono::milliseconds limit = pdfLimit,
                                    std::string* saved = nullptr);

// "/api/pdf": {name, data, parts} saved as a PDF in the output folder, then opened.
Operation pdfOp();
