// Files saved for the user in the output folder: "/api/backupfile", "/api/csv", "/api/folder".
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.h"

// The members of a JSON object in `text` (valid JSON text) as decoded keys and raw value
// text, in order; nullopt when the value is not an object.
std::optional<std::vector<std::pair<std::string, std::string_view>>> rawMembers(std::string_view text);

Result backupFileOp(const Request& req);
Result csvOp(const Request& req);
Result folderOp(const Request&);
