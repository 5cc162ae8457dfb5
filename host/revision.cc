// Revisions of the work data: a content hash per stored file, and the knowledge that lets the
// host skip reading a data.json it wrote or checked itself when the file has not moved since.
#include "revision.h"

#include <zlib.h>

#include <cstdio>

#include "locks.h"
#include "storage.h"

namespace fs = std::filesystem;

namespace {

Mutex knownLock;
std::optional<Knowledge> known GUARDED_BY(knownLock);

std::string_view withoutMark(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

uLong crcOf(uLong seed, std::string_view bytes) {
  return crc32_z(seed, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
}

}  // namespace

std::optional<FileMark> markOf(const std::string& path) {
  std::error_code a, b;
  auto native = nativePath(path);
  FileMark m{fs::file_size(native, a), fs::last_write_time(native, b)};
  if (a || b) return std::nullopt;
  return m;
}

namespace {
std::string revisionText(std::size_t size, uLong crc) {
  char text[40];
  std::snprintf(text, sizeof text, "%llx-%08lx", static_cast<unsigned long long>(size), static_cast<unsigned long>(crc));
  return text;
}
}  // namespace

std::string revisionOfCrc(std::size_t size, unsigned long crc) {
  const uLong folder = crcOf(crc32_z(0, nullptr, 0), configDir());
  return revisionText(size, crc32_combine(folder, crc, static_cast<z_off_t>(size)));
}

std::string revisionOf(std::string_view bytes) {
  bytes = withoutMark(bytes);
  // The folder seeds the hash: the same bytes in another folder have another revision.
  const uLong folder = crcOf(crc32_z(0, nullptr, 0), configDir());
  return revisionText(bytes.size(), crcOf(folder, bytes));
}

void learn(const Knowledge& k) {
  Lock g(knownLock);
  known = k;
}

std::optional<Knowledge> knownAt(const FileMark& mark) {
  Lock g(knownLock);
  if (known && known->mark == mark) return known;
  return std::nullopt;
}

std::string currentRevision() {
  std::string path = dataPath();
  auto mark = markOf(path);
  if (!mark) return revisionOf({});
  if (auto k = knownAt(*mark)) return k->revision;
  auto bytes = readWhole(path);
  if (!bytes) return revisionOf({});
  std::string revision = revisionOf(*bytes);
  // Learnt only when the file did not move while it was read; nothing is known of its syntax.
  if (markOf(path) == mark) learn(Knowledge{*mark, revision, false, std::nullopt});
  return revision;
}
