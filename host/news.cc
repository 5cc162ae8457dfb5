// Reading the site's two files into the page's `news` record, and writing it out.
#include "news.h"

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <limits>

#include "api.h"

namespace json = boost::json;

namespace {

constexpr std::string_view https = "https://";

bool isHttps(std::string_view s) { return s.substr(0, https.size()) == https; }

// The number formed by the leading ASCII digits; huge values stop at the largest int64
// instead of wrapping.
std::int64_t leadingNumber(std::string_view s) {
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    int d = c - '0';
    if (v > (top - d) / 10) return top;
    v = v * 10 + d;
  }
  return v;
}

// Component `i` (from 0) of a dotted version; "" past the last one.
std::string_view component(std::string_view s, int i) {
  for (; i > 0; --i) {
    auto dot = s.find('.');
    if (dot == std::string_view::npos) return {};
    s.remove_prefix(dot + 1);
  }
  return s.substr(0, s.find('.'));
}

// Shortest round-trip digits, in exponent form below 1e-4 and from 1e6 up (as %g would
// place it), so an id sent as 1000000 reads 1e+06 whichever way the site wrote it.
std::string numberText(double d) {
  char sci[64], fixed[64];
  auto [se, sec] = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  if (sec != std::errc()) return {};
  std::string s(sci, se);
  int exp = std::atoi(s.c_str() + s.find('e') + 1);
  if (exp < -4 || exp >= 6) return s;
  auto [fe, fec] = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
  if (fec != std::errc()) return s;
  return std::string(fixed, fe);
}

std::string idText(const json::value& id) {
  switch (id.kind()) {
    case json::kind::null: return {};
    case json::kind::string: return std::string(id.get_string());
    case json::kind::bool_: return id.get_bool() ? "true" : "false";
    case json::kind::int64: return numberText(static_cast<double>(id.get_int64()));
    case json::kind::uint64: return numberText(static_cast<double>(id.get_uint64()));
    case json::kind::double_: return numberText(id.get_double());
    default: return json::serialize(id);  // a list or an object: its compact JSON text
  }
}

std::string trim(std::string s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto b = s.find_first_not_of(space);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(space) + 1 - b);
}

// One announcement object; null stands for an announcement with no keys at all.
std::optional<CentralAd> readAd(const json::value& v) {
  CentralAd c;
  if (v.is_null()) return c;
  const json::object* o = v.if_object();
  if (!o) return std::nullopt;
  if (auto it = o->find("id"); it != o->end()) c.ID = it->value();
  bool ok = field(v, "title", c.Title) && field(v, "body", c.Body) && field(v, "text", c.Text) &&
            field(v, "link", c.Link) && field(v, "linkText", c.LinkText) &&
            field(v, "label", c.Label) && field(v, "until", c.Until);
  if (!ok) return std::nullopt;
  return c;
}

// The {"ads": [...]} shape; one announcement of the wrong shape spoils the whole list.
std::optional<std::vector<CentralAd>> readAdList(const json::value& raw) {
  std::vector<CentralAd> out;
  if (raw.is_null()) return out;
  const json::object* o = raw.if_object();
  if (!o) return std::nullopt;
  auto it = o->find("ads");
  if (it == o->end() || it->value().is_null()) return out;
  const json::array* list = it->value().if_array();
  if (!list) return std::nullopt;
  for (const json::value& item : *list) {
    auto one = readAd(item);
    if (!one) return std::nullopt;
    out.push_back(std::move(*one));
  }
  return out;
}

json::value adJson(const NewsAd& a) {
  json::object o;
  o["id"] = a.ID;
  if (!a.Title.empty()) o["title"] = a.Title;
  o["text"] = a.Text;
  if (!a.Link.empty()) o["link"] = a.Link;
  if (!a.Label.empty()) o["label"] = a.Label;
  if (!a.Until.empty()) o["until"] = a.Until;
  return o;
}

}  // namespace

bool newerThan(std::string_view a, std::string_view b) {
  for (int i = 0; i < 3; ++i) {
    std::int64_t x = leadingNumber(component(a, i)), y = leadingNumber(component(b, i));
    if (x != y) return x > y;
  }
  return false;
}

NewsAd ad(const CentralAd& c) {
  NewsAd a;
  a.ID = trim(idText(c.ID));
  a.Title = c.Title;
  a.Text = c.Body.empty() ? c.Text : c.Body;
  a.Link = c.Link;
  a.Label = c.LinkText.empty() ? c.Label : c.LinkText;
  a.Until = c.Until;
  return a;
}

std::optional<VersionFile> readVersion(const json::value& v) {
  VersionFile f;
  if (!v.is_object()) return std::nullopt;
  if (!field(v, "version", f.Version) || !field(v, "url", f.URL) || !field(v, "notes", f.Notes))
    return std::nullopt;
  return f;
}

std::vector<CentralAd> readAds(const json::value& raw) {
  if (auto list = readAdList(raw); list && !list->empty()) return std::move(*list);
  if (auto one = readAd(raw)) return {std::move(*one)};
  return {};
}

std::vector<NewsAd> showable(const std::vector<CentralAd>& ads, std::string_view today) {
  std::vector<NewsAd> out;
  for (const CentralAd& c : ads) {
    NewsAd a = ad(c);
    if (a.Title.empty() && a.Text.empty()) continue;
    // Byte order: the last day itself is still shown.
    if (!a.Until.empty() && a.Until < today) continue;
    if (a.ID.empty()) a.ID = a.Title + "|" + a.Text;
    if (!a.Link.empty() && !isHttps(a.Link)) a.Link.clear();
    out.push_back(std::move(a));
  }
  return out;
}

News buildNews(const std::optional<json::value>& version, const std::optional<json::value>& ads,
               std::string_view root, std::string_view own, std::string_view today) {
  News n;
  std::optional<VersionFile> v;
  if (version) v = readVersion(*version);
  if (v) {
    n.Latest = v->Version;
    n.Notes = v->Notes;
    n.URL = isHttps(v->URL) ? v->URL : std::string(root);
    n.Newer = newerThan(v->Version, own);
  } else {
    n.Error = true;
  }
  if (ads) n.Ads = showable(readAds(*ads), today);
  return n;
}

json::value newsJson(const News& n) {
  json::object o;
  o["latest"] = n.Latest;
  o["url"] = n.URL;
  if (!n.Notes.empty()) o["notes"] = n.Notes;
  o["newer"] = n.Newer;
  json::array list;
  for (const NewsAd& a : n.Ads) list.push_back(adJson(a));
  o["ads"] = std::move(list);
  if (n.Error) o["error"] = true;
  return o;
}
