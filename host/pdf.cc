// PDF export through the headless browser: a temporary file, a size check, a rename into place.
#include "pdf.h"
#include "errorlog.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "app.h"
#include "liveness.h"
#include "locks.h"
#include "platform.h"
#include "printer.h"
#include "prints.h"
#include "storage.h"

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Targets of the exports under way. A target's name only appears with the final rename, so
// without this two exports of one name at once would print into the same file.
Mutex claimLock;
std::set<std::string> claimed GUARDED_BY(claimLock);

std::optional<std::string> claimTarget(const std::string& dir, const std::string& base) {
  Lock g(claimLock);
  // A name taken by an export still printing counts as taken.
  // The look-up runs inside freePath, while this function holds the lock.
  const std::set<std::string>* held = &claimed;
  auto p = freePath(dir, base, ".pdf", [held](const std::string& name) { return held->count(name) > 0; });
  if (p) claimed.insert(*p);
  return p;
}

void releaseTarget(const std::string& target) {
  Lock g(claimLock);
  claimed.erase(target);
}

bool pdfSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Whether the file ends as a whole PDF does: "startxref", the offset, "%%EOF". A browser
// that ran out of disk still exits as if all went well, with the file cut short.
bool endsAsPdf(const fs::path& p, std::uintmax_t size) {
  std::uintmax_t take = std::min<std::uintmax_t>(size, 1024);
  std::ifstream in(p, std::ios::binary);
  in.seekg(std::streamoff(size - take));
  std::string tail(std::size_t(take), '\0');
  in.read(tail.data(), std::streamsize(take));
  if (!in || std::uintmax_t(in.gcount()) != take) return false;
  std::string_view t = tail;
  auto trimEnd = [&] {
    while (!t.empty() && pdfSpace(t.back())) t.remove_suffix(1);
  };
  trimEnd();
  if (!t.ends_with("%%EOF")) return false;
  t.remove_suffix(5);
  trimEnd();
  std::size_t digits = 0;
  while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
  if (digits == 0) return false;
  t.remove_suffix(digits);
  trimEnd();
  return t.ends_with("startxref");
}

// The library's failure of a copy in the storage layer's terms, for its message.
FileError copyFailure(const std::error_code& ec, const std::string& path) {
  Fault fault = ec == std::errc::no_space_on_device         ? Fault::diskFull
                : ec == std::errc::read_only_file_system    ? Fault::readOnly
                : ec == std::errc::permission_denied ||
                          ec == std::errc::operation_not_permitted ? Fault::denied
                                                                    : Fault::other;
  return FileError{"copy " + path + ": " + ec.message(), fault, path};
}

// Whether the file at `part` is a whole PDF of at least pdfMinBytes.
bool wholePdf(const std::string& part) {
  std::error_code ec;
  auto size = fs::file_size(nativePath(part), ec);
  return !ec && size >= pdfMinBytes && endsAsPdf(nativePath(part), size);
}

}  // namespace

Status printPDF(const std::string& url, const std::string& target,
                std::chrono::milliseconds limit, std::string* saved) {
  std::string browser = edgePath();
  if (browser.empty()) return noBrowser;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string profiles = profileDir(browser);
  std::string part = target + ".part.pdf";
  const fs::path file = nativePath(target);
  std::string folder = utf8Path(file.parent_path());
  std::string profile = "--user-data-dir=" + joinPath(profiles, "print");
  std::error_code ec;
  bool aside = false;
  {
    Lock g(printLock);
    // The warm browser's print comes over the pipe, and the host writes the file itself. Its
    // page gets no header or footer through the print's own settings: with the pipe, the
    // switch for it (as the compositor's switch of the one-off run) makes Chromium's page crash.
    std::vector<std::string> warmArgs = {"--headless=new", "--disable-gpu", "--no-first-run", profile};
    if (isRoot()) warmArgs.push_back("--no-sandbox");
    WarmPrint warm = printWarm(browser, warmArgs, url, deadline);
    if (warm.how == WarmPrint::failed) return pdfFailed;
    if (warm.how == WarmPrint::printed) {
      if (auto e = writeFlushed(part, warm.pdf)) {
        fs::remove(nativePath(part), ec);
        return faultMessage(e.error());
      }
      if (!wholePdf(part)) {
        // A browser that prints broken files is not kept.
        dropPrinter();
        fs::remove(nativePath(part), ec);
        return pdfFailed;
      }
    } else {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return pdfFailed;
      // A confined browser that may not write into the output folder prints into its own.
      aside = !browserReaches(browser, folder.empty() ? "." : folder);
      if (aside) {
        if (auto e = makeFolders(profiles)) return faultMessage(e.error());
        part = joinPath(profiles, utf8Path(file.filename()) + ".part.pdf");
      }
      std::vector<std::string> args = {"--headless=new",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--no-pdf-header-footer",
                                       profile,
                                       "--run-all-compositor-stages-before-draw",
                                       "--virtual-time-budget=8000",
                                       "--print-to-pdf=" + part,
                                       url};
      if (isRoot()) args.push_back("--no-sandbox");
      // The exit status is not read: the file decides, unless the browser had to be killed, as
      // it may have been killed half way through writing it.
      bool finished = runWait(browser, args, left);
      if (!finished || !wholePdf(part)) {
        fs::remove(nativePath(part), ec);
        return pdfFailed;
      }
    }
  }
  if (aside) {
    // Its folder may lie on another file system: a copy beside the target, then the rename.
    std::string beside = target + ".part.pdf";
    fs::copy_file(nativePath(part), nativePath(beside), fs::copy_options::overwrite_existing, ec);
    std::error_code ignored;
    fs::remove(nativePath(part), ignored);
    if (ec) {
      fs::remove(nativePath(beside), ignored);
      return faultMessage(copyFailure(ec, beside));
    }
    part = beside;
  }
  // The target's name was free when chosen; a file that took it since is never replaced,
  // and the PDF takes the next free number of the same name instead.
  std::optional<FileError> failed;
  std::string name = utf8Path(file.filename());
  std::string base = name.ends_with(".pdf") ? name.substr(0, name.size() - 4) : name;
  auto path = moveToFree(part, folder, base, ".pdf", &failed);
  if (!path) {
    fs::remove(nativePath(part), ec);
    return failed ? faultMessage(*failed) : pdfFailed;
  }
  if (saved) *saved = *path;
  return std::nullopt;
}

Operation pdfOp() {
  return [](const Request& req) -> Result {
    auto r = readPrint(req);
    if (!r) return Error{badInput};
    setBusy(1);
    struct Lower {
      ~Lower() { setBusy(-1); }
    } lower;
    std::string id = addJob(std::move(r->data), std::move(r->parts));
    // The browser has read the page once the export ends, however it ends.
    struct Drop {
      std::string id;
      ~Drop() { removeJob(id); }
    } drop{id};
    std::string dir = outputDir();
    if (auto refused = outputRefused(dir)) return Error{faultMessage(refused.error())};
    auto target = claimTarget(dir, safeName(r->name, app.Title));
    if (!target) return Error{pdfFailed};
    std::string saved;
    Status failed = printPDF("http://" + addr + "/kit?job=" + id, *target, pdfLimit, &saved);
    releaseTarget(*target);
    if (failed) {
      logFailure("print failed", failed.error());
      return Error{failed.message()};
    }
    openFile(saved);
    return pathAnswer(saved);
  };
}
