// The Word request model, the body markup and the package: whatever "/api/docx" is sent, the
// package is a whole ZIP with the seven fixed parts, unpacking to no more than the size bound
// the decoder estimated. Also linked into the host tests, whose own generator drives it.
#include <cstdint>
#include <cstdlib>

#include "api.h"
#include "docx_model.h"
#include "docx_package.h"

namespace {

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// A package must end in its directory record, hold the seven fixed parts or more, and
// unpack to no more than the size bound that the decoder estimated.
void checkPackage(const std::string& zip, std::uint64_t cost) {
  if (zip.size() < 22 || le(zip, zip.size() - 22, 4) != 0x06054b50) std::abort();
  std::size_t end = zip.size() - 22;
  std::uint32_t count = le(zip, end + 10, 2), at = le(zip, end + 16, 4);
  if (count < 7) std::abort();
  std::uint64_t unpacked = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > end || le(zip, at, 4) != 0x02014b50 || le(zip, at + 10, 2) != 8) std::abort();
    unpacked += le(zip, at + 24, 4);
    at += 46 + le(zip, at + 28, 2) + le(zip, at + 30, 2) + le(zip, at + 32, 2);
  }
  if (at != end || unpacked > cost) std::abort();
}

std::string build(const Doc& d) {
  std::string bytes;
  if (auto err = makeDocx(d.title, d.credit, d.blocks, bytes)) {
    // Only a package past the ZIP's entry count may fail.
    if (*err != "zip: too many entries") std::abort();
    return "";
  }
  return bytes;
}

}  // namespace

// The body of "/api/docx" as it arrives; then the same bytes as raw texts, which JSON could
// never carry (invalid UTF-8 included).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Request req;
  req.body.assign(reinterpret_cast<const char*>(data), size);
  if (auto r = readDocx(req)) {
    std::string bytes = build(r->doc);
    if (!bytes.empty()) checkPackage(bytes, docCost(r->doc));
  }
  Doc raw;
  raw.title = raw.credit = req.body;
  DocBlock p;
  p.t = "p";
  p.runs.push_back(DocRun{req.body, "", 0, 0, false, "", 0});
  p.runs.push_back(DocRun{"", req.body, 0, 0, false, "", 0});
  raw.blocks.push_back(p);
  checkPackage(build(raw), docCost(raw));
  return 0;
}

