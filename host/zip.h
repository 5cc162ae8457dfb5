// A ZIP archive written in memory: every entry Deflate-compressed with zlib, no timestamps.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZipEntry {
  std::string name;  // as stored: forward slashes, no leading slash
  std::string_view data;
};

// Appends the archive of `entries`, in their order, to `out`. nullopt on success, else what
// failed, with `out` then holding a partial archive (there are no 64-bit extensions: at most
// 65535 entries under 4 GiB in all).
std::optional<std::string> zipArchive(const std::vector<ZipEntry>& entries, std::string& out);
