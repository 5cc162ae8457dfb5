// The route table: every path the service answers, and the operation behind it.
#include "gate.h"
#include "app.h"
#include "liveness.h"
#include "pdf.h"
#include "platform.h"
#include "prefs.h"
#include "prints.h"

namespace {
// Routes whose operation is not in this build yet answer with a plain failure.
Operation later() {
  return [](const Request&) -> Result { return Error{"הפעולה עדיין לא זמינה בגרסה זו."}; };
}
}  // namespace

Routes routeTable(std::function<void()> quit) {
  Routes r;
  r["/alive"] = plainRoute({});
  r["/gosite"] = plainRoute([] { openBrowser(std::string(siteRoot)); });
  r["/kit"] = kitRoute();
  r["/api/print"] = apiRoute(printOp());
  r["/api/pdf"] = apiRoute(pdfOp());
  r["/api/accept"] = apiRoute(acceptOp);
  r["/api/ping"] = apiRoute([](const Request&) -> Result { return std::monostate{}; });
  r["/api/quit"] = apiRoute(quitOp(std::move(quit)));
  for (const char* path : {"/api/state", "/api/draft", "/api/data", "/api/backupfile",
                           "/api/csv", "/api/backups", "/api/backupread",
                           "/api/docx", "/api/folder", "/api/link", "/api/news", "/api/adseen"})
    r[path] = apiRoute(later());
  return r;
}
