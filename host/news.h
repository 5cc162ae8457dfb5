// The site feed's records and the pure rules between them: the version and announcement
// files as the site serves them, and the `news` answer the page gets.
#pragma once
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The version file; other keys are ignored.
struct VersionFile {
  std::string Version, URL, Notes;
};

// A site announcement as the announcement file gives it; every key may be missing.
struct CentralAd {
  boost::json::value ID;  // any JSON value; null when missing
  std::string Title, Body, Text, Link, LinkText, Label, Until;
};

// An announcement for the page.
struct NewsAd {
  std::string ID, Title, Text, Link, Label, Until;
};

// The answer for the page.
struct News {
  std::string Latest, URL, Notes;
  bool Newer = false;
  std::vector<NewsAd> Ads;
  bool Error = false;
};

// Whether version `a` is newer than `b`, by the leading numbers of their first three
// dotted components.
bool newerThan(std::string_view a, std::string_view b);

// The page's form of one site announcement (id as trimmed text, body over text, linkText
// over label). It keeps or drops nothing; `showable` does that.
NewsAd ad(const CentralAd& c);

// The version file read from its JSON value; nullopt unless it is an object whose three
// keys, where present and not null, are texts.
std::optional<VersionFile> readVersion(const boost::json::value& v);

// The announcement file in either shape: an object with an "ads" list, or one
// announcement. Empty when it is neither.
std::vector<CentralAd> readAds(const boost::json::value& raw);

// The announcements the page may show, in order: normalised, those without title and
// text or past their last day (`today` is YYYY-MM-DD) dropped, missing ids made from
// title and text, links that are not https removed.
std::vector<NewsAd> showable(const std::vector<CentralAd>& ads, std::string_view today);

// The record from what the two fetches gave (nullopt for a failed one): `root` stands in
// for a download address that is not https, `own` is the running program's version.
News buildNews(const std::optional<boost::json::value>& version,
               const std::optional<boost::json::value>& ads, std::string_view root,
               std::string_view own, std::string_view today);

// The record as JSON in its key order, without the keys it leaves out when empty.
boost::json::value newsJson(const News& n);
