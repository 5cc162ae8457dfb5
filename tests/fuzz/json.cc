// The JSON value check of request bodies and the compaction of stored JSON: the check made
// piece by piece as a body arrives agrees with the one made on the whole body, and compaction
// keeps every value.
#include <boost/json.hpp>
#include <cstdint>

#include "fuzz.h"
#include "json_out.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says where the body is cut into the pieces it arrives in.
  std::size_t step = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto whole = firstValue(body);
  ValueCheck check;
  for (std::size_t n = step; n < body.size(); n += step) check.advance(body.substr(0, n));
  if (auto length = check.finish(body)) {
    FUZZ_CHECK(whole);
    FUZZ_CHECK(checkedValue(body, *length) == *whole);
  }
  if (!whole) return 0;
  std::string value(*whole);
  boost::system::error_code ec;
  auto before = boost::json::parse(value, ec);
  if (ec) return 0;  // unpaired surrogates: valid for the host, refused by the library
  std::string compact = compactJson(value);
  auto after = boost::json::parse(compact, ec);
  FUZZ_CHECK(!ec);
  // Compared as the library writes them: it reads "0e666" as NaN, which equals nothing.
  FUZZ_CHECK(boost::json::serialize(after) == boost::json::serialize(before));
  FUZZ_CHECK(compactJson(compact) == compact);
  CompactCheck same;
  for (std::size_t n = step; n < value.size(); n += step) same.advance(std::string_view(value).substr(0, n));
  FUZZ_CHECK(same.finish(value) == (compact == value));
  std::string inPlace = value;
  compactJsonInPlace(inPlace);
  FUZZ_CHECK(inPlace == compact);
  if (auto list = stringList(value)) FUZZ_CHECK(before.is_array() && list->size() == before.as_array().size());
  return 0;
}
