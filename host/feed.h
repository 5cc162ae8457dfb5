// The site feed: the version and announcement files fetched under one lock and kept for
// 30 minutes, and the routes that give the page its news and take its dismissals and links.
#pragma once
#include <boost/json/value.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "gate.h"
#include "locks.h"
#include "news.h"

inline constexpr std::chrono::seconds fetchLimit{8};  // per file: connection, redirects and body
inline constexpr std::size_t fetchBytes = 1048576;    // of a body, at most
inline constexpr int maxRedirects = 10;
inline constexpr std::chrono::seconds cacheLife{1800};

// The first JSON value of the file at the https address `url`, read with "Cache-Control:
// no-cache" under one `fetchLimit` over every redirect; the value must end within the first
// `fetchBytes` of the body, and nothing after it is read. nullopt on any failure, a status
// other than 200 included. `caFile` as for httpsGet.
std::optional<boost::json::value> getJSON(const std::string& url, const std::string& caFile = {});

// Where the feed comes from, what it trusts and the clock its cache ages by. The program
// only uses the defaults (the site root, the system's trust store, the steady clock);
// tests point it at a server of their own and move the clock.
struct FeedSource {
  std::string root = std::string(siteRoot);  // an https address ending with "/"
  std::string caFile;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// One record and when it was made, before the dismissal filter. `lock` is the feed cache
// lock: held across both requests, so concurrent callers wait and then find it fresh.
struct FeedCache {
  Mutex lock;
  std::optional<std::chrono::steady_clock::time_point> made GUARDED_BY(lock);
  News record GUARDED_BY(lock);
};

// The record from `cache` while it is younger than `cacheLife`, else fetched from `from`
// and stored there, failures included.
News fetchNews(const FeedSource& from, FeedCache& cache);
// The same with the site root and the process's own cache.
News fetchNews();

// "/api/news": the record `fetch` gives, without the announcements dismissed in the
// preferences. Never an error.
Operation newsOp(std::function<News()> fetch);
// "/api/adseen" {"id": text}: remembers a dismissal of an id of 1 to 79 bytes.
Result adSeenOp(const Request& req);
// Whether `url` is "mailto:" with exactly one plain address and at most a query of URL-safe and
// percent-encoded characters (a subject and a text for the new message).
bool isMailLink(std::string_view url);
// "/api/link" {"url": text}: opens an https address in the user's browser, or a mail link of
// `isMailLink` in the user's mail program.
Result linkOp(const Request& req);
