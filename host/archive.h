// The documents of closed years, kept by the page in files of their own beside the work data:
// "/api/archives", "/api/archiveread", "/api/archivesave" and "/api/archivedrop". As with the
// work data, the host stores and gives back the page's values without looking inside them.
#pragma once
#include <string>

#include "api.h"

// archive-YYYY.json in the configuration folder.
std::string archivePath(const std::string& year);

Result archivesOp(const Request&);     // [{"year": "2024", "size": bytes}, ...], newest first
Result archiveReadOp(const Request&);  // {"year"}: the stored value; a damaged file is kept aside
Result archiveSaveOp(const Request&);  // "?year=" and the value as the body
Result archiveDropOp(const Request&);  // {"year"}: the file removed
