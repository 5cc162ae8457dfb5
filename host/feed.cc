// Fetching the site's files, the feed cache, and the feed's routes.
#include "feed.h"

#include <boost/json.hpp>
#include <cstdio>
#include <ctime>

#include "https.h"
#include "platform.h"
#include "prefs.h"
#include "storage.h"
#include "url.h"
#include "workdata.h"

namespace json = boost::json;

namespace {

std::optional<std::string> textField(const Request& req, std::string_view key) {
  auto body = readBody(req);
  std::string out;
  if (!body || !body->is_object() || !field(*body, key, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<json::value> getJSON(const std::string& url, const std::string& caFile) {
  auto deadline = std::chrono::steady_clock::now() + fetchLimit;
  const HttpsHeaders headers = {{"Cache-Control", "no-cache"}};
  std::string at = url;
  for (int hop = 0; hop <= maxRedirects; ++hop) {
    json::stream_parser parser;
    bool broken = false;
    // Fed as the body arrives; reading stops once one whole value is in.
    auto sink = [&](std::string_view piece) {
      json::error_code ec;
      parser.write_some(piece.data(), piece.size(), ec);
      if (ec) broken = true;
      return broken || parser.done();
    };
    auto got = httpsGet(at, headers, deadline, fetchBytes, sink, caFile);
    if (!got) return std::nullopt;
    if (!got->location.empty()) {
      auto next = resolveUrl(at, got->location);
      if (!next) return std::nullopt;
      at = std::move(*next);
      continue;
    }
    if (got->status != 200 || broken) return std::nullopt;
    if (!parser.done()) {
      // A value that runs to the end of the body (a bare number) ends with it; one that
      // runs into the cap does not end within it.
      if (!got->ended) return std::nullopt;
      json::error_code ec;
      parser.finish(ec);
      if (ec) return std::nullopt;
    }
    return parser.release();
  }
  return std::nullopt;
}

News fetchNews(const FeedSource& from, FeedCache& cache) {
  Lock lock(cache.lock);
  if (cache.made && from.now() - *cache.made < cacheLife) return cache.record;
  const std::string files = from.root + "apps/" + app.Slug;
  auto version = getJSON(files + "/version.json", from.caFile);
  auto ads = getJSON(files + "/ads.json", from.caFile);
  cache.record = buildNews(version, ads, from.root, app.Version,
                           localDate(std::chrono::system_clock::now()));
  cache.made = from.now();
  return cache.record;
}

News fetchNews() {
  static const FeedSource site;
  static FeedCache cache;
  return fetchNews(site, cache);
}

Operation newsOp(std::function<News()> fetch) {
  return [fetch = std::move(fetch)](const Request&) -> Result {
    News n = fetch();
    Prefs prefs = lockedPrefs();
    std::erase_if(n.Ads, [&](const NewsAd& a) {
      auto it = prefs.Seen.find(a.ID);
      return it != prefs.Seen.end() && it->second;
    });
    return newsJson(n);
  };
}

Result adSeenOp(const Request& req) {
  auto id = textField(req, "id");
  if (!id) return Error{badInput};
  constexpr std::size_t idBytes = 80;  // ids this long or longer are not remembered
  auto failed = updatePrefs([&](Prefs& p) {
    if (!id->empty() && id->size() < idBytes) p.Seen[*id] = true;
    return true;  // written back even when nothing was added
  });
  if (failed) return Error{faultMessage(failed.error())};
  return std::monostate{};
}

namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool allOf(std::string_view s, std::string_view extra) {
  for (char c : s)
    if (!isAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

bool isMailLink(std::string_view url) {
  constexpr std::string_view scheme = "mailto:";
  // Far above a short message, far below what a command line holds.
  constexpr std::size_t limit = 4000;
  if (url.size() > limit || url.substr(0, scheme.size()) != scheme) return false;
  url.remove_prefix(scheme.size());
  auto q = url.find('?');
  std::string_view address = url.substr(0, q);
  auto at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  // One address: no second "@", no list separators, no spaces, quotes or controls.
  if (!allOf(address.substr(0, at), "._+-")) return false;
  std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos) return false;
  for (std::size_t from = 0;;) {
    auto dot = domain.find('.', from);
    std::string_view label = domain.substr(from, dot == std::string_view::npos ? dot : dot - from);
    if (label.empty() || !allOf(label, "-")) return false;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (q == std::string_view::npos) return true;
  std::string_view query = url.substr(q + 1);
  if (!allOf(query, "._~%=&+-")) return false;
  for (std::size_t i = query.find('%'); i != std::string_view::npos; i = query.find('%', i + 1))
    if (i + 2 >= query.size() || !isHex(query[i + 1]) || !isHex(query[i + 2])) return false;
  return true;
}

Result linkOp(const Request& req) {
  auto url = textField(req, "url");
  if (!url) return Error{badInput};
  if (url->rfind("https://", 0) != 0 && !isMailLink(*url)) return Error{"קישור לא תקין"};
  openBrowser(*url);
  return std::monostate{};
}
