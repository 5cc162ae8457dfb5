// User-given file names: whatever the page sends, the name stays one file in the output folder.
#include <cstdint>

#include "fuzz.h"
#include "storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string name = safeName(in, "Ledgrove");
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(name.find_first_of("/\\:*?\"<>|") == std::string::npos);
  for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.size() <= 60 * 4);
  return 0;
}
