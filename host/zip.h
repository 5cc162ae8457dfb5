// A ZIP archive written in memory: every entry Deflate-compressed with zlib, no timestamps.
#pragma once
#include <optional>
#include "status.h"
#include <string>
#include <string_view>
#include <vector>

struct ZipEntry {
  std::string name;  // as stored: forward slashes, no leading slash
  std::string_view data;
};

// Appends the archive of `entries`, in their order, to `out`. On failure `out` holds a partial
// archive (there are no 64-bit extensions: at most 65535 entries under 4 GiB in all).
Status zipArchive(const std::vector<ZipEntry>& entries, std::string& out);
