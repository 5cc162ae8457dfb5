// The Word package around the body markup, packed as a ZIP in memory, and "/api/docx".
#include "docx_package.h"
#include "errorlog.h"

#include <boost/json/object.hpp>
#include <chrono>

#include "app.h"
#include "docx_body.h"
#include "locks.h"
#include "platform.h"
#include "storage.h"
#include "utctime.h"
#include "zip.h"

namespace {
// One package is built at a time, so the memory a request may claim (docLimit) is claimed once.
Mutex docxLock;

constexpr std::string_view xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view nsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view nsRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string contentTypes() {
  std::string s(xmlHead);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Default Extension=\"png\" ContentType=\"image/png\"/>"
       "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
       "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
       "</Types>";
  return s;
}

std::string packageRels() {
  std::string s(xmlHead);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
       "</Relationships>";
  return s;
}

std::string documentRels(const DocPics& pics) {
  std::string s(xmlHead);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
       "<Relationship Id=\"rStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>\n"
       "<Relationship Id=\"rFoot\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" Target=\"footer1.xml\"/>\n";
  s += picRels(pics);
  s += "</Relationships>";
  return s;
}

std::string document(const std::vector<DocBlock>& blocks, DocPics& pics) {
  std::string s(xmlHead);
  s += "<w:document xmlns:w=\"";
  s += nsW;
  s += "\" xmlns:r=\"";
  s += nsRels;
  s += "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>";
  for (auto& b : blocks) {
    if (b.t == "p") s += paraXMLKeep(b.runs, "", b.align, 12, b.space == 0 ? 6 : b.space, b.keep, pics);
    else if (b.t == "h1") s += paraXML(b.runs, "Heading1", b.align, 22, 8, pics);
    else if (b.t == "h2") s += paraXML(b.runs, "Heading2", b.align, 15, 6, pics);
    else if (b.t == "break") s += "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    else if (b.t == "table") s += tableXML(b, pics);
  }
  s += "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>"
       "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
       "<w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\" w:left=\"850\" w:header=\"400\" w:footer=\"400\" w:gutter=\"0\"/>"
       "<w:bidi/></w:sectPr></w:body></w:document>";
  return s;
}

std::string styles() {
  std::string s(xmlHead);
  s += "<w:styles xmlns:w=\"";
  s += nsW;
  s += "\"><w:docDefaults><w:rPrDefault><w:rPr>"
       "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
       "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/>"
       "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:bidi/>"
       "<w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>"
       "</w:pPr></w:pPrDefault></w:docDefaults>"
       "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
       "<w:pPr><w:bidi/></w:pPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
       "<w:pPr><w:keepNext/><w:bidi/><w:outlineLvl w:val=\"0\"/></w:pPr>"
       "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
       "<w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/></w:pPr>"
       "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr></w:style>"
       "</w:styles>";
  return s;
}

std::string footer(const std::string& credit) {
  std::string s(xmlHead);
  s += "<w:ftr xmlns:w=\"";
  s += nsW;
  s += "\">";
  DocRun run;
  run.text = credit;
  run.color = "7A7A86";
  run.size = 9;
  DocPics none;  // a text run: nothing to collect
  s += paraXML({run}, "", "center", 9, 0, none);
  s += "</w:ftr>";
  return s;
}


std::string core(const std::string& title, const std::string& when) {
  std::string s(xmlHead);
  s += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
       " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  s += "<dc:title>" + xmlText(title) + "</dc:title>";
  s += "<dc:creator>" + xmlText(app.Title + " · Orvanel") + "</dc:creator>";
  s += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:created>";
  s += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:modified>";
  s += "</cp:coreProperties>";
  return s;
}

}  // namespace

std::string picRels(const DocPics& met) {
  std::string s;
  for (std::size_t i = 0; i < met.size(); ++i) {
    std::string n = std::to_string(i + 1);
    s += "<Relationship Id=\"img" + n +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\""
         " Target=\"media/pic" + n + "." + met[i].ext + "\"/>\n";
  }
  return s;
}

Status makeDocx(const std::string& title, const std::string& credit,
                const std::vector<DocBlock>& blocks, std::string& out, bool ltr) {
  Lock g(docxLock);
  DocPics met;
  std::string body = document(blocks, met);
  std::string foot = footer(credit);
  std::string look = styles();
  // A left-to-right document is the same parts without the right-to-left marks of paragraphs,
  // tables and the section; only the writers put them there (text is escaped), each run keeps its
  // own direction.
  if (ltr) {
    for (std::string* part : {&body, &foot, &look}) {
      for (std::string_view mark : {"<w:bidi/>", "<w:bidiVisual/>"}) {
        for (auto at = part->find(mark); at != std::string::npos; at = part->find(mark, at)) part->erase(at, mark.size());
      }
    }
  }
  std::string when = utcStamp(std::chrono::system_clock::now());
  std::string parts[] = {contentTypes(), packageRels(), documentRels(met), std::move(body),
                         std::move(look), std::move(foot), core(title, when)};
  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml", parts[0]}, {"_rels/.rels", parts[1]},
      {"word/_rels/document.xml.rels", parts[2]}, {"word/document.xml", parts[3]},
      {"word/styles.xml", parts[4]}, {"word/footer1.xml", parts[5]},
      {"docProps/core.xml", parts[6]}};
  for (std::size_t i = 0; i < met.size(); ++i)
    entries.push_back({"word/media/pic" + std::to_string(i + 1) + "." + met[i].ext, met[i].data});
  out.clear();
  return zipArchive(entries, out);
}

Operation docxOp() {
  return [](const Request& req) -> Result {
    auto r = readDocx(req);
    if (!r) return Error{badInput};
    std::string dir = outputDir(), base = safeName(r->name, app.Title);
    if (auto refused = outputRefused(dir)) {
      logFailure("Word save failed", refused.error());
      return Error{faultMessage(refused.error())};
    }
    std::string bytes;
    if (makeDocx(r->doc.title, r->doc.credit, r->doc.blocks, bytes, r->doc.ltr)) return Error{docxFailed};
    // The free name is taken by the write itself, so two saves at once never share a file.
    FileError why;
    auto path = saveNew(dir, base, ".docx", bytes, &why);
    if (!path) {
      logFailure("Word save failed", why);
      return Error{docxFailed};
    }
    openFile(*path);
    return pathAnswer(*path);
  };
}
