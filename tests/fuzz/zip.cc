// The ZIP writer: entries of any names and bytes make an archive whose directory finds every
// entry where its local header is, with the name and sizes it was given.
#include <cstdint>
#include <vector>

#include "fuzz.h"
#include "zip.h"

namespace {
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + std::size_t(i)]);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Entries as name and bytes, each ended by a line of its own.
  std::vector<std::string> names, bodies;
  while (!in.empty() && names.size() < 64) {
    names.emplace_back(field(in));
    bodies.emplace_back(field(in));
  }
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({names[i], bodies[i]});
  std::string zip;
  if (zipArchive(entries, zip)) return 0;
  FUZZ_CHECK(zip.size() >= 22 && le(zip, zip.size() - 22, 4) == 0x06054b50);
  std::size_t end = zip.size() - 22;
  FUZZ_CHECK(le(zip, end + 10, 2) == entries.size());
  std::size_t at = le(zip, end + 16, 4);
  for (auto& e : entries) {
    FUZZ_CHECK(at + 46 <= end && le(zip, at, 4) == 0x02014b50);
    std::size_t nameLen = le(zip, at + 28, 2);
    FUZZ_CHECK(zip.compare(at + 46, nameLen, e.name) == 0);
    FUZZ_CHECK(le(zip, at + 24, 4) == e.data.size());
    std::size_t local = le(zip, at + 42, 4);
    FUZZ_CHECK(local + 30 <= end && le(zip, local, 4) == 0x04034b50);
    at += 46 + nameLen + le(zip, at + 30, 2) + le(zip, at + 32, 2);
  }
  FUZZ_CHECK(at == end);
  return 0;
}
