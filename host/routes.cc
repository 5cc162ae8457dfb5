// The route table: every path the service answers, and the operation behind it. Every
// operation that touches the disk, starts a program or asks the network runs on the pool.
#include "gate.h"
#include "app.h"
#include "docx_package.h"
#include "feed.h"
#include "liveness.h"
#include "pdf.h"
#include "platform.h"
#include "prefs.h"
#include "prints.h"
#include "userfiles.h"
#include "workdata.h"

Routes routeTable(std::function<void()> quit) {
  Routes r;
  r["/alive"] = plainRoute({});
  r["/gosite"] = plainRoute([] { openBrowser(std::string(siteRoot)); }, Pace::slow);
  r["/kit"] = kitRoute();
  r["/api/print"] = apiRoute(printOp());
  r["/api/pdf"] = apiRoute(pdfOp());
  r["/api/accept"] = apiRoute(acceptOp);
  r["/api/state"] = apiRoute(stateOp);
  r["/api/data"] = apiRoute(dataOp);
  r["/api/draft"] = apiRoute(draftOp);
  r["/api/backups"] = apiRoute(backupsOp);
  r["/api/backupread"] = apiRoute(backupReadOp);
  r["/api/backupfile"] = apiRoute(backupFileOp);
  r["/api/csv"] = apiRoute(csvOp);
  r["/api/folder"] = apiRoute(folderOp);
  r["/api/news"] = apiRoute(newsOp([] { return fetchNews(); }));
  r["/api/adseen"] = apiRoute(adSeenOp);
  r["/api/link"] = apiRoute(linkOp);
  r["/api/ping"] = apiRoute([](const Request&) -> Result { return std::monostate{}; }, Pace::quick);
  r["/api/quit"] = apiRoute(quitOp(std::move(quit)), Pace::quick);
  r["/api/docx"] = apiRoute(docxOp());
  return r;
}
