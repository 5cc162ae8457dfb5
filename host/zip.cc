// The classic ZIP layout: a local header and the compressed bytes per entry, then the
// central directory and its end record. Sizes and CRC are known before each header is
// written, so no data descriptors are needed.
#include "zip.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace {
constexpr std::uint16_t madeVersion = 20;  // 2.0: Deflate
constexpr std::uint16_t deflated = 8;

void u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

// Raw Deflate of `data`.
Status deflateRaw(std::string_view data, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return "deflate: cannot start";
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return "deflate: " + std::to_string(rc);
  return std::nullopt;
}

struct Written {
  std::uint32_t crc, packed, size, offset;
};
}  // namespace

Status zipArchive(const std::vector<ZipEntry>& entries, std::string& out) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  if (entries.size() > 0xFFFF) return "zip: too many entries";
  std::vector<Written> done;
  done.reserve(entries.size());
  std::string packed;
  const std::size_t start = out.size();
  for (auto& e : entries) {
    if (e.name.empty() || e.name.size() > 0xFFFF) return "zip: bad entry name";
    if (e.data.size() > most / 2) return "zip: entry too large";
    if (auto err = deflateRaw(e.data, packed)) return err;
    std::uint64_t offset = out.size() - start;
    if (offset + 30 + e.name.size() + packed.size() > most) return "zip: archive too large";
    Written w{static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                               static_cast<uInt>(e.data.size()))),
              static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(e.data.size()),
              static_cast<std::uint32_t>(offset)};
    u32(out, 0x04034b50);
    u16(out, madeVersion);
    u16(out, 0);  // flags
    u16(out, deflated);
    u16(out, 0);  // time
    u16(out, 0);  // date
    u32(out, w.crc);
    u32(out, w.packed);
    u32(out, w.size);
    u16(out, static_cast<std::uint32_t>(e.name.size()));
    u16(out, 0);  // extra field
    out += e.name;
    out += packed;
    done.push_back(w);
  }
  std::uint64_t dirAt = out.size() - start;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Written& w = done[i];
    u32(out, 0x02014b50);
    u16(out, madeVersion);
    u16(out, madeVersion);
    u16(out, 0);
    u16(out, deflated);
    u16(out, 0);
    u16(out, 0);
    u32(out, w.crc);
    u32(out, w.packed);
    u32(out, w.size);
    u16(out, static_cast<std::uint32_t>(entries[i].name.size()));
    u16(out, 0);  // extra field
    u16(out, 0);  // comment
    u16(out, 0);  // disk
    u16(out, 0);  // internal attributes
    u32(out, 0);  // external attributes
    u32(out, w.offset);
    out += entries[i].name;
  }
  std::uint64_t dirSize = out.size() - start - dirAt;
  if (dirAt + dirSize > most) return "zip: archive too large";
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(dirSize));
  u32(out, static_cast<std::uint32_t>(dirAt));
  u16(out, 0);  // comment
  return std::nullopt;
}
