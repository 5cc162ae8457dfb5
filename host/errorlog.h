// The host's own record of what failed, for a person looking for why: errors only, never work
// data, in a small file of the configuration folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "status.h"

// Past this size the log rolls over to one old file beside it.
inline constexpr std::uintmax_t errorLogBound = 1u << 20;

std::string errorLogPath();  // configDir + "errors.log"

// One line: the time in UTC, what failed and why. Never throws; a log that cannot be
// written is given up on, as nothing else depends on it.
void logError(std::string_view what, std::string_view why);

// A failed file operation: the folder and the system's own words, never the file's name,
// which may be a client's.
void logFailure(std::string_view what, const FileError& e);
