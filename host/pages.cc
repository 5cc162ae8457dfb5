// Page assembly in two passes; what a pass writes out is never scanned again by it.
#include "pages.h"

#include <boost/json/value.hpp>

#include "app.h"
#include "embedded.h"
#include "json_out.h"

namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

std::string pass(std::string_view text, const Pairs& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto at = text.find("__", i);
    if (at == std::string_view::npos) break;
    bool hit = false;
    for (auto& [name, value] : values) {
      if (text.compare(at, name.size(), name) == 0) {
        out.append(text, i, at - i);
        out += value;
        i = at + name.size();
        hit = true;
        break;
      }
    }
    if (!hit) {
      out.append(text, i, at + 1 - i);
      i = at + 1;
    }
  }
  out.append(text, i);
  return out;
}

std::string partsJSON(const std::optional<std::vector<std::string>>& parts) {
  if (!parts) return "null";
  boost::json::array a;
  for (auto& p : *parts) a.emplace_back(p);
  return writeJson(a);
}

}  // namespace

std::string badge() {
  return std::string(R"(<footer class="sig"><a href=")") + std::string(siteRoot) +
         R"(" target="_blank" rel="noopener" aria-label="נבנה על ידי Orvanel. לכל התוכנות החינמיות">)"
         R"(<img src="__EMBLEM__" width="42" height="42" alt="">)"
         R"(<span class="sigText"><b>נבנה ע״י <em>Orvanel</em></b><small>לכל התוכנות החינמיות ←</small></span>)"
         R"(</a></footer>)";
}

std::string dataURI(std::string_view type, std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:" + std::string(type) + ";base64,";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = unsigned{(unsigned char)bytes[i]} << 16 | unsigned{(unsigned char)bytes[i + 1]} << 8 |
                 unsigned{(unsigned char)bytes[i + 2]};
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += abc[n >> 6 & 63];
    out += abc[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = unsigned{(unsigned char)bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= unsigned{(unsigned char)bytes[i + 1]} << 8;
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += i + 1 < bytes.size() ? abc[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string scriptJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string fillPage(std::string_view tmpl, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts) {
  std::string partsText = partsJSON(parts);
  std::string filled = pass(tmpl, {{"__BASEHTML__", embedded::base_html},
                                   {"__BASECSS__", embedded::base_css},
                                   {"__BASEJS__", embedded::base_js},
                                   // The QR code library that Core draws payment links with.
                                   {"__QRCODE__", embedded::qrcode_js},
                                   {"__CORE__", app.CoreJS},
                                   {"__MERGE__", embedded::merge_js},
                                   // Balances and statements, over Core.
                                   {"__BALANCES__", embedded::balances_js},
                                   // Reading the spreadsheets the main page imports.
                                   {"__IMPORTREAD__", embedded::import_read_js},
                                   // The main page's script, one layer per part of the page.
                                   {"__MAINJS__", embedded::main_js},
                                   {"__MAINDOCS__", embedded::main_docs_js},
                                   {"__MAINEDITOR__", embedded::main_editor_js},
                                   {"__MAINCLIENTS__", embedded::main_clients_js},
                                   {"__MAINPRICES__", embedded::main_prices_js},
                                   {"__MAINBIZ__", embedded::main_biz_js},
                                   {"__MAINBACKUP__", embedded::main_backup_js},
                                   {"__MAINWORD__", embedded::main_word_js},
                                   {"__MAINCSV__", embedded::main_csv_js},
                                   {"__MAINDAILY__", embedded::main_daily_js},
                                   {"__MAINSEND__", embedded::main_send_js},
                                   {"__MAINBALANCES__", embedded::main_balances_js},
                                   {"__MAINIMPORT__", embedded::main_import_js},
                                   {"__MAINCHART__", embedded::main_chart_js},
                                   {"__MAINARCHIVE__", embedded::main_archive_js},
                                   {"__MAINSTART__", embedded::main_start_js}});
  std::string sig = badge();
  filled = pass(filled, {{"__SIG__", sig}});
  std::string emblem = dataURI("image/png", app.Emblem);
  std::string logo = dataURI("image/png", app.Logo);
  std::string dataText = scriptJSON(data ? *data : "null");
  partsText = scriptJSON(partsText);
  return pass(filled, {{"__TOKEN__", token},
                       {"__EMBLEM__", emblem},
                       {"__LOGO__", logo},
                       {"__TITLE__", app.Title},
                       {"__VERSION__", app.Version},
                       {"__APPID__", app.ID},
                       {"__DATA__", dataText},
                       {"__PARTS__", partsText}});
}
