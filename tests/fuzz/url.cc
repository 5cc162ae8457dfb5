// Addresses from outside: the feed's URLs and redirects, request queries and file paths.
#include <cstdint>

#include "fuzz.h"
#include "url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view base = field(in), location = field(in);
  if (auto u = splitUrl(base)) {
    FUZZ_CHECK(!u->host.empty());
    FUZZ_CHECK(!u->target.empty() && u->target[0] == '/');
  }
  if (auto r = resolveUrl(base, location)) FUZZ_CHECK(!r->empty());
  queryValue(in, "job");
  queryValue(location, "");
  FUZZ_CHECK(fileURI(in).rfind("file://", 0) == 0);
  return 0;
}
