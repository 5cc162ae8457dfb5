// The route table: every path the service answers, and the operation behind it. Every
// operation that touches the disk, starts a program or asks the network runs on the pool.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "gate.h"
#include "app.h"
#include "archive.h"
#include "docx_package.h"
#include "feed.h"
#include "liveness.h"
#include "mail.h"
#include "opened.h"
#include "pdf.h"
#include "platform.h"
#include "prefs.h"
#include "prints.h"
#include "storage.h"
#include "userfiles.h"
#include "locks.h"
#include "workdata.h"

namespace {
constexpr auto goSiteGap = std::chrono::seconds(2);

// "/gosite" opens the maker's site for the program's own pages only, and at most once in
// each two seconds, so that no web page can open tab after tab.
Route goSiteRoute() {
  struct Last {
    Mutex lock;
    std::optional<std::chrono::steady_clock::time_point> at GUARDED_BY(lock);
  };
  auto last = std::make_shared<Last>();
  return [last](Request& req) {
    if (fromOtherSite(req)) return answerNow(plain(403, "forbidden"));
    Step s;
    s.slow = true;
    s.run = [last](Request&) {
      bool open = false;
      {
        Lock g(last->lock);
        auto now = std::chrono::steady_clock::now();
        if (!last->at || now - *last->at >= goSiteGap) {
          last->at = now;
          open = true;
        }
      }
      if (open) openBrowser(std::string(siteRoot));
      return Response{204, {}, {}};
    };
    return s;
  };
}
}  // namespace

Routes routeTable(std::function<void()> quit) {
  Routes r;
  r["/alive"] = plainRoute({});
  r["/gosite"] = goSiteRoute();
  r["/kit"] = kitRoute();
  r["/api/print"] = apiRoute(printOp());
  r["/api/pdf"] = apiRoute(pdfOp());
  r["/api/accept"] = apiRoute(acceptOp);
  r["/api/state"] = apiRoute(stateOp);
  // A big save is written to its temporary while it arrives; the route renames it in.
  r["/api/data"] = [data = apiRoute(dataOp)](Request& req) {
    Step s = data(req);
    if (s.body && s.check) s.streamTo = dataPath();
    return s;
  };
  r["/api/draft"] = apiRoute(draftOp);
  r["/api/glance"] = apiRoute(glanceOp);
  r["/api/backups"] = apiRoute(backupsOp);
  r["/api/backupread"] = apiRoute(backupReadOp);
  r["/api/archives"] = apiRoute(archivesOp);
  r["/api/archiveread"] = apiRoute(archiveReadOp);
  r["/api/archivesave"] = apiRoute(archiveSaveOp);
  r["/api/archivedrop"] = apiRoute(archiveDropOp);
  r["/api/backupfile"] = apiRoute(backupFileOp);
  r["/api/csv"] = apiRoute(csvOp);
  r["/api/folder"] = apiRoute(folderOp);
  r["/api/mail"] = apiRoute(mailOp);
  r["/api/reveal"] = apiRoute(revealOp);
  r["/api/opened"] = apiRoute(openedOp);
  r["/api/open"] = apiRoute(openOp);
  r["/api/news"] = apiRoute(newsOp([] { return fetchNews(); }));
  r["/api/adseen"] = apiRoute(adSeenOp);
  r["/api/link"] = apiRoute(linkOp);
  r["/api/ping"] = apiRoute([](const Request&) -> Result { return std::monostate{}; }, Pace::quick);
  r["/api/quit"] = apiRoute(quitOp(std::move(quit)), Pace::quick);
  r["/api/docx"] = apiRoute(docxOp());
  return r;
}
