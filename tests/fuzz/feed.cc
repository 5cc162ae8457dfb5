// The maker's feed as it comes from the site: the version file and the announcements, in any
// shape, read into the record the page is given.
#include <boost/json.hpp>
#include <cstdint>

#include "fuzz.h"
#include "news.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view today = field(in), own = field(in), version = field(in);
  boost::system::error_code ec;
  std::optional<boost::json::value> v, ads;
  if (auto p = boost::json::parse(version, ec); !ec) v = std::move(p);
  if (auto p = boost::json::parse(in, ec); !ec) ads = std::move(p);
  if (v) readVersion(*v);
  if (ads) {
    for (auto& a : showable(readAds(*ads), today)) FUZZ_CHECK(!a.ID.empty());
  }
  newerThan(today, own);
  News n = buildNews(v, ads, "https://ledgrove.example/", own, today);
  std::string text = boost::json::serialize(newsJson(n));
  boost::json::parse(text, ec);
  FUZZ_CHECK(!ec);
  return 0;
}
