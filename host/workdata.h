// The work data, the draft, the list's first screen and the daily backups: "/api/state",
// "/api/data", "/api/draft", "/api/glance", "/api/backups" and "/api/backupread".
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api.h"

// How many names beginning with "data-" the backups folder keeps.
inline constexpr std::size_t backupKeep = 40;

inline constexpr char saveFailed[] = "השמירה לא הצליחה";
inline constexpr char notFound[] = "לא נמצא";

// YYYY-MM-DD of the local calendar at `t`; empty if the system cannot say.
std::string localDate(std::chrono::system_clock::time_point t);
// The local calendar date now.
std::string today();

// Whether `text` is one JSON value with nothing but white space around it.
bool validJson(std::string_view text);

// The whole file when it is valid JSON; nullopt when it cannot be read or is not.
std::optional<std::string> readJsonFile(const std::string& path);
// readJsonFile appended to `out`, with room kept for `spare` more bytes; false, and `out` as it
// was, when the file cannot be read or is not valid JSON. `compact`, when given, is told
// whether compactJson would leave the text as it is (false also when that was not learnt).
bool appendJsonFile(const std::string& path, std::string& out, std::size_t spare, bool* compact);

// Removes the entries beginning with "data-" beyond the newest `backupKeep` by their write
// times (names part ties), never `justWritten`: a clock set back would otherwise date the
// day's new backup before every other and remove it at once.
void trimBackups(const std::string& justWritten = {});

// When today's date key `day` comes before the newest daily backup's (a clock set back), the
// sentence that says so, the first time a run asks; else nullopt.
std::optional<std::string> clockBehind(const std::string& day);

Result stateOp(const Request&);
// Saves the body's value to data.json and, when `day` has no backup yet, to that day's backup.
Result saveDataOn(const Request& req, const std::string& day);
Result dataOp(const Request& req);  // saveDataOn with today()
Result draftOp(const Request&);
// The page's own value for the documents list's first screen, kept beside the work data it was made
// from: POST stores the body's value; GET gives it back while no save of the work data came after
// it, null otherwise.
Result glanceOp(const Request& req);
Result backupsOp(const Request&);
Result backupReadOp(const Request&);
