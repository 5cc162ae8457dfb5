// The revision of the stored work data, which every save names as the version it was based on,
// and what the host knows of data.json between its reads and writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A file's size and last write time: what tells, without reading it, that it is still the
// file the host last read or wrote.
struct FileMark {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type time{};
  bool operator==(const FileMark&) const = default;
};
// nullopt when the file is missing or its size or time cannot be had.
std::optional<FileMark> markOf(const std::string& path);

// The revision of work data stored as `bytes` (a leading UTF-8 mark left out, as the reader
// leaves it out): the size and a hash of the content, tied to the configuration folder so
// that a revision learnt from another folder never matches. A missing file has the revision
// of no bytes.
std::string revisionOf(std::string_view bytes);
// revisionOf of `size` bytes that hold no mark of UTF-8 and whose CRC-32 (from zero) is `crc`,
// for a caller that took it while the bytes arrived: the same text, without another pass.
std::string revisionOfCrc(std::size_t size, unsigned long crc);

// What the host learnt of data.json with `mark`: the revision of its bytes, and, when it
// checked them, that they are one JSON value and whether compaction leaves them as they are.
struct Knowledge {
  FileMark mark;
  std::string revision;
  bool valid = false;
  std::optional<bool> compact;
};
void learn(const Knowledge& k);
// What was learnt, while data.json still carries the mark it was learnt with.
std::optional<Knowledge> knownAt(const FileMark& mark);

// The revision of data.json as it stands: the one learnt while its mark has not moved, else
// read and hashed afresh (a file that another program wrote, or one that was touched only).
// The caller holds the data lock, so no save of this host moves the file meanwhile.
std::string currentRevision();
